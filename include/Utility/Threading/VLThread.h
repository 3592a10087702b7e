// Threads and thread workers. Reach for VLThread to run a VLIThreadWorker on
// a thread of its own, and for VLSimpleThreadWorker to wrap a callable.
#ifndef ORVVL_UTILITY_THREADING_VLTHREAD_H
#define ORVVL_UTILITY_THREADING_VLTHREAD_H

#include <Utility/UtilityExport.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Orvane::Vistrel::Utility::Threading {

namespace detail {
struct SimpleWorkerAccess;

// The two functions through which a VLSimpleThreadWorker holds a callable
// object: instantiated, hidden, in the module that makes the worker, so that
// the background queue can pin the module of the callable's code.
template <class F>
ORVVL_UTILITY_MODULE_LOCAL void invokeCallable(void* callable) {
  (*static_cast<F*>(callable))();
}
template <class F>
ORVVL_UTILITY_MODULE_LOCAL void deleteCallable(void* callable) noexcept {
  delete static_cast<F*>(callable);
}
}  // namespace detail

// A unit of work. start() does the work on whatever thread calls it; stop()
// asks, from another thread, that a running start() return soon, and may be
// called when start() is not running at all. Each worker makes its start()
// and stop() safe against each other.
class ORVVL_UTILITY_EXPORT VLIThreadWorker {
 public:
  VLIThreadWorker() = default;
  VLIThreadWorker(const VLIThreadWorker&) = default;
  VLIThreadWorker& operator=(const VLIThreadWorker&) = default;
  virtual ~VLIThreadWorker();

  virtual void start() = 0;
  virtual void stop() = 0;
};

// Runs one worker on an operating-system thread of its own, one thread at a
// time; start() after the worker returned runs the same worker again on a new
// thread.
//
// Lifetime: the VLThread never owns its worker; the caller keeps the worker
// alive until the VLThread is destroyed. Destroying a VLThread whose worker
// still runs calls the worker's stop() once and waits for start() to return.
// A worker may destroy its own VLThread from its start(), once the owner's
// start() call has returned: the destructor then cannot wait and detaches
// the thread, which from then on touches nothing of the VLThread.
// Thread safety: start(), join() and destruction are the owner's and must not
// run concurrently with each other; isRunning() and stop() may be called from
// any thread while the object lives.
// Failure: an exception escaping the worker's start() on the launched thread
// does not end the process: it is reported once to VLLog and the running flag
// is cleared. An exception from the worker's stop() in the destructor is
// reported the same way.
// Thread end: a worker may end its thread with pthread_exit() or be
// cancelled; the unwinding passes on and the running flag drops.
// Unload: a thread must have ended before the module holding its worker is
// unloaded. A VLThread destroyed at unload (a static object of a plug-in)
// joins a worker that still runs, unless it is destroyed on its own thread,
// where it detaches. A VLThread whose worker has returned is not waited for:
// its thread may still be ending, in this library's code, so the library
// should stay loaded (it does once the background queue has been used). On
// Windows a launched thread keeps this library loaded until it ends, and
// process exit ends it wherever it is.
// fork(): the child has none of the parent's threads. A VLThread that was
// running in the parent reads isRunning() true in the child for good and
// must not be joined or destroyed there (the same holds for std::thread).
class ORVVL_UTILITY_EXPORT VLThread {
 public:
  // Throws std::invalid_argument for a null worker. Starts nothing.
  explicit VLThread(VLIThreadWorker* worker);
  ~VLThread();

  VLThread(const VLThread&) = delete;
  VLThread& operator=(const VLThread&) = delete;

  // Launches a thread that runs the worker's start(), unless one is running.
  // isRunning() is true from here until the worker's start() has returned.
  // Failure: std::system_error (launch) or std::bad_alloc passes to the
  // caller with the running flag cleared, so a later start() tries again.
  void start();

  // Calls the worker's stop() on the calling thread and returns at once; no
  // waiting, no change of state, also when no thread runs.
  void stop();

  // Waits until the most recently launched thread has ended; returns at once
  // if none was launched. Failure: std::system_error from the thread facility,
  // e.g. for a thread that was already joined.
  void join();

  // Suspends the calling thread for at least `milliseconds` on the system
  // clock; sleep(0) returns at once.
  static void sleep(unsigned long milliseconds);

  bool isRunning() const;

 private:
  struct ThreadState;
  ThreadState* m_state = nullptr;  // owned
};

// A worker that runs a callable once per start(). Copies share one callable;
// it is released with the last worker that refers to it.
//
// Thread safety: start() may run on one thread while stop() is called from
// another; stop() does nothing because a callable cannot be interrupted.
// Unload: handed to the background queue, a worker made from a callable
// object keeps the module that made it loaded until it has been deleted (its
// callable's code is instantiated there); one made from a std::function keeps
// the module that made the worker and, if it holds a plain function, that
// function's module; not the module of a std::function built elsewhere and
// passed in, nor of a lambda target of one.
class ORVVL_UTILITY_EXPORT VLSimpleThreadWorker : public VLIThreadWorker {
 public:
  // Accepts an empty callable; start() then throws. Throws std::bad_alloc.
  explicit VLSimpleThreadWorker(std::function<void()> function);
  // From a callable object passed as an rvalue, also one that cannot be
  // copied (a lambda owning a std::unique_ptr or a container of them, a
  // std::packaged_task): it is moved to the free store and shared by the
  // copies of this worker like any callable; it is destroyed with the last of
  // them. Throws std::bad_alloc, and what moving the callable throws. (A
  // type trait cannot tell that a lambda owning a std::vector of
  // std::unique_ptr is not copyable, so no rvalue is copied.) Adds no
  // STB_GNU_UNIQUE symbol to the module that uses it (glibc would never
  // unload that module).
  template <class F, std::enable_if_t<std::is_class_v<F> && !std::is_same_v<std::decay_t<F>, std::function<void()>> &&
                                          std::is_invocable_v<std::decay_t<F>&>,
                                      int> = 0>
  ORVVL_UTILITY_MODULE_LOCAL explicit VLSimpleThreadWorker(F&& callable)
      : VLSimpleThreadWorker(new std::decay_t<F>(std::forward<F>(callable)), &detail::invokeCallable<std::decay_t<F>>,
                             &detail::deleteCallable<std::decay_t<F>>) {}
  VLSimpleThreadWorker(const VLSimpleThreadWorker& other) noexcept;
  // Shares the source's callable and releases this worker's own share.
  VLSimpleThreadWorker& operator=(const VLSimpleThreadWorker& other) noexcept;
  ~VLSimpleThreadWorker() override;

  // Invokes the callable once. Throws std::bad_function_call for an empty one,
  // and whatever the callable throws.
  void start() override;
  void stop() override;

 private:
  friend struct detail::SimpleWorkerAccess;
  struct SharedFunction;

  // Takes `callable` (deleting it through `destroy` also when this throws).
  VLSimpleThreadWorker(void* callable, void (*invoke)(void*), void (*destroy)(void*) noexcept);

  SharedFunction* m_function;  // shared with copies; never null
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLTHREAD_H
