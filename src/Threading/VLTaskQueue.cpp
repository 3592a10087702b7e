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
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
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
  Group* group = nullptr;        // a reference, or null
  std::uint32_t generation = 0;  // follow-ups counted since the exit drain began
  detail::ModulePins pins;
  // Nonzero when its code lies in the module that the releaser was closing at
  // the hand-over: that close's number (TaskQueue::closes).
  std::uint64_t closeOfItsCode = 0;
};

// One hand-over. Small, so the queue's blocks are allocated rarely under the
// lock; the program's own ungrouped work has no extra.
struct Entry {
  std::unique_ptr<VLIThreadWorker> worker;
  std::unique_ptr<EntryExtra> extra;
};

// Once the exit drain has begun, a worker's follow-ups may go this many
// generations deep: a worker that hands a copy of itself over ends the exit.
constexpr std::uint32_t kExitFollowUpGenerations = 4096;
std::atomic<bool> g_exitDrainBegun{false};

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

class ReleaserWait;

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
  detail::ReleaseList releases;        // guarded by mutex; modules whose last pin went, for the releaser
  bool releaserRunning = false;        // guarded by mutex; a releaser thread takes `releases`
  bool releasing = false;              // guarded by mutex; the releaser is inside a module's close
  std::uint64_t closes = 0;            // guarded by mutex; closes begun, the current one's number while releasing
  const ReleaserWait* releaserWait = nullptr;  // guarded by mutex; the releaser's wait inside a close, or null
};

// True once a Windows process is exiting (detach): the queue's thread is gone,
// so every wait returns at once.
bool processExiting() noexcept {
#if defined(_WIN32) && !defined(ORVVL_STATIC)
  return detail::processIsExiting();
#else
  return false;
#endif
}

// Trivially destructible, so that it is valid during the whole exit.
std::atomic<TaskQueue*> g_taskQueue{nullptr};
std::atomic<bool> g_taskQueueClosed{false};  // set by the last drain at exit

// Workers the queue will neither run nor delete (the end of a chain of
// follow-ups at exit, a worker whose code was unloaded), kept reachable so that leak checkers report nothing.
struct KeptWorker {
  VLIThreadWorker* worker = nullptr;
  KeptWorker* older = nullptr;
};
std::atomic<KeptWorker*> g_keptWorkers{nullptr};

void keepWorker(std::unique_ptr<VLIThreadWorker>& worker) noexcept {
  auto* const node = new (std::nothrow) KeptWorker;
  VLIThreadWorker* const kept = worker.release();
  if (node == nullptr) {
    return;
  }
  node->worker = kept;
  node->older = g_keptWorkers.load(std::memory_order_relaxed);
  while (
      !g_keptWorkers.compare_exchange_weak(node->older, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// What the calling thread is to the queue. Trivial, so reading it on any
// thread costs no registration.
struct ThreadRole {
  bool consumer = false;  // runs the consumer loop of the current generation
  bool inWorker = false;  // inside a worker's start() or destructor
  bool deleting = false;  // inside a worker's destructor, where no exception may leave a hand-over
  bool releaser = false;  // the releaser thread (a module's static destructors run there)
  bool mainChecked = false;
  std::uint32_t generation = 0;              // the running worker's (see kExitFollowUpGenerations)
  Group* group = nullptr;                    // the running worker's group; hand-overs from it inherit it
  const detail::ModulePins* pins = nullptr;  // the running worker's; hand-overs from it keep them too
  detail::Membership loop;                   // what a parallel loop's body carries to this thread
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

// The last virtual table and caller of a hand-over from this thread that
// lay in the program or this library. Trivial: no registration.
struct UnpinnedCode {
  const void* table = nullptr;
  const void* caller = nullptr;
};
thread_local UnpinnedCode t_unpinnedCode;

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
void startDetachedThread(void* (*entry)(void*), std::uint64_t generation) {
  auto cell = std::make_unique<std::uint64_t>(generation);
  pthread_attr_t attributes{};
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (error == 0) {
      pthread_t thread{};
      error = pthread_create(&thread, &attributes, entry, cell.get());
    }
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "executeTaskLater: cannot start the background thread");
  }
  static_cast<void>(cell.release());  // the thread's now
}

void startConsumerThread(std::uint64_t generation) { startDetachedThread(&consumerEntry, generation); }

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

// The releaser thread: closes the modules whose last pin went, one at a time
// and in order, with the queue's lock released; ends when none is left. The
// modules' static destructors run here, so they may wait for the queue.
void* releaserEntry(void* cell) {
  const std::uint64_t generation = *static_cast<std::uint64_t*>(cell);
  delete static_cast<std::uint64_t*>(cell);
  TaskQueue& queue = *g_taskQueue.load(std::memory_order_acquire);
  t_role.releaser = true;
  {
    const CancellationOff noCancel;
    std::unique_lock<std::mutex> lock(queue.mutex);
    while (queue.generation == generation) {
      detail::PinnedModule* const module = detail::popRelease(queue.releases);
      if (module == nullptr) {
        queue.releaserRunning = false;
        notifyWaiters(queue);
        break;
      }
      queue.releasing = true;
      ++queue.closes;
      lock.unlock();
      const bool closed = detail::closeReleasedModule(module);
      lock.lock();
      queue.releasing = false;
      notifyWaiters(queue);
      if (!closed) {
        lock.unlock();
        report("Error --> executeTaskLater: ",
               "a module was unloaded while it was pinned (it handed work over while being unloaded); its pin is "
               "dropped without closing it");
        lock.lock();
      }
    }
  }
#if defined(ORVVL_AWAIT_ENDING_CONSUMERS)
  noteEndingConsumer();
#endif
  return nullptr;
}

// Under the lock, with modules to release: makes sure a releaser takes them.
// If none can be started, the modules stay loaded for good.
void ensureReleaser(TaskQueue& queue, std::unique_lock<std::mutex>& lock) noexcept {
  if (queue.releaserRunning || queue.releases.empty()) {
    return;
  }
  queue.releaserRunning = true;
  try {
    startDetachedThread(&releaserEntry, queue.generation);
  } catch (const std::exception& error) {
    queue.releaserRunning = false;
    detail::abandonReleases(queue.releases);
    notifyWaiters(queue);
    lock.unlock();
    report("Error --> executeTaskLater: no thread to unload modules could be started; they stay loaded: ",
           error.what());
    lock.lock();
  }
}

// Under the lock, on the consumer's thread: the worker after its start().
// Deletes it, counts it done and releases its group and pins; the lock is
// held again on return. In a fork() child, on the thread that forked inside
// the worker, it is deleted but not counted: it is no work of the child's.
void finishEntry(TaskQueue& queue, std::unique_lock<std::mutex>& lock, Entry& entry,
                 std::uint64_t generation) noexcept {
  ThreadRole& role = t_role;
  role.deleting = true;
  entry.worker.reset();  // its destructor may hand over, and inherits the group
  role.deleting = false;
  role.inWorker = false;
  role.group = nullptr;
  role.pins = nullptr;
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
  detail::ReleaseList closing;
  if (counted) {
    // Only counts: a module whose last pin went is closed by the releaser,
    // never here, so this thread never runs a module's static destructors.
    detail::releaseModulePins(extra->pins, closing);
  }
  entry.extra.reset();
  lock.lock();
  if (!closing.empty() && queue.generation == generation) {
    detail::appendReleases(queue.releases, closing);
    ensureReleaser(queue, lock);
  }
}

// Under the lock, for a wait: the releaser waits inside a close. The
// consumer reads its condition (see awaitCloseOfItsCode()): a worker handed
// over during that close may run only while the wait's end depends on it.
class ReleaserWait {
 public:
  template <typename Done>
  ReleaserWait(TaskQueue& queue, const Done& done) noexcept
      : m_queue(queue),
        m_done(&done),
        m_check([](const void* condition) { return (*static_cast<const Done*>(condition))(); }),
        m_outer(queue.releaserWait),
        m_counted(t_role.releaser && queue.releasing) {
    if (m_counted) {
      m_queue.releaserWait = this;
      notifyWaiters(m_queue);
    }
  }
  ~ReleaserWait() {
    if (m_counted) {
      m_queue.releaserWait = m_outer;
    }
  }
  ReleaserWait(const ReleaserWait&) = delete;
  ReleaserWait& operator=(const ReleaserWait&) = delete;

  // Under the lock: the wait would return now.
  bool done() const { return m_check(m_done); }

  // Under the lock, before the wait goes on: the consumer may have found it
  // done (a group's count at zero) and what changed since (a hand-over to
  // that group) be queued behind the worker it holds.
  void goesOn() const noexcept {
    if (m_counted) {
      notifyWaiters(m_queue);
    }
  }

 private:
  TaskQueue& m_queue;
  const void* m_done;
  bool (*m_check)(const void*);
  const ReleaserWait* m_outer;
  const bool m_counted;
};

// Under the lock, on the consumer's thread, for a worker whose code lies in
// a module that the releaser was closing at its hand-over (a static
// destructor handed it over): the unmapping follows that close, so the worker
// waits until the close has ended, and is then checked like any unpinned
// code; or until the releaser waits inside that close (a static destructor
// waiting for the queue or a group) for what is not done yet: with this
// worker at the front, that wait cannot return before it is done, so the
// module stays mapped while it runs, and true is returned. A wait that would
// return already (its group's other work done) does not count. Cancellation
// is off: a request that a worker left pending would otherwise unwind here,
// and the worker would be deleted uncounted.
bool awaitCloseOfItsCode(TaskQueue& queue, std::unique_lock<std::mutex>& lock, const EntryExtra& extra) {
  const std::uint64_t close = extra.closeOfItsCode;
  const auto inClose = [&queue, close] { return queue.releasing && queue.closes == close; };
  if (close == 0 || !inClose()) {
    return false;
  }
  const CancellationOff noCancel;
  const Waiting waiting(queue);
  while (inClose() && (queue.releaserWait == nullptr || queue.releaserWait->done())) {
    queue.changed.wait(lock);
  }
  return inClose();
}

// Under the lock, on the consumer's thread: takes the front worker and runs
// it with the lock released. Lock held again on return, also when a forced
// unwinding (pthread_exit, cancellation) passes.
// The forced-unwinding handler binds no object, which UBSan's null check
// would take for a null reference.
__attribute__((no_sanitize("null"))) void runFront(TaskQueue& queue, std::unique_lock<std::mutex>& lock,
                                                   std::uint64_t generation) {
  Entry entry = queue.tasks.popFront();
  const bool closing = entry.extra != nullptr && awaitCloseOfItsCode(queue, lock, *entry.extra);
  lock.unlock();
  ThreadRole& role = t_role;
  if (!closing && entry.extra != nullptr && !entry.extra->pins.empty() &&
      !detail::pinnedCodeMapped(entry.extra->pins)) {
    // Its module was unloaded under it (it handed work over while being
    // unloaded): neither run nor deleted, which would run unmapped code.
    keepWorker(entry.worker);
    report("Error --> executeTaskLater: ",
           "a queued worker's code was unloaded before it ran; the worker is neither run nor deleted");
    finishEntry(queue, lock, entry, generation);
    return;
  }
  role.inWorker = true;
  role.generation = entry.extra != nullptr ? entry.extra->generation : 0;
  role.group = entry.extra != nullptr ? entry.extra->group : nullptr;
  role.pins = entry.extra != nullptr ? &entry.extra->pins : nullptr;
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

// Under the lock: blocks until `done` holds, starting a consumer for queued
// work that has none. `what` names the wait in the error. Failure:
// std::logic_error from a worker on the queue's own thread with work to wait
// for; std::system_error or std::bad_alloc from a launch.
template <typename Done>
void waitUntil(TaskQueue& queue, std::unique_lock<std::mutex>& lock, Done done, const char* what) {
  if (done()) {
    return;
  }
  if (t_role.consumer && t_role.inWorker) {
    throw std::logic_error(std::string(what) +
                           ": called from a worker on the queue's own thread, which would wait for itself");
  }
  const Waiting waiting(queue);
  const ReleaserWait releaserWait(queue, done);
  for (;;) {
    ensureConsumer(queue, lock);
    if (done()) {
      return;
    }
    queue.changed.wait(lock);
    if (done()) {
      return;
    }
    releaserWait.goesOn();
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

// Under the lock: nothing queued, no consumer thread, nothing to release
// (on the releaser itself, a static destructor that calls exit(), what the
// releaser has still to do is not waited for).
bool isIdle(const TaskQueue& queue) noexcept {
  return queue.tasks.empty() && queue.liveThreads == 0 &&
         (t_role.releaser || (!queue.releaserRunning && queue.releases.empty()));
}

// Drains at exit: waits until nothing is queued, every consumer thread has
// ended and the releaser has nothing left; work handed over meanwhile runs as part of it. On the queue's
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
  g_exitDrainBegun.store(true, std::memory_order_relaxed);
  try {
    std::unique_lock<std::mutex> lock(queue->mutex);
    if (t_role.consumer && t_role.inWorker) {
      return;
    }
    waitUntil(
        *queue, lock, [queue] { return isIdle(*queue); }, "exit");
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

// Drains until the queue is idle and closes it under its lock, so that no
// hand-over slips in between the last drain and the closing.
void drainAndClose() noexcept {
  TaskQueue* const queue = g_taskQueue.load(std::memory_order_acquire);
#if defined(_WIN32) && !defined(ORVVL_STATIC)
  if (queue != nullptr && detail::processIsExiting()) {
    // The other threads are gone, maybe inside the lock: read without it.
    g_taskQueueClosed.store(true);
    detail::reportDroppedAtExit(queue->handedOver - queue->finished);
    return;
  }
#endif
  for (int round = 0; queue != nullptr && round < 1000; ++round) {
    drainAtExit();
    const CancellationOff noCancel;
    const std::lock_guard<std::mutex> lock(queue->mutex);
    if (isIdle(*queue) || (t_role.consumer && t_role.inWorker)) {
      break;
    }
  }
  if (queue != nullptr) {
    const std::lock_guard<std::mutex> lock(queue->mutex);
    g_taskQueueClosed.store(true);
  } else {
    g_taskQueueClosed.store(true);
  }
}

// The last drain, when this library's static objects are destroyed at exit
// (it is resident once the queue was used): it runs what static destructors
// handed over, then closes the queue.
struct FinalDrain {
  FinalDrain() = default;
  ~FinalDrain() { drainAndClose(); }
  FinalDrain(const FinalDrain&) = delete;
  FinalDrain& operator=(const FinalDrain&) = delete;
} g_finalDrain;

// The virtual table of VLSimpleThreadWorker itself (not of a subclass): its
// callable's code is pinned beside its virtual functions. Written once, before
// the queue is published.
const void* g_simpleWorkerTable = nullptr;

// Serializes making the queue; the fork handlers hold it across fork(), so
// a child never meets the queue half made. Constant-initialized: usable at
// load, before any constructor of this library has run.
std::mutex g_makeMutex;

#if !defined(_WIN32)
// The queue's lock before the pin table's: a module's static destructors on
// the releaser hand over (the pin table's lock) while the handler waits for
// that release to end.
void prepareFork() noexcept {
  g_makeMutex.lock();
  if (TaskQueue* const queue = g_taskQueue.load()) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    // A child must not meet a module half unloaded. Bounded: a release whose
    // static destructors wait for the forking thread would never end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queue->releasing) {
      const Waiting waiting(*queue);
      if (queue->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        break;
      }
    }
    static_cast<void>(lock.release());  // held across fork()
  }
  detail::lockModulePins();
}

void parentAfterFork() noexcept {
  detail::unlockModulePins();
  if (TaskQueue* const queue = g_taskQueue.load()) {
    queue->mutex.unlock();
  }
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
  // No releaser in the child: the modules the parent had still to release stay.
  detail::abandonReleases(queue.releases);
  queue.releaserRunning = false;
  queue.releasing = false;
  queue.releaserWait = nullptr;  // on the parent's releaser, which the child has not
  // The parent's waiters never wake in the child: a fresh condition.
  new (&queue.changed) std::condition_variable;
  const bool mainChecked = t_role.mainChecked;
  t_role = ThreadRole();
  t_role.mainChecked = mainChecked;
}

void childAfterFork() noexcept {
  detail::unlockModulePins();
  if (TaskQueue* const queue = g_taskQueue.load()) {
    resetQueueInChild(*queue);
    queue->mutex.unlock();
  }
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
        {
          const VLSimpleThreadWorker probe{std::function<void()>()};
          g_simpleWorkerTable = *reinterpret_cast<const void* const*>(&probe);
        }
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

// Gives back the pins of a hand-over that failed; no module is unloaded
// before the releaser would have done it.
void dropPins(detail::ModulePins& pins) noexcept {
  detail::ReleaseList closing;
  detail::releaseModulePins(pins, closing);
  if (!closing.empty()) {
    TaskQueue& queue = *g_taskQueue.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(queue.mutex);
    detail::appendReleases(queue.releases, closing);
    ensureReleaser(queue, lock);
  }
}

// The pins of a hand-over: the modules of the code the queue will call (the
// worker's own virtual functions, a callable's), then the caller's module.
detail::ModulePins pinsOfHandOver(const VLIThreadWorker* object, const void* caller, const void* code0,
                                  const void* code1) noexcept {
  const void* const table = *reinterpret_cast<const void* const*>(object);
  detail::ModulePins pins;
  // The program and this library are never unloaded: a virtual table and a
  // caller found in them once need no pin ever again.
  UnpinnedCode& unpinned = t_unpinnedCode;
  if (table != unpinned.table || caller != unpinned.caller || code0 != nullptr || code1 != nullptr) {
    const bool simple = table == g_simpleWorkerTable;
    const void* callable[2] = {nullptr, nullptr};
    if (simple) {
      detail::simpleWorkerCode(*static_cast<const VLSimpleThreadWorker*>(object), callable);
    }
    const void* const code[] = {detail::virtualFunction(object, detail::kFirstFunctionSlot),
                                detail::virtualFunction(object, detail::kDeletingDestructorSlot),
                                callable[0],
                                callable[1],
                                code0,
                                code1};
    detail::pinCode(pins, code, sizeof code / sizeof code[0], caller);
    if (!simple && code0 == nullptr && code1 == nullptr && pins.empty() && detail::neverPinned(code[0]) &&
        detail::neverPinned(code[1]) && detail::neverPinned(caller)) {
      unpinned.table = table;
      unpinned.caller = caller;
    }
  }
  return pins;
}

}  // namespace

void detail::handOver(std::unique_ptr<VLIThreadWorker>&& worker, const void* caller, const void* code0,
                      const void* code1, Group* group) {
  if (!worker) {
    throw std::invalid_argument("executeTaskLater: the worker must not be empty");
  }
  throwIfClosed();
  TaskQueue& queue = taskQueue();
  ThreadRole& role = t_role;
  const detail::Membership inherited = detail::currentMembership();
  if (group == nullptr) {
    group = inherited.group;
  }
  if (!role.mainChecked) {
    armExitSentinel();
  }
  std::uint32_t generation = 0;
  if (inherited.fromWorker && g_exitDrainBegun.load(std::memory_order_relaxed)) {
    generation = inherited.generation + 1;
    if (generation > kExitFollowUpGenerations) {
      if (role.deleting && !inherited.carried) {
        // From a worker's destructor an exception would end the process
        // (std::terminate): the chain ends here instead, plainly.
        keepWorker(worker);
        report("Error --> executeTaskLater: ",
               "the process is exiting and this chain of follow-ups is too long; the work handed over from a "
               "destructor is neither run nor deleted");
        return;
      }
      throw std::logic_error("executeTaskLater: the process is exiting and this chain of follow-ups is too long");
    }
  }
  // Then the running worker's pins, which its hand-overs keep too.
  detail::ModulePins pins = pinsOfHandOver(worker.get(), caller, code0, code1);
  if (inherited.pins != nullptr) {
    detail::sharePins(pins, *inherited.pins);
  }
  std::unique_ptr<EntryExtra> extra;
  if (group != nullptr || generation != 0 || !pins.empty()) {
    try {
      extra = std::make_unique<EntryExtra>();
    } catch (...) {
      dropPins(pins);
      throw;
    }
    extra->pins = pins;
    extra->generation = generation;
  }
  std::unique_lock<std::mutex> lock(queue.mutex);
  Entry* slot = nullptr;
  try {
    throwIfClosed();
    slot = &queue.tasks.emplaceBack();  // may throw; the worker is then still the caller's
  } catch (...) {
    lock.unlock();
    if (extra != nullptr) {
      dropPins(extra->pins);
    }
    throw;
  }
  Entry& entry = *slot;
  entry.worker = std::move(worker);
  if (group != nullptr) {
    ++pendingOf(queue, *group);
    extra->group = detail::share(group);
  }
  if (extra != nullptr && extra->pins.codeUnloading && queue.releasing) {
    extra->closeOfItsCode = queue.closes;
  }
  entry.extra = std::move(extra);
  ++queue.handedOver;
  if (queue.consumer == Consumer::Running) {
    return;
  }
  ensureConsumer(queue, lock);
}

detail::Membership detail::currentMembership() noexcept {
  const ThreadRole& role = t_role;
  if (role.loop.carried) {
    return role.loop;
  }
  return role.inWorker ? Membership{role.group, role.pins, role.generation, true, false} : Membership{};
}

detail::Membership detail::exchangeLoopMembership(Membership membership) noexcept {
  ThreadRole& role = t_role;
  const Membership previous = role.loop;
  role.loop = membership;
  return previous;
}

void executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker) {
  detail::handOver(std::move(worker), __builtin_return_address(0), nullptr, nullptr, nullptr);
}

void waitForQueuedTasks() {
  TaskQueue* const queue = g_taskQueue.load(std::memory_order_acquire);
  if (queue == nullptr || g_taskQueueClosed.load(std::memory_order_relaxed) || processExiting()) {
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
  if (processExiting()) {
    return;  // Windows, at detach: no lock or heap is safe to touch; the record stays
  }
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
  detail::handOver(std::move(worker), __builtin_return_address(0), nullptr, nullptr, m_record);
}

void VLTaskGroup::wait() {
  TaskQueue* const queue = g_taskQueue.load(std::memory_order_acquire);
  if (queue == nullptr || g_taskQueueClosed.load(std::memory_order_relaxed) || processExiting()) {
    return;
  }
  std::unique_lock<std::mutex> lock(queue->mutex);
  Group& group = *m_record;
  waitUntil(
      *queue, lock, [queue, &group] { return pendingOf(*queue, group) == 0; }, "VLTaskGroup::wait");
}

}  // namespace Orvane::Vistrel::Utility::Threading
