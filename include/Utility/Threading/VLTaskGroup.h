// VLTaskGroup: a plug-in's share of the background queue, and its orderly
// shutdown. Hand work over through the group and call wait() (or destroy the
// group) before the plug-in is closed.
#ifndef ORVVL_UTILITY_THREADING_VLTASKGROUP_H
#define ORVVL_UTILITY_THREADING_VLTASKGROUP_H

#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>
#include <Utility/UtilityExport.h>

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace Orvane::Vistrel::Utility::Threading {

namespace detail {
struct TaskGroupRecord;
}  // namespace detail

// Work handed to the process-wide background queue (the same queue, order
// and thread as executeTaskLater) and counted, so that wait() can wait for
// just this work: what was handed over through the group, and everything a
// worker of the group hands over while it runs or is deleted (executeTaskLater,
// delayedDelete, or an overload built on them, called from inside it joins
// its group, also from the body of one of the library's parallel loops that
// the worker runs, on oneTBB's threads; not from a thread the worker starts
// itself), until all of it has run and been deleted. Unrelated work of the
// host or of other groups is not waited for, except as far as it is queued
// ahead of the group's (the queue runs everything in hand-over order).
//
// Thread safety: any thread may hand over and wait, several at once. A
// plug-in must not hand over through its group from its own static
// destructors (it cannot be kept loaded then; see executeTaskLater). A static
// group of a plug-in is its orderly shutdown also when the library unloads
// the plug-in after its work: its destructor then runs on the library's
// releaser thread.
// Lifetime: not copyable. The destructor waits as wait() does (the orderly
// shutdown); on the queue's own thread inside a worker it cannot, and the
// group's queued work then still runs later.
// Failure: as executeTaskLater for the hand-overs; the constructor throws
// std::bad_alloc.
class ORVVL_UTILITY_EXPORT VLTaskGroup {
 public:
  VLTaskGroup();
  ~VLTaskGroup();

  VLTaskGroup(const VLTaskGroup&) = delete;
  VLTaskGroup& operator=(const VLTaskGroup&) = delete;

  // As the free executeTaskLater(), counted in this group.
  void executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker);

  // As the free executeTaskLater(callable): a future of the callable's result
  // or exception, the callable counted in this group, so that after wait()
  // the future is ready. Never wait for the future inside one of the
  // group's workers: the callable runs after that worker.
  template <class F, std::enable_if_t<std::is_invocable_v<std::decay_t<F>&>, int> = 0>
  ORVVL_UTILITY_MODULE_LOCAL auto executeTaskLater(F&& callable) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    return detail::handOverWithFuture(std::forward<F>(callable), [this](std::unique_ptr<VLIThreadWorker>&& worker) {
      executeTaskLater(std::move(worker));
    });
  }

  // As Memory::delayedDelete(), counted in this group.
  void delayedDelete(std::unique_ptr<Memory::IVLDeleteOperation>&& operation);

  // Blocks until the group's work has run and been deleted, also work its
  // workers handed over meanwhile; returns at once when there is none.
  // Inside a worker on the queue's own thread it throws std::logic_error if
  // there is work to wait for (it is queued behind the caller). Under the
  // dynamic loader's lock (a constructor or static destructor that dlopen()
  // or dlclose() runs) it returns once the work is done, unless a worker it
  // waits for calls into the loader itself. On Windows it returns at once
  // once the process is exiting (a DLL's static group at exit). Failure:
  // std::system_error or std::bad_alloc from starting the queue's thread, as
  // waitForQueuedTasks().
  void wait();

 private:
  detail::TaskGroupRecord* m_record;  // shared with the group's queued workers
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLTASKGROUP_H
