// The process-wide background queue. docs/lifecycle.md is its design: the
// states, who waits for whom, the pins, and what exit, unload, fork and
// cancellation do.
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "Threading/detail/CacheLine.h"
#include "Threading/detail/CancellationOff.h"
#include "Threading/detail/HandOver.h"
#include "Threading/detail/LibraryLifetime.h"
#include "Threading/detail/ModulePins.h"
#include "Threading/detail/PublishOnce.h"
#include "Threading/detail/SharedRecord.h"
#include "Threading/detail/TaskLibrary.h"

#include <DevTools/VLLog.h>

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) && defined(__linux__)
#include <sys/syscall.h>

#include <cerrno>
#include <ctime>
#define ORVVL_AWAIT_ENDING_CONSUMERS 1
#endif

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Orvane::Vistrel::Utility::Threading {

// A group's share of the queue. Shared by reference count between the
// VLTaskGroup and each of its queued workers, so a group destroyed on the
// queue's own thread may leave work behind.
struct detail::TaskGroupRecord {
  std::atomic<long> references{1};
  std::uint64_t pending = 0;     // guarded by the queue's mutex; queued or running, not yet deleted
  std::uint64_t generation = 0;  // guarded by the queue's mutex; the fork generation `pending` counts in
};

namespace {

using detail::CancellationOff;

void report(const char* prefix, const char* what) noexcept {
  const CancellationOff noCancel;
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

using Group = detail::TaskGroupRecord;

// What a hand-over from a plug-in or for a group carries beside its worker.
struct EntryExtra {
  Group* group = nullptr;  // a reference, or null
  detail::ModulePins pins;
};

// One hand-over. Small, so the queue's blocks are allocated rarely under the
// lock; the program's own ungrouped work has no extra.
struct Entry {
  std::unique_ptr<VLIThreadWorker> worker;
  std::unique_ptr<EntryExtra> extra;
};

// The queued entries, oldest first: a ring that grows by doubling, so that
// a steady stream of hand-overs allocates nothing while the lock is held. Its
// storage is given back when it empties after a burst.
class EntryRing {
 public:
  bool empty() const noexcept { return m_count == 0; }

  // A default entry at the back, to be filled in. Failure: std::bad_alloc,
  // with nothing changed.
  Entry& emplaceBack() {
    if (m_count == m_slots.size()) {
      grow();
    }
    ++m_count;
    return m_slots[(m_head + m_count - 1) & (m_slots.size() - 1)];
  }

  Entry popFront() noexcept {
    Entry front = std::move(m_slots[m_head]);
    m_head = (m_head + 1) & (m_slots.size() - 1);
    if (--m_count == 0) {
      m_head = 0;
      if (m_slots.size() > kKeptSlots) {
        std::vector<Entry>().swap(m_slots);
      }
    }
    return front;
  }

  void swap(EntryRing& other) noexcept {
    m_slots.swap(other.m_slots);
    std::swap(m_head, other.m_head);
    std::swap(m_count, other.m_count);
  }

  template <typename Visit>
  void forEach(Visit visit) {
    for (std::size_t i = 0; i < m_count; ++i) {
      visit(m_slots[(m_head + i) & (m_slots.size() - 1)]);
    }
  }

 private:
  static constexpr std::size_t kFirstSlots = 256;
  static constexpr std::size_t kKeptSlots = 4096;

  void grow() {
    std::vector<Entry> slots(m_slots.empty() ? kFirstSlots : m_slots.size() * 2);
    for (std::size_t i = 0; i < m_count; ++i) {
      slots[i] = std::move(m_slots[(m_head + i) & (m_slots.size() - 1)]);
    }
    m_slots.swap(slots);
    m_head = 0;
  }

  std::vector<Entry> m_slots;  // a power of two in size, or empty
  std::size_t m_head = 0;
  std::size_t m_count = 0;
};

enum class Consumer {
  None,       // a hand-over that finds work must launch one
  Launching,  // a caller is launching one, outside the lock
  Running,    // one takes workers and has not found the queue empty yet
};

// The queue's state: made at the first hand-over and never destroyed, so a
// consumer thread that is still ending, or a late destructor, always finds it.
// The mutex has a cache line of its own: a thread that contends for it then
// does not take the line that the owner is changing the queue on.
struct TaskQueue {
  alignas(detail::kCacheLine) std::mutex mutex;
  // Waits for a launch to settle, for workers done, for consumer threads
  // ended. Notified only while `waiters` is above zero.
  alignas(detail::kCacheLine) std::condition_variable changed;
  EntryRing tasks;                     // guarded by mutex
  Consumer consumer = Consumer::None;  // guarded by mutex
  std::uint64_t generation = 0;        // guarded by mutex; a new one in each fork() child
  std::uint64_t handedOver = 0;        // guarded by mutex; workers ever queued
  std::uint64_t finished = 0;          // guarded by mutex; workers run and deleted
  long liveThreads = 0;                // guarded by mutex; consumer threads launched and not ended
  int waiters = 0;                     // guarded by mutex; threads waiting on `changed`
};

// Trivially destructible, so that it is valid during the whole exit.
std::atomic<TaskQueue*> g_taskQueue{nullptr};
std::atomic<bool> g_taskQueueClosed{false};  // set by the last drain at exit

// What the calling thread is to the queue. Trivial, so reading it on any
// thread costs no registration.
struct ThreadRole {
  bool consumer = false;  // runs the consumer loop of the current generation
  bool inWorker = false;  // inside a worker's start() or destructor
  bool mainChecked = false;
  Group* group = nullptr;  // the running worker's group; hand-overs from it inherit it
};
thread_local ThreadRole t_role;

// A consumer thread counts as live until its end has run every thread_local
// destructor of that thread: on Linux a thread-specific key's destructor,
// which glibc runs after them. (A thread_local with a destructor would
// register through __cxa_thread_atexit, which takes the dynamic loader's
// lock: a consumer launched by a hand-over under dlopen or dlclose would then
// never start.) On Windows, where MinGW-w64 runs thread_local destructors of
// an ended thread unreliably under Wine and nothing drains at exit, a
// consumer counts as live until its loop returns; also on Linux if the key
// could not be set.
struct ConsumerThreadEnd {
  bool armed = false;
  std::uint64_t generation = 0;
  ConsumerThreadEnd() = default;
  ~ConsumerThreadEnd();
  ConsumerThreadEnd(const ConsumerThreadEnd&) = delete;
  ConsumerThreadEnd& operator=(const ConsumerThreadEnd&) = delete;
};
#if !defined(_WIN32)
pthread_key_t g_consumerThreadEndKey;
bool g_consumerThreadEndKeyMade = false;          // written once, before any consumer exists
thread_local std::uint64_t t_consumerGeneration;  // trivial: no registration

#if defined(ORVVL_AWAIT_ENDING_CONSUMERS)
// LeakSanitizer's check at exit reads every thread it knows of; a consumer
// thread still in glibc's thread teardown then crashes its tracer. So, in
// such builds only, the exit drain also waits (bounded) until the consumers
// that ended last are gone from the kernel.
constexpr std::size_t kEndingConsumers = 8;
std::atomic<long> g_endingConsumers[kEndingConsumers];
std::atomic<std::size_t> g_nextEndingConsumer{0};

void noteEndingConsumer() noexcept {
  const std::size_t slot = g_nextEndingConsumer.fetch_add(1) % kEndingConsumers;
  g_endingConsumers[slot].store(syscall(SYS_gettid));
}

void awaitEndingConsumers() noexcept {
  const long self = syscall(SYS_gettid);
  int budgetMs = 1000;
  for (auto& slot : g_endingConsumers) {
    const long tid = slot.load();
    if (tid == 0 || tid == self) {
      continue;
    }
    while (budgetMs > 0 && (syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH)) {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
      --budgetMs;
    }
  }
}
#endif

void consumerThreadEnded(void* /*marker*/) noexcept {
#if defined(ORVVL_AWAIT_ENDING_CONSUMERS)
  noteEndingConsumer();
#endif
  ConsumerThreadEnd threadEnd;
  threadEnd.generation = t_consumerGeneration;
  threadEnd.armed = true;
}

// The consumer's end, counted by the key's destructor; false if it cannot be.
bool countThreadEndByKey(std::uint64_t generation) noexcept {
  t_consumerGeneration = generation;
  return g_consumerThreadEndKeyMade && pthread_setspecific(g_consumerThreadEndKey, &g_consumerThreadEndKey) == 0;
}
#endif

// Counts this thread as a waiter while it waits on `changed`; also when a
// cancellation unwinds the wait, which gives the mutex back first.
class Waiting {
 public:
  explicit Waiting(TaskQueue& queue) noexcept : m_queue(queue) { ++m_queue.waiters; }
  ~Waiting() { --m_queue.waiters; }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  TaskQueue& m_queue;
};

void notifyWaiters(TaskQueue& queue) noexcept {
  if (queue.waiters > 0) {
    queue.changed.notify_all();
  }
}

// Under the queue's mutex: a group's pending count, taken as zero in a fork
// child for work of the parent.
std::uint64_t& pendingOf(TaskQueue& queue, Group& group) noexcept {
  if (group.generation != queue.generation) {
    group.generation = queue.generation;
    group.pending = 0;
  }
  return group.pending;
}

void consumerMain(std::uint64_t generation);

// The consumer thread's entry; `cell` is its generation, on the heap. As
// consumerMain, which may be inlined here, it binds no object in its
// forced-unwinding handler (see runFront).
__attribute__((no_sanitize("null"))) void* consumerEntry(void* cell) {
  const std::uint64_t generation = *static_cast<std::uint64_t*>(cell);
  delete static_cast<std::uint64_t*>(cell);
  consumerMain(generation);
  return nullptr;
}

// Starts a consumer thread that is detached from its creation on, so that
// there is no moment when it has ended and is not yet detached. winpthreads
// (MinGW-w64) gives the record of a thread that detach() finds ended back
// for reuse while the ending thread's exit callback still uses it; the
// callback then wipes the record of the next thread created, which ends
// without running its function (the queue then waits for a consumer that
// never comes). Failure: std::system_error or std::bad_alloc.
void startConsumerThread(std::uint64_t generation) {
  auto cell = std::make_unique<std::uint64_t>(generation);
  pthread_attr_t attributes{};
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (error == 0) {
      pthread_t thread{};
      error = pthread_create(&thread, &attributes, &consumerEntry, cell.get());
    }
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "executeTaskLater: cannot start the background thread");
  }
  static_cast<void>(cell.release());  // the thread's now
}

// Under the lock, with work queued and no consumer: launches one. The lock
// is released while the thread is created. Failure: std::system_error or
// std::bad_alloc, with the work still queued and no consumer.
void launchConsumer(TaskQueue& queue, std::unique_lock<std::mutex>& lock) {
  queue.consumer = Consumer::Launching;
  ++queue.liveThreads;
  const std::uint64_t generation = queue.generation;
  lock.unlock();
  try {
    // Before any worker can run a parallel loop: see loadTaskLibraryFully().
    detail::loadTaskLibraryFully();
    // Detached: nobody ever joins a consumer.
    startConsumerThread(generation);
  } catch (...) {
    lock.lock();
    if (queue.generation == generation) {
      --queue.liveThreads;
      queue.consumer = Consumer::None;
      notifyWaiters(queue);
    }
    throw;
  }
  lock.lock();
}

// Under the lock: makes sure a consumer takes the queued work. A launch in
// progress is waited for; if it failed, this caller launches.
void ensureConsumer(TaskQueue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.tasks.empty() && queue.consumer != Consumer::Running) {
    if (queue.consumer == Consumer::None) {
      launchConsumer(queue, lock);
      return;
    }
    const Waiting waiting(queue);
    queue.changed.wait(lock);
  }
}

// Under the lock, on the consumer's thread: the worker after its start().
// Deletes it, counts it done and releases its group and pins; the lock is
// held again on return. In a fork() child, on the thread that forked inside
// the worker, it is deleted but not counted: it is no work of the child's.
void finishEntry(TaskQueue& queue, std::unique_lock<std::mutex>& lock, Entry& entry,
                 std::uint64_t generation) noexcept {
  entry.worker.reset();  // its destructor may hand over, and inherits the group
  ThreadRole& role = t_role;
  role.inWorker = false;
  role.group = nullptr;
  lock.lock();
  const bool counted = queue.generation == generation;
  EntryExtra* const extra = entry.extra.get();
  if (counted) {
    ++queue.finished;
    if (extra != nullptr && extra->group != nullptr) {
      --pendingOf(queue, *extra->group);
    }
    notifyWaiters(queue);
  }
  if (extra == nullptr) {
    return;  // nothing to release: the common case keeps the lock
  }
  lock.unlock();
  if (extra->group != nullptr) {
    detail::release(extra->group);
  }
  if (counted) {
    // May unload a plug-in here; its static destructors then run on this thread.
    detail::releaseModulePins(extra->pins);
  }
  entry.extra.reset();
  lock.lock();
}

// Under the lock, on the consumer's thread: takes the front worker and runs
// it with the lock released. Lock held again on return, also when a forced
// unwinding (pthread_exit, cancellation) passes.
// The forced-unwinding handler binds no object, which UBSan's null check
// would take for a null reference.
__attribute__((no_sanitize("null"))) void runFront(TaskQueue& queue, std::unique_lock<std::mutex>& lock,
                                                   std::uint64_t generation) {
  Entry entry = queue.tasks.popFront();
  lock.unlock();
  ThreadRole& role = t_role;
  role.inWorker = true;
  role.group = entry.extra != nullptr ? entry.extra->group : nullptr;
  try {
    entry.worker->start();
  } catch (abi::__forced_unwind&) {
    finishEntry(queue, lock, entry, generation);
    throw;
  } catch (const std::exception& error) {
    reportWorkerException(error.what());
  } catch (...) {
    reportWorkerException("an exception of unknown type");
  }
  finishEntry(queue, lock, entry, generation);
}

// Under the lock, on the consumer's thread outside a worker (a pin release
// unloading a plug-in whose destructors wait): the waiter is the consumer, so
// it runs the queued workers itself, in order, until `done` holds.
template <typename Done>
void runInline(TaskQueue& queue, std::unique_lock<std::mutex>& lock, Done done) {
  const std::uint64_t generation = queue.generation;
  while (!done() && !queue.tasks.empty()) {
    runFront(queue, lock, generation);
  }
}

// Under the lock: blocks until `done` holds, starting a consumer for queued
// work that has none. `what` names the wait in the error. Failure:
// std::logic_error from a worker on the queue's own thread with work to wait
// for; std::system_error or std::bad_alloc from a launch.
template <typename Done>
void waitUntil(TaskQueue& queue, std::unique_lock<std::mutex>& lock, Done done, const char* what) {
  if (done()) {
    return;
  }
  if (t_role.consumer) {
    if (t_role.inWorker) {
      throw std::logic_error(std::string(what) +
                             ": called from a worker on the queue's own thread, which would wait for itself");
    }
    runInline(queue, lock, done);
    return;
  }
  const Waiting waiting(queue);
  for (;;) {
    ensureConsumer(queue, lock);
    if (done()) {
      return;
    }
    queue.changed.wait(lock);
    if (done()) {
      return;
    }
  }
}

// The consumer thread. The forced-unwinding handler binds no object (see runFront).
__attribute__((no_sanitize("null"))) void consumerMain(std::uint64_t generation) {
  ConsumerThreadEnd threadEnd;
  threadEnd.generation = generation;
#if defined(_WIN32)
  threadEnd.armed = true;
#else
  threadEnd.armed = !countThreadEndByKey(generation);
#endif
  TaskQueue& queue = *g_taskQueue.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(queue.mutex);
  if (queue.generation != generation) {
    return;
  }
  queue.consumer = Consumer::Running;
  notifyWaiters(queue);
  t_role.consumer = true;
  try {
    for (;;) {
      if (queue.generation != generation) {
        // A fork() child continues a worker that forked on this thread: it
        // is no consumer of the child's queue.
        t_role = ThreadRole();
        return;
      }
      if (queue.tasks.empty()) {
        queue.consumer = Consumer::None;
        t_role.consumer = false;
        return;
      }
      runFront(queue, lock, generation);
    }
  } catch (abi::__forced_unwind&) {
    // A worker ended this thread; the workers behind it run on a new one.
    t_role = ThreadRole();
    if (queue.generation == generation) {
      queue.consumer = Consumer::None;
      if (!queue.tasks.empty()) {
        try {
          launchConsumer(queue, lock);
        } catch (const std::exception& error) {
          report("Error --> executeTaskLater: a worker ended the background thread and no new one could be started: ",
                 error.what());
        }
      }
    }
    throw;
  }
}

ConsumerThreadEnd::~ConsumerThreadEnd() {
  if (!armed) {
    return;
  }
  TaskQueue& queue = *g_taskQueue.load(std::memory_order_acquire);
  const std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.generation == generation) {
    --queue.liveThreads;
    notifyWaiters(queue);
  }
}

// Drains at exit: waits until nothing is queued and every consumer thread
// has ended; work handed over meanwhile runs as part of it. On the queue's
// own thread inside a worker (exit() from a worker) it does not wait.
void drainAtExit() noexcept {
  TaskQueue* const queue = g_taskQueue.load(std::memory_order_acquire);
  if (queue == nullptr || g_taskQueueClosed.load()) {
    return;
  }
#if defined(_WIN32) && !defined(ORVVL_STATIC)
  if (detail::processIsExiting()) {
    return;  // the other threads are gone, maybe inside the lock
  }
#endif
  const CancellationOff noCancel;
  try {
    std::unique_lock<std::mutex> lock(queue->mutex);
    if (t_role.consumer && t_role.inWorker) {
      return;
    }
    if (t_role.consumer) {
      runInline(*queue, lock, [queue] { return queue->tasks.empty(); });
      return;
    }
    waitUntil(
        *queue, lock, [queue] { return queue->tasks.empty() && queue->liveThreads == 0; }, "exit");
#if defined(ORVVL_AWAIT_ENDING_CONSUMERS)
    lock.unlock();
    awaitEndingConsumers();
#endif
  } catch (const std::exception& error) {
    report("Error --> executeTaskLater: the queue could not be drained at exit: ", error.what());
  }
}

[[maybe_unused]] void drainAtExitHandler() { drainAtExit(); }  // not registered on Windows

// The main thread's sentinel: glibc's exit() runs the calling thread's
// thread_local destructors before any exit handler, so the drain here comes
// before any static object is destroyed.
struct MainThreadExitSentinel {
  MainThreadExitSentinel() = default;
  ~MainThreadExitSentinel() { drainAtExit(); }
  MainThreadExitSentinel(const MainThreadExitSentinel&) = delete;
  MainThreadExitSentinel& operator=(const MainThreadExitSentinel&) = delete;
};

void armExitSentinel() noexcept {
#if !defined(_WIN32)
  if (t_role.mainChecked) {
    return;
  }
  t_role.mainChecked = true;
  if (gettid() == getpid()) {
    static thread_local const MainThreadExitSentinel sentinel;
    static_cast<void>(&sentinel);
  }
#endif
}

// The last drain, when this library's static objects are destroyed at exit
// (it is resident once the queue was used): it runs what static destructors
// handed over, then closes the queue.
struct FinalDrain {
  FinalDrain() = default;
  ~FinalDrain() {
    drainAtExit();
    g_taskQueueClosed.store(true);
  }
  FinalDrain(const FinalDrain&) = delete;
  FinalDrain& operator=(const FinalDrain&) = delete;
} g_finalDrain;

// Serializes making the queue; the fork handlers hold it across fork(), so
// a child never meets the queue half made. Constant-initialized: usable at
// load, before any constructor of this library has run.
std::mutex g_makeMutex;

#if !defined(_WIN32)
void prepareFork() noexcept {
  g_makeMutex.lock();
  detail::lockModulePins();
  if (TaskQueue* const queue = g_taskQueue.load()) {
    queue->mutex.lock();
  }
}

void parentAfterFork() noexcept {
  if (TaskQueue* const queue = g_taskQueue.load()) {
    queue->mutex.unlock();
  }
  detail::unlockModulePins();
  g_makeMutex.unlock();
}

// The parent's queued workers, one fork after another; never run, destroyed
// or released in the child (that would do their work twice), and reachable,
// so that leak checkers report nothing.
struct SetAside {
  EntryRing tasks;
  SetAside* older = nullptr;
};
SetAside* g_setAside = nullptr;

// The child has only the forking thread: no consumer, no waiter, and the
// parent's work is not the child's.
void resetQueueInChild(TaskQueue& queue) noexcept {
  auto* const node = new (std::nothrow) SetAside;
  if (node != nullptr) {
    node->tasks.swap(queue.tasks);
    node->older = g_setAside;
    g_setAside = node;
  } else {
    queue.tasks.forEach([](Entry& entry) { static_cast<void>(entry.worker.release()); });
    EntryRing released;
    released.swap(queue.tasks);
  }
  ++queue.generation;
  queue.consumer = Consumer::None;
  queue.finished = queue.handedOver;
  queue.liveThreads = 0;
  queue.waiters = 0;
  // The parent's waiters never wake in the child: a fresh condition.
  new (&queue.changed) std::condition_variable;
  t_role = ThreadRole{false, false, t_role.mainChecked, nullptr};
  queue.mutex.unlock();
}

void childAfterFork() noexcept {
  if (TaskQueue* const queue = g_taskQueue.load()) {
    resetQueueInChild(*queue);
  }
  detail::unlockModulePins();
  g_makeMutex.unlock();
}

// Registered when this library is loaded, so that no fork() can come between
// a thread's first hand-over and the handlers that cope with it.
const bool g_forkHandlersRegistered = pthread_atfork(&prepareFork, &parentAfterFork, &childAfterFork) == 0;
#endif

// The queue, made by the first hand-over; once published through
// g_taskQueue, never destroyed. Failure: std::bad_alloc.
TaskQueue& makeTaskQueue() {
  return detail::publishOnce(
      g_taskQueue, g_makeMutex, [] { return std::make_unique<TaskQueue>(); },
      [] {
        detail::initModulePins();
#if !defined(_WIN32)
        g_consumerThreadEndKeyMade = pthread_key_create(&g_consumerThreadEndKey, &consumerThreadEnded) == 0;
        if (!g_forkHandlersRegistered) {
          report("Error --> executeTaskLater: ",
                 "cannot register the fork handlers; the queue will not run in a child");
        }
#endif
      },
      [](TaskQueue&) {
#if !defined(_WIN32)
        // Registered now: it runs before every static object made before this
        // first hand-over is destroyed.
        std::atexit(&drainAtExitHandler);
#endif
      });
}

TaskQueue& taskQueue() {
  TaskQueue* const queue = detail::loadPublished(g_taskQueue);
  return queue != nullptr ? *queue : makeTaskQueue();
}

// The queue takes no hand-over once the last drain at exit has run.
void throwIfClosed() {
  if (g_taskQueueClosed.load(std::memory_order_relaxed)) {
    throw std::logic_error("executeTaskLater: the library is being unloaded");
  }
}

}  // namespace

void detail::handOver(std::unique_ptr<VLIThreadWorker>&& worker, const void* caller, const void* type, Group* group) {
  if (!worker) {
    throw std::invalid_argument("executeTaskLater: the worker must not be empty");
  }
  throwIfClosed();
  TaskQueue& queue = taskQueue();
  ThreadRole& role = t_role;
  if (group == nullptr && role.inWorker) {
    group = role.group;
  }
  if (!role.mainChecked) {
    armExitSentinel();
  }
  // The type's module runs the worker's code even when another module hands it over.
  detail::ModulePins pins = detail::pinModules(caller, type != nullptr ? type : &typeid(*worker));
  std::unique_ptr<EntryExtra> extra;
  if (group != nullptr || pins.modules[0] != nullptr || pins.modules[1] != nullptr) {
    try {
      extra = std::make_unique<EntryExtra>();
    } catch (...) {
      detail::releaseModulePins(pins);
      throw;
    }
    extra->pins = pins;
  }
  std::unique_lock<std::mutex> lock(queue.mutex);
  Entry* slot = nullptr;
  try {
    throwIfClosed();
    slot = &queue.tasks.emplaceBack();  // may throw; the worker is then still the caller's
  } catch (...) {
    lock.unlock();
    if (extra != nullptr) {
      detail::releaseModulePins(extra->pins);
    }
    throw;
  }
  Entry& entry = *slot;
  entry.worker = std::move(worker);
  if (group != nullptr) {
    ++pendingOf(queue, *group);
    extra->group = detail::share(group);
  }
  entry.extra = std::move(extra);
  ++queue.handedOver;
  if (queue.consumer == Consumer::Running) {
    return;
  }
  ensureConsumer(queue, lock);
}

void executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker) {
  detail::handOver(std::move(worker), __builtin_return_address(0), nullptr, nullptr);
}

void waitForQueuedTasks() {
  TaskQueue* const queue = g_taskQueue.load(std::memory_order_acquire);
  if (queue == nullptr || g_taskQueueClosed.load(std::memory_order_relaxed)) {
    return;
  }
  std::unique_lock<std::mutex> lock(queue->mutex);
  const std::uint64_t target = queue->handedOver;
  waitUntil(
      *queue, lock, [queue, target] { return queue->finished >= target; }, "waitForQueuedTasks");
}

VLTaskGroup::VLTaskGroup() : m_record(new detail::TaskGroupRecord) {}

VLTaskGroup::~VLTaskGroup() {
  // On the queue's own thread inside a worker the group cannot wait: its
  // workers keep its record and run later.
  TaskQueue* const queue = g_taskQueue.load(std::memory_order_acquire);
  if (queue != nullptr && !(t_role.consumer && t_role.inWorker)) {
    try {
      wait();
    } catch (const std::exception& error) {
      report("Error --> VLTaskGroup: the group's work could not be waited for: ", error.what());
    }
  }
  detail::release(m_record);
}

void VLTaskGroup::executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker) {
  detail::handOver(std::move(worker), __builtin_return_address(0), nullptr, m_record);
}

void VLTaskGroup::wait() {
  TaskQueue* const queue = g_taskQueue.load(std::memory_order_acquire);
  if (queue == nullptr || g_taskQueueClosed.load(std::memory_order_relaxed)) {
    return;
  }
  std::unique_lock<std::mutex> lock(queue->mutex);
  Group& group = *m_record;
  waitUntil(
      *queue, lock, [queue, &group] { return pendingOf(*queue, group) == 0; }, "VLTaskGroup::wait");
}

}  // namespace Orvane::Vistrel::Utility::Threading
