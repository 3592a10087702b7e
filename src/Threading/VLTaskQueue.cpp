#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "Threading/detail/LibraryLifetime.h"
#include "Threading/detail/TaskLibrary.h"

#include <DevTools/VLLog.h>

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Orvane::Vistrel::Utility::Threading {

namespace {

void report(const char* prefix, const char* what) noexcept {
  try {
    std::string text = prefix;
    text += what;
    Log::VLLog::getLogFile()->addMessage(Common::VLString(text.c_str()), true);
  } catch (...) {
    // Out of memory while reporting: nothing more can be done here.
  }
}

void reportWorkerException(const char* what) noexcept {
  report("Error --> executeTaskLater: a queued worker's start() ended with an exception: ", what);
}

// Ends the process for a misuse that would otherwise crash it later, at a
// place that has nothing to do with the cause.
// Unused in the Windows DLL build, whose unload does not drain.
[[noreturn, maybe_unused]] void refuse(const char* message) noexcept {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// One caller of waitForQueuedTasks(): it sleeps until every worker handed over
// before its call has finished. Tickets wait on their own lock, so that a
// fork() child can simply forget the parent's waiters.
struct DrainTicket {
  std::uint64_t target = 0;     // guarded by the queue's mutex
  DrainTicket* next = nullptr;  // guarded by the queue's mutex
  std::mutex mutex;
  std::condition_variable woken;
  bool awake = false;  // guarded by mutex; the waiter then looks at the queue again
};

void wake(DrainTicket& ticket) noexcept {
  std::lock_guard<std::mutex> lock(ticket.mutex);
  ticket.awake = true;
  ticket.woken.notify_one();
}

// Whether a consumer takes the workers that are appended.
enum class Consumer {
  None,       // a hand-over must start one
  Launching,  // a hand-over is starting one under the holder lock
  Running,    // one runs and has not found the queue empty yet
};

// The process-wide queue; its start() is the consumer loop of the background
// thread. The consumer's state is kept beside the workers under the same
// mutex, so that the consumer's finding the queue empty and its change to
// Consumer::None are one step for executeTaskLater: a worker appended before
// the finding is taken by that consumer, one appended after it sees no
// consumer and starts a new one.
class TaskQueue : public VLIThreadWorker {
 public:
  // Appends the worker; true if a running consumer will take it, false if
  // the caller must make sure that one runs. Failure: std::logic_error once
  // the queue has closed at unload; std::bad_alloc; both leave the worker
  // with the caller.
  bool append(std::unique_ptr<VLIThreadWorker>&& worker) {
    std::lock_guard<VLMutex> lock(mutex);
    if (closed) {
      throw std::logic_error("executeTaskLater: the library is being unloaded");
    }
    tasks.push_back(std::move(worker));
    ++handedOver;
    return consumer == Consumer::Running;
  }

  // True if no consumer runs and work is queued; the caller then starts one
  // and reports launched() or launchFailed(). `previous` receives the thread
  // of the consumer that ran last, whose VLThread the caller replaces.
  bool claimConsumer(std::thread::id& previous) {
    std::lock_guard<VLMutex> lock(mutex);
    if (consumer != Consumer::None || tasks.empty()) {
      return false;
    }
    consumer = Consumer::Launching;
    previous = lastConsumerThread;
    return true;
  }

  void launched() {
    std::lock_guard<VLMutex> lock(mutex);
    // The new consumer may have emptied the queue and ended already.
    if (consumer == Consumer::Launching) {
      consumer = Consumer::Running;
    }
  }

  void launchFailed() {
    std::lock_guard<VLMutex> lock(mutex);
    consumer = Consumer::None;
    wakeAllWaiters();
  }

  // True while the calling thread runs a worker of this queue.
  bool onConsumerLoop() {
    std::lock_guard<VLMutex> lock(mutex);
    return loopThread == std::this_thread::get_id();
  }

  // True, and the queue refuses further hand-overs, if nothing is queued and
  // no consumer runs.
  bool closeIfIdle() {
    std::lock_guard<VLMutex> lock(mutex);
    if (consumer != Consumer::None || !tasks.empty()) {
      return false;
    }
    closed = true;
    return true;
  }

  // Blocks until every worker appended before the call has run and been
  // deleted. `ensureConsumer` starts a consumer for work that none runs.
  template <typename EnsureConsumer>
  void waitUntilDone(EnsureConsumer ensureConsumer) {
    DrainTicket ticket;
    {
      std::lock_guard<VLMutex> lock(mutex);
      if (loopThread == std::this_thread::get_id()) {
        throw std::logic_error(
            "waitForQueuedTasks: called from a worker on the queue's own thread, which would wait for itself");
      }
      ticket.target = handedOver;
      if (finished >= ticket.target) {
        return;
      }
    }
    for (;;) {
      // Work left behind by a failed launch has no consumer to run it.
      ensureConsumer();
      {
        std::lock_guard<VLMutex> lock(mutex);
        if (finished >= ticket.target) {
          return;
        }
        {
          std::lock_guard<std::mutex> ticketLock(ticket.mutex);
          ticket.awake = false;
        }
        ticket.next = waiters;
        waiters = &ticket;
      }
      std::unique_lock<std::mutex> ticketLock(ticket.mutex);
      ticket.woken.wait(ticketLock, [&ticket] { return ticket.awake; });
    }
  }

  // The forced-unwinding handler binds no object, which UBSan's null check
  // would take for a null reference.
  __attribute__((no_sanitize("null"))) void start() override {
    std::unique_lock<VLMutex> lock(mutex);
    const std::uint64_t generation = forkGeneration;
    lastConsumerThread = loopThread = std::this_thread::get_id();
    for (;;) {
      if (generation != forkGeneration) {
        // A fork() child continues a worker that forked on this thread: it
        // is no consumer of the child's queue.
        return;
      }
      if (tasks.empty()) {
        consumer = Consumer::None;
        loopThread = std::thread::id();
        return;
      }
      std::unique_ptr<VLIThreadWorker> worker = std::move(tasks.front());
      tasks.pop_front();
      // The mutex is free while the worker runs, so the worker may hand over
      // further workers. Its exception ends neither the loop nor the thread.
      lock.unlock();
      try {
        worker->start();
      } catch (abi::__forced_unwind&) {
        // The worker ended this thread (pthread_exit, cancellation).
        worker.reset();
        lock.lock();
        consumerKilled(generation, lock);
        throw;
      } catch (const std::exception& error) {
        reportWorkerException(error.what());
      } catch (...) {
        reportWorkerException("an exception of unknown type");
      }
      worker.reset();
      lock.lock();
      workerFinished();
    }
  }

  // A consumer cannot be told to give up; it ends when the queue is empty.
  void stop() override {}

  // fork() support: the prepare handler holds the mutex across fork(), and
  // the child's handler starts a queue without consumer or waiters. The
  // workers the parent had queued are neither run nor destroyed in the
  // child: they stay the parent's, and running or destroying the copies would
  // do their work twice. They stay reachable, so leak checkers see no leak.
  void lockForFork() { mutex.lock(); }
  void unlockAfterFork() { mutex.unlock(); }
  void resetInForkChild() noexcept {
    setAsideInForkChild(tasks);
    consumer = Consumer::None;
    loopThread = lastConsumerThread = std::thread::id();
    ++forkGeneration;
    finished = handedOver;
    waiters = nullptr;
    mutex.unlock();
  }

#if defined(_WIN32)
  // Process exit on Windows: the queue's threads have been ended, maybe with
  // the mutex held or the queue half changed. The queued workers are left to
  // the system, and neither the mutex nor the queue is touched again.
  void abandonAtProcessExit() noexcept {
    closed = true;
    auto* const abandoned = new (std::nothrow) std::deque<std::unique_ptr<VLIThreadWorker>>();
    if (abandoned != nullptr) {
      abandoned->swap(tasks);
    }
  }
#endif

  // Under mutex: no further hand-over is taken; what is still queued is
  // deleted with the queue, without being run.
  void close() {
    std::lock_guard<VLMutex> lock(mutex);
    closed = true;
  }

 private:
  // The copies of the parent's queued workers, one fork after another; never
  // destroyed, and reachable, so that leak checkers report nothing.
  struct SetAside {
    std::deque<std::unique_ptr<VLIThreadWorker>> tasks;
    SetAside* older = nullptr;
  };

  static void setAsideInForkChild(std::deque<std::unique_ptr<VLIThreadWorker>>& inherited) noexcept {
    static SetAside* newest = nullptr;
    try {
      auto* const node = new SetAside;
      node->tasks.swap(inherited);
      node->older = newest;
      newest = node;
    } catch (...) {
      for (std::unique_ptr<VLIThreadWorker>& worker : inherited) {
        static_cast<void>(worker.release());
      }
      inherited.clear();
    }
  }

  // Under mutex: counts a worker as done and wakes the waiters it satisfies.
  void workerFinished() noexcept {
    ++finished;
    for (DrainTicket** link = &waiters; *link != nullptr;) {
      DrainTicket& ticket = **link;
      if (finished >= ticket.target) {
        *link = ticket.next;
        wake(ticket);
      } else {
        link = &ticket.next;
      }
    }
  }

  void wakeAllWaiters() noexcept {
    while (waiters != nullptr) {
      DrainTicket& ticket = *waiters;
      waiters = ticket.next;
      wake(ticket);
    }
  }

  void consumerKilled(std::uint64_t generation, std::unique_lock<VLMutex>& lock) noexcept;

  std::deque<std::unique_ptr<VLIThreadWorker>> tasks;  // guarded by mutex; oldest first
  VLMutex mutex;
  Consumer consumer = Consumer::None;  // guarded by mutex
  std::thread::id lastConsumerThread;  // guarded by mutex; the latest consumer's thread
  std::thread::id loopThread;          // guarded by mutex; the thread inside start(), if any
  std::uint64_t forkGeneration = 0;    // guarded by mutex
  std::uint64_t handedOver = 0;        // guarded by mutex; workers ever appended
  std::uint64_t finished = 0;          // guarded by mutex; workers run and deleted
  DrainTicket* waiters = nullptr;      // guarded by mutex
  bool closed = false;                 // guarded by mutex; set at unload
};

// A consumer's VLThread and the thread it launched, which the next consumer's
// starter joins outside every lock: that thread may still run user code (its
// thread_local destructors), and that code may hand over work.
struct ConsumerThread {
  std::unique_ptr<VLThread> thread;
  std::thread::id id;

  explicit operator bool() const noexcept { return static_cast<bool>(thread); }
};

void joinAndDelete(ConsumerThread consumer) noexcept {
  if (!consumer) {
    return;
  }
  if (consumer.id != std::this_thread::get_id()) {
    try {
      consumer.thread->join();
    } catch (const std::system_error&) {
      // Already joined; the VLThread then neither joins nor waits.
    }
  }
  // On its own thread (a thread_local destructor of that consumer started the
  // next one) the VLThread detaches: that thread runs no library code after
  // this call returns.
  consumer.thread.reset();
}

void ensureConsumer();

// Owns the consumers' VLThreads. Its destructor is the drain at unload.
class ConsumerHolder {
 public:
  // Not constexpr on purpose: g_taskQueueThread is then initialized
  // dynamically after g_taskQueue, and so destroyed before it.
  ConsumerHolder() noexcept;
  ~ConsumerHolder();

  ConsumerHolder(const ConsumerHolder&) = delete;
  ConsumerHolder& operator=(const ConsumerHolder&) = delete;

  ConsumerThread current;  // guarded by g_taskQueueThreadMutex; the latest consumer
  // Guarded by g_taskQueueThreadMutex: a consumer that started its successor
  // from its own thread, and so could not join itself. At most one: every
  // starter joins the one it finds.
  ConsumerThread retired;
};

// Constructed at load in this order and destroyed at unload in the reverse
// order: the holder first, which drains the queue and joins its threads; then
// the queue, which deletes unrun workers (only those left behind by a failed
// launch); then the holder's lock.
VLMutex g_taskQueueThreadMutex;
TaskQueue g_taskQueue;
ConsumerHolder g_taskQueueThread;  // members guarded by g_taskQueueThreadMutex
// Trivially destructible, so that it still reads true after the objects above
// are gone: a hand-over then throws instead of touching them.
std::atomic<bool> g_taskQueueClosed{false};

// Tell dlclose() from exit(). Both run this library's destructor functions
// before its static destructors, but exit() first runs the exit handlers
// registered after main() began, among them the destructor of the
// ProcessExitNote made at the first hand-over. So when noteModuleUnloading()
// runs first, the process is not exiting: dlclose() is unloading the library.
std::atomic<bool> g_processExiting{false};
std::atomic<bool> g_unloadingModule{false};

struct ProcessExitNote {
  // Not constexpr, so that the static is made, and its destructor
  // registered, when first reached.
  // NOLINTNEXTLINE(modernize-use-equals-default): = default would make it constexpr
  ProcessExitNote() noexcept {}
  ~ProcessExitNote() { g_processExiting.store(true); }
};

[[gnu::destructor]] void noteModuleUnloading() {
  if (!g_processExiting.load()) {
    g_unloadingModule.store(true);
  }
}

void TaskQueue::consumerKilled(std::uint64_t generation, std::unique_lock<VLMutex>& lock) noexcept {
  if (generation != forkGeneration) {
    return;
  }
  workerFinished();
  consumer = Consumer::None;
  loopThread = std::thread::id();
  if (tasks.empty()) {
    return;
  }
  // The workers behind the one that ended this thread run on a new consumer.
  lock.unlock();
  try {
    ensureConsumer();
    lock.lock();
  } catch (const std::exception& error) {
    report("Error --> executeTaskLater: a worker ended the background thread and no new one could be started: ",
           error.what());
    lock.lock();
    // The waiters try to start one themselves, and report the failure.
    wakeAllWaiters();
  }
}

// Starts a consumer if none runs and work is queued. A caller that finds
// another caller launching one waits on the holder lock until that launch
// has settled, and launches one itself if it failed. Failure: std::bad_alloc
// or std::system_error from the launch, with the work still queued.
void ensureConsumer() {
  // Before any worker can run a parallel loop: see loadTaskLibraryFully().
  // Out of memory there leaves the work queued, as a failed launch does.
  detail::loadTaskLibraryFully();
  ConsumerThread previous;  // joined once the holder lock is free
  ConsumerThread retired;
  {
    std::lock_guard<VLMutex> holderLock(g_taskQueueThreadMutex);
    std::thread::id previousThread;
    if (!g_taskQueue.claimConsumer(previousThread)) {
      // A consumer runs, or one took the worker and has found the queue empty since.
      return;
    }
    static const ProcessExitNote exitNote;  // registered now, after main() began
    previous = std::move(g_taskQueueThread.current);
    previous.id = previousThread;
    if (g_taskQueueThread.retired.id != std::this_thread::get_id()) {
      retired = std::move(g_taskQueueThread.retired);
    }
    try {
      // Every consumer gets a new VLThread.
      g_taskQueueThread.current.thread = std::make_unique<VLThread>(&g_taskQueue);
      g_taskQueueThread.current.thread->start();
    } catch (...) {
      // The worker stays queued; the next hand-over finds no consumer and
      // starts one. A VLThread whose launch failed has its running flag
      // cleared; the earlier threads go back to be joined later.
      g_taskQueueThread.current.thread.reset();
      g_taskQueue.launchFailed();
      std::swap(g_taskQueueThread.current, previous);
      std::swap(g_taskQueueThread.retired, retired);
      throw;
    }
    g_taskQueue.launched();
    if (previous && previous.id == std::this_thread::get_id()) {
      // Started from the previous consumer's own thread, which cannot join itself.
      g_taskQueueThread.retired = std::move(previous);
      previous = ConsumerThread();
    }
  }
  joinAndDelete(std::move(retired));
  joinAndDelete(std::move(previous));
}

#if !defined(_WIN32)
void prepareFork() noexcept {
  g_taskQueueThreadMutex.lock();
  g_taskQueue.lockForFork();
}

void parentAfterFork() noexcept {
  g_taskQueue.unlockAfterFork();
  g_taskQueueThreadMutex.unlock();
}

// The child has only the forking thread: the parent's consumer threads do
// not exist here, so their VLThreads are set aside without being joined or
// destroyed, and the first hand-over starts a consumer of the child's own.
void childAfterFork() noexcept {
  try {
    static auto* const inheritedThreads = new std::deque<ConsumerThread>();
    inheritedThreads->push_back(std::move(g_taskQueueThread.current));
    inheritedThreads->push_back(std::move(g_taskQueueThread.retired));
  } catch (...) {
    static_cast<void>(g_taskQueueThread.current.thread.release());
    static_cast<void>(g_taskQueueThread.retired.thread.release());
  }
  g_taskQueueThread.current = ConsumerThread();
  g_taskQueueThread.retired = ConsumerThread();
  g_taskQueue.resetInForkChild();
  g_taskQueueThreadMutex.unlock();
}

#endif

ConsumerHolder::ConsumerHolder() noexcept {
#if !defined(_WIN32)
  if (pthread_atfork(&prepareFork, &parentAfterFork, &childAfterFork) != 0) {
    report("Error --> executeTaskLater: ", "cannot register the fork handlers; the queue will not run in a child");
  }
#endif
}

// The drain at unload: waits until the queue is empty and every consumer's
// thread has ended, then closes the queue. Work that a worker, or a
// thread_local destructor on a consumer's thread, hands over meanwhile runs
// as part of the drain. Nothing is locked while a thread is joined.
ConsumerHolder::~ConsumerHolder() {
#if defined(_WIN32) && !defined(ORVVL_STATIC)
  // A DLL's destructors run under the loader lock, after FreeLibrary of its
  // last user or at process exit. FreeLibrary: every consumer held a
  // reference on this library until its end, so none runs library code any
  // more; one may still be ending and need the loader lock, so none is
  // joined. Process exit: ExitProcess has ended the consumers wherever they
  // were, also inside the queue's locks; nothing they may have held is
  // touched, and what is still queued is neither run nor deleted.
  g_taskQueueClosed.store(true);
  if (detail::processIsExiting()) {
    static_cast<void>(current.thread.release());
    static_cast<void>(retired.thread.release());
    g_taskQueue.abandonAtProcessExit();
    return;
  }
  g_taskQueue.close();
  current.thread.reset();  // not running: the VLThread detaches its thread
  retired.thread.reset();
#else
  for (;;) {
    ConsumerThread consumer;
    ConsumerThread retiredConsumer;
    {
      std::lock_guard<VLMutex> holderLock(g_taskQueueThreadMutex);
      if (g_taskQueue.onConsumerLoop()) {
        if (g_unloadingModule.load()) {
          refuse(
              "OrvVlUtility: unloaded by a worker running on its own background queue (a queued worker or "
              "delayed deletion closed the library's last user); the queue's thread would go on in unmapped code. "
              "Close the module from another thread, after waitForQueuedTasks().");
        }
        // exit() called by a worker: the process ends on this thread, which
        // cannot wait for itself. What is still queued is not run.
        g_taskQueue.close();
        g_taskQueueClosed.store(true);
        return;
      }
      consumer = std::move(current);
      retiredConsumer = std::move(retired);
      if (!consumer && !retiredConsumer && g_taskQueue.closeIfIdle()) {
        g_taskQueueClosed.store(true);
        return;
      }
    }
    if (!consumer && !retiredConsumer) {
      // Queued work without a consumer: a launch failed, or another thread
      // handed over just now. It runs if a consumer can be started.
      try {
        ensureConsumer();
      } catch (const std::exception&) {
        g_taskQueue.close();
        g_taskQueueClosed.store(true);
        return;
      }
    }
    joinAndDelete(std::move(retiredConsumer));
    joinAndDelete(std::move(consumer));
  }
#endif
}

}  // namespace

void executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker) {
  if (!worker) {
    throw std::invalid_argument("executeTaskLater: the worker must not be empty");
  }
  if (g_taskQueueClosed.load(std::memory_order_relaxed)) {
    throw std::logic_error("executeTaskLater: the library is being unloaded");
  }
  if (g_taskQueue.append(std::move(worker))) {
    return;
  }
  ensureConsumer();
}

void waitForQueuedTasks() {
  if (g_taskQueueClosed.load(std::memory_order_relaxed)) {
    return;
  }
  g_taskQueue.waitUntilDone(&ensureConsumer);
}

}  // namespace Orvane::Vistrel::Utility::Threading
