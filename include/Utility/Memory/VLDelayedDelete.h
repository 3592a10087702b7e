// Deletion on the background task queue: derive from IVLDeleteOperation and
// hand the operation to delayedDelete, which runs it later on the queue's
// background thread instead of on the caller's.
#ifndef ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H
#define ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H

#include <Utility/UtilityExport.h>

#include <memory>

namespace Orvane::Vistrel::Utility::Memory {

// A deletion to be run later. performDelete() releases whatever the operation
// stands for; the library calls it at most once per operation and deletes the
// operation through this interface right after it.
class ORVVL_UTILITY_EXPORT IVLDeleteOperation {
 public:
  IVLDeleteOperation() = default;
  IVLDeleteOperation(const IVLDeleteOperation&) = default;
  IVLDeleteOperation& operator=(const IVLDeleteOperation&) = default;
  virtual ~IVLDeleteOperation();

  virtual void performDelete() = 0;
};

// Hands `operation` to the background task queue and returns without waiting.
// Later, on the queue's background thread and after every worker handed to the
// queue earlier has finished, performDelete() is called once and the
// operation is deleted. An operation still queued when the library is
// unloaded without any consumer having reached it is deleted without
// performDelete().
//
// Thread safety: may be called from any thread, also from a queued worker and
// from a thread_local destructor of the queue's thread. Whatever the
// operation deletes must no longer be used by other threads.
// Unload, process exit, thread end and fork(): as for executeTaskLater()
// (on Windows, process exit neither performs nor deletes a queued operation;
// waitForQueuedTasks() before the end has them done). An operation
// still queued when dlclose() unloads the library runs inside dlclose() with
// the dynamic loader's lock held: it must not call dlopen(), dlclose() or
// dlsym(), nor be the first to use a thread_local with a destructor on the
// queue's thread. Call waitForQueuedTasks() in a plug-in's own shutdown to
// have such operations done first. An operation must not close the library's
// last user itself: the process is ended with a message saying so.
// Lifetime: takes ownership; `operation` is empty on return.
// Failure: throws std::invalid_argument for an empty `operation` and queues
// nothing. std::bad_alloc before the operation is queued deletes it on the
// caller's thread without performDelete(), except when allocating the wrapper
// fails, which leaves it with the caller. An exception from starting the
// background thread reaches the caller with the operation queued, as for
// executeTaskLater. An exception from performDelete() is reported to VLLog
// and the operation is still deleted.
ORVVL_UTILITY_EXPORT void delayedDelete(std::unique_ptr<IVLDeleteOperation>&& operation);

}  // namespace Orvane::Vistrel::Utility::Memory

#endif  // ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H
