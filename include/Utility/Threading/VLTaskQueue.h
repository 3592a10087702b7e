// executeTaskLater: hands a worker to the library's one background queue,
// which runs the queued workers later, one at a time and in hand-over order,
// on a thread of its own. A plug-in reaches for VLTaskGroup (VLTaskGroup.h)
// to wait for just its own work. docs/lifecycle.md is the queue's lifecycle.
#ifndef ORVVL_UTILITY_THREADING_VLTASKQUEUE_H
#define ORVVL_UTILITY_THREADING_VLTASKQUEUE_H

#include <Utility/Threading/VLThread.h>
#include <Utility/UtilityExport.h>

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace Orvane::Vistrel::Utility::Threading {

// Appends `worker` to the process-wide background queue and returns without
// waiting for it. Later, on the queue's background thread and after every
// worker handed over earlier has finished, the worker's start() is called
// exactly once and the worker is then deleted there; its stop() is never
// called. The background thread exists only while there is work: it ends when
// it finds the queue empty, and the next hand-over starts a new one.
//
// Thread safety: may be called from any thread, also from a worker running on
// the background thread (that worker's hand-over runs after it has returned;
// it joins the running worker's VLTaskGroup, if any, and keeps that
// worker's modules loaded too) and from a thread_local destructor of the
// background thread. Workers never overlap, so a slow worker delays every
// later one.
// Lifetime: takes ownership; `worker` is left empty once it is queued. The
// modules of the code the queue calls stay loaded until the worker has been
// deleted: the worker's own start() and destructor (found through its
// virtual table), the callable of a VLSimpleThreadWorker made from a callable
// object or a plain function, and the calling module. So dlclose()/FreeLibrary() of a plug-in
// with work queued returns at once, also when the host handed the plug-in's
// worker over, and the plug-in, its static objects intact, is unloaded after
// its work by a thread of the library (never the background thread). Code
// that this code calls in yet another module (the target of a std::function
// made elsewhere) is the worker's author's to keep loaded. The library itself
// stays loaded for the rest of the process once the queue has been used. A
// plug-in's orderly shutdown is a VLTaskGroup's wait().
// Exit: return from main() or exit() first runs what is queued (on Linux;
// docs/lifecycle.md names the order), before the program's static objects
// are destroyed; during that drain a worker's follow-ups may go 4096
// generations deep (a deeper hand-over throws std::logic_error; from a
// worker's destructor it returns, its work neither run nor deleted, and is
// reported), also through a parallel loop's body, so a worker that hands a
// copy of itself over does not keep the process alive. A worker
// that calls exit() ends the process without the work behind it. On Windows
// process exit ends the background thread first: queued workers are neither
// run nor deleted (their number is written to stderr), so wait before main()
// returns, or keep the work in a VLTaskGroup that is a global of the program.
// Plug-ins: a closed plug-in's static destructors run on the library's
// releaser thread and may wait for the queue. A module must not hand over
// from its own static destructors: glibc cannot keep it loaded then, so such
// work pins nothing of it, and if its code is gone when its turn comes it is
// neither run nor deleted and reported to VLLog. Where the releaser unloads
// that module, such work waits for the unload to end (then its code is gone)
// unless the destructor waits for the queue or a group that is not done
// without it, which runs it. A wait under the dynamic
// loader's lock (a constructor or destructor that dlopen() or dlclose()
// runs) must not wait for a worker that itself calls into the loader.
// Thread end: a worker may end the background thread with pthread_exit() or
// be cancelled; it is deleted, and the workers behind it run on a new thread.
// fork(): the child starts with an empty queue and no background thread; the
// workers the parent had queued or running are neither run nor deleted there.
// Failure: throws std::invalid_argument for an empty `worker` and queues
// nothing; std::logic_error after the last drain at exit. std::bad_alloc
// while queuing leaves the worker with the caller. std::system_error or
// std::bad_alloc from starting the background thread reaches the caller with
// the worker queued; the next hand-over (or waitForQueuedTasks()) starts a
// thread that runs it. A call that returns normally has its worker run. An
// exception escaping a worker's start() is reported once to VLLog; that worker
// is deleted and the queue goes on.
ORVVL_UTILITY_EXPORT void executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker);

// Blocks until every worker handed to executeTaskLater() before this call has
// run and been deleted; workers handed over later are not waited for. Returns
// at once when the queue is idle. It changes nothing of the hand-over.
//
// Thread safety: may be called from any thread, by several at once, and is a
// cancellation point that leaves the queue intact. Also under the dynamic
// loader's lock (a constructor or static destructor that dlopen() or
// dlclose() runs), as long as no worker it waits for calls into the loader;
// a plug-in waits in its shutdown, or through its VLTaskGroup. On Windows it
// returns at once once the process is exiting.
// Failure: throws std::logic_error when called from a worker running on the
// queue's own thread, which would wait for itself. If queued work has no
// background thread (an earlier launch failed), it starts one and lets that
// launch's std::system_error or std::bad_alloc pass.
ORVVL_UTILITY_EXPORT void waitForQueuedTasks();

namespace detail {

// The callable as a worker whose std::packaged_task holds its result, handed
// to `handOver`; returns the future. The worker is made here, not through
// std::make_unique (which another module's copy may replace), so the worker's
// callable code lies in the caller's module.
template <class F, class HandOver>
ORVVL_UTILITY_MODULE_LOCAL auto handOverWithFuture(F&& callable, HandOver&& handOver)
    -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using Result = std::invoke_result_t<std::decay_t<F>>;
  std::packaged_task<Result()> task(std::forward<F>(callable));
  std::future<Result> future = task.get_future();
  handOver(std::unique_ptr<VLIThreadWorker>(new VLSimpleThreadWorker(std::move(task))));
  return future;
}

}  // namespace detail

// Hands `callable` to the background queue as a worker and returns a future
// of its result: the callable is called once on the queue's thread, like any
// worker handed over at this point (same order, drain, unload and fork
// rules), and what it returns, or the exception it raises, goes to the
// future; void results work. The callable is decay-copied or moved; it may be
// move-only. A std::unique_ptr of a worker takes the overload above.
//
// Lifetime: a callable deleted without being called leaves the future with
// std::future_error (broken_promise). Work that is neither run nor deleted
// (in a fork() child, what the parent had queued; at process exit on
// Windows) never makes its future ready: a child must not wait for a future
// of its parent's hand-over. Never wait for the future on the queue's own
// thread, from one of its workers: the callable can only run after that
// worker.
// Failure: as the overload above, and the callable's move may throw. When
// the call throws, no future is returned; the callable is queued, and runs,
// only when starting the background thread failed.
template <class F, std::enable_if_t<std::is_invocable_v<std::decay_t<F>&>, int> = 0>
ORVVL_UTILITY_MODULE_LOCAL auto executeTaskLater(F&& callable) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  return detail::handOverWithFuture(std::forward<F>(callable), [](std::unique_ptr<VLIThreadWorker>&& worker) {
    executeTaskLater(std::move(worker));
  });
}

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLTASKQUEUE_H
