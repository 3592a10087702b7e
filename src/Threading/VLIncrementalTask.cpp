#include <Utility/Threading/VLIncrementalTask.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace Orvane::Vistrel::Utility::Threading {

namespace {

// 1 in the process that loaded the library, one more in each fork() child
// (and grandchild). A task's lock held under an earlier generation is held
// by a thread that the calling process does not have.
std::atomic<std::uint64_t> g_forkGeneration{1};

#if !defined(_WIN32)
void countForkChild() noexcept { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// The handler goes with this library when it is unloaded (glibc ties it to
// the module).
struct CountForkChildren {
  CountForkChildren() noexcept { static_cast<void>(pthread_atfork(nullptr, nullptr, &countForkChild)); }
} const g_countForkChildren;
#endif

std::uint64_t forkGeneration() noexcept { return g_forkGeneration.load(std::memory_order_relaxed); }

// Status and progress packed into one word, so that a poll reads both from
// the same moment.
std::uint64_t pack(VLIncrementalTask::Status status, int progress) noexcept {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(status)) << 32U) | static_cast<std::uint32_t>(progress);
}

}  // namespace

struct VLIncrementalTask::State {
  // VLMutex grants the lock in no order, and a run loop that takes it again
  // at once would keep a waiting cancel(), getStatus() or getProgress() out
  // for a long time. Those callers count themselves in `arrivals` before they
  // lock and in `admitted` once they hold the lock; before each lock the loop
  // waits until as many callers have been admitted as had arrived by then.
  // Later arrivals do not extend the wait, so a caller polling in a tight
  // loop cannot starve the loop in turn.
  std::atomic<std::uint64_t> arrivals{0};
  std::atomic<std::uint64_t> admitted{0};
  // The fork generation the two counts belong to: callers counted in a
  // parent never arrive in the child.
  std::atomic<std::uint64_t> countsGeneration{1};

  // The fork generation of the operation that holds the task's lock, 0 while
  // the lock is free. Set just after locking and cleared just before
  // unlocking; read only by the holder itself (setStatus() in a hook).
  std::atomic<std::uint64_t> holderGeneration{0};

  // The operations inside the task, from before they try its lock until
  // after they have released it, waiting ones included: the fork generation
  // they belong to (its low 32 bits) and their count, with two flags. A
  // fork() child whose first operation finds a count of its parent's threads
  // there knows that the lock may be held by a thread it does not have; a
  // flag on the lock alone would miss a fork() between locking and marking.
  // That first operation tries the lock while the others wait (kSwitching):
  // if it is held, nothing of the child can hold it, and the task is frozen
  // (kFrozen) until the holder, the thread that called fork() from a hook,
  // releases it, or for good.
  static constexpr std::uint64_t kFrozen = std::uint64_t{1} << 31U;
  static constexpr std::uint64_t kSwitching = std::uint64_t{1} << 30U;
  static constexpr std::uint64_t kCount = kSwitching - 1;
  std::atomic<std::uint64_t> inside{spanWord(forkGeneration())};

  static std::uint64_t spanWord(std::uint64_t generation) noexcept { return generation << 32U; }
  static bool sameGeneration(std::uint64_t word, std::uint64_t generation) noexcept {
    return (word >> 32U) == (generation & 0xFFFFFFFFU);
  }

  // Takes the task's lock for an operation of `generation`; false, counting
  // nothing, when the task is frozen. Passes std::system_error from the lock.
  bool enter(VLMutex& mutex, std::uint64_t generation) {
    std::uint64_t current = inside.load();
    for (;;) {
      if (!sameGeneration(current, generation)) {
        if (inside.compare_exchange_weak(current, spanWord(generation) | kSwitching)) {
          return enterFirstInChild(mutex, generation, (current & (kCount | kFrozen | kSwitching)) != 0);
        }
      } else if ((current & kSwitching) != 0) {
        std::this_thread::yield();
        current = inside.load();
      } else if (inside.compare_exchange_weak(current, current + 1)) {
        break;
      }
    }
    try {
      if (mutex.tryLock()) {
        return true;
      }
      if ((inside.load() & kFrozen) != 0) {
        leave(generation);
        return false;
      }
      mutex.lock();
      return true;
    } catch (...) {
      leave(generation);
      throw;
    }
  }

  bool enterFirstInChild(VLMutex& mutex, std::uint64_t generation, bool parentInside) {
    bool locked = false;
    try {
      locked = mutex.tryLock();
    } catch (...) {
      inside.store(spanWord(generation));
      throw;
    }
    if (!locked && parentInside) {
      inside.store(spanWord(generation) | kFrozen);
      return false;
    }
    inside.store(spanWord(generation) + 1);
    if (!locked) {
      try {
        mutex.lock();
      } catch (...) {
        leave(generation);
        throw;
      }
    }
    return true;
  }

  // Before unlocking: the thread that called fork() from a hook releases
  // the lock its child had found held.
  void release(std::uint64_t generation) noexcept {
    if (!sameGeneration(inside.load(), generation)) {
      inside.fetch_and(~kFrozen);
    }
  }

  // After unlocking, or when the lock was not taken.
  void leave(std::uint64_t generation) noexcept {
    std::uint64_t current = inside.load();
    while (sameGeneration(current, generation) && (current & kCount) != 0 &&
           !inside.compare_exchange_weak(current, current - 1)) {
    }
  }

  // pack(status, progress) as last published; written with the lock held
  // (or by setStatus() outside the hooks), read by the peek functions.
  std::atomic<std::uint64_t> published{pack(Running, 0)};

  void giveWay() {
    const std::uint64_t generation = forkGeneration();
    if (countsGeneration.load(std::memory_order_relaxed) != generation) {
      forgetCallersOfTheParent(generation);
    }
    const std::uint64_t arrived = arrivals.load();
    while (admitted.load() < arrived) {
      std::this_thread::yield();
    }
  }

  // Admits every caller counted so far. Raising `admitted` only makes the
  // run loop wait less, so racing callers can do no harm.
  void forgetCallersOfTheParent(std::uint64_t generation) {
    const std::uint64_t arrived = arrivals.load();
    std::uint64_t current = admitted.load();
    while (current < arrived && !admitted.compare_exchange_weak(current, arrived)) {
    }
    countsGeneration.store(generation, std::memory_order_relaxed);
  }

  class Holding;
};

namespace {

// Counts the calling operation as waiting for the task's lock until admit(),
// or until it leaves, also when locking throws.
class WaitingCaller {
 public:
  WaitingCaller(std::atomic<std::uint64_t>& arrivals, std::atomic<std::uint64_t>& admitted) : m_admitted(&admitted) {
    arrivals.fetch_add(1);
  }
  ~WaitingCaller() { admit(); }

  WaitingCaller(const WaitingCaller&) = delete;
  WaitingCaller& operator=(const WaitingCaller&) = delete;

  void admit() {
    if (m_admitted != nullptr) {
      m_admitted->fetch_add(1);
      m_admitted = nullptr;
    }
  }

 private:
  std::atomic<std::uint64_t>* m_admitted;
};

}  // namespace

// Holds the task's lock for one operation, unless the task is frozen in a
// fork() child. On release, whichever way the operation ends, it publishes
// status and progress and then unlocks.
class VLIncrementalTask::State::Holding {
 public:
  explicit Holding(VLIncrementalTask& task) : m_task(task), m_generation(forkGeneration()) {
    State& state = *task.m_state;
    if (!state.enter(task.m_mutex, m_generation)) {
      return;
    }
    state.holderGeneration.store(m_generation, std::memory_order_relaxed);
    m_holds = true;
  }

  ~Holding() {
    if (m_holds) {
      State& state = *m_task.m_state;
      state.published.store(pack(m_task.m_status, m_task.m_progress), std::memory_order_release);
      state.holderGeneration.store(0, std::memory_order_relaxed);
      state.release(m_generation);
      m_task.m_mutex.unlock();
      state.leave(m_generation);
    }
  }

  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

  // False when the task is frozen: the operation does nothing.
  bool holds() const noexcept { return m_holds; }

 private:
  VLIncrementalTask& m_task;
  std::uint64_t m_generation;
  bool m_holds = false;
};

VLIncrementalTask::VLIncrementalTask() : m_state(new State) {}

VLIncrementalTask::~VLIncrementalTask() { delete m_state; }

VLIncrementalTask::Status VLIncrementalTask::runIncrement() {
  const State::Holding holding(*this);
  if (!holding.holds()) {
    return peekStatus();
  }
  if (m_status == Running) {
    if (!m_timer.isRunning()) {
      m_timer.start();
    }
    incrementWork();
    updateProgress();
  }
  return m_status;
}

void VLIncrementalTask::runToCompletion() {
  for (;;) {
    m_state->giveWay();
    Status status;
    {
      // getStatus() without counting this loop as a waiting caller.
      const State::Holding holding(*this);
      if (!holding.holds()) {
        return;
      }
      status = m_status;
    }
    if (status != Running) {
      return;
    }
    m_state->giveWay();
    runIncrement();
  }
}

void VLIncrementalTask::cancel() {
  WaitingCaller waiting(m_state->arrivals, m_state->admitted);
  const State::Holding holding(*this);
  waiting.admit();
  if (!holding.holds()) {
    return;
  }
  cancelWork();
  if (m_status != Failed) {
    setStatus(Cancelled);
  }
}

VLIncrementalTask::Status VLIncrementalTask::getStatus() {
  WaitingCaller waiting(m_state->arrivals, m_state->admitted);
  const State::Holding holding(*this);
  waiting.admit();
  return holding.holds() ? m_status : peekStatus();
}

int VLIncrementalTask::getProgress() {
  WaitingCaller waiting(m_state->arrivals, m_state->admitted);
  const State::Holding holding(*this);
  waiting.admit();
  return holding.holds() ? m_progress : peekProgress();
}

double VLIncrementalTask::getRuntime() { return m_timer.getElapsedTimeInMilliSec(); }

VLIncrementalTask::Status VLIncrementalTask::peekStatus() const noexcept {
  return static_cast<Status>(static_cast<std::int32_t>(m_state->published.load(std::memory_order_acquire) >> 32U));
}

int VLIncrementalTask::peekProgress() const noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(m_state->published.load(std::memory_order_acquire)));
}

void VLIncrementalTask::completeWork() {}

void VLIncrementalTask::cancelWork() {}

void VLIncrementalTask::setStatus(Status status) {
  m_status = status;
  if (status != Running && m_timer.isRunning()) {
    m_timer.stop();
  }
  // Outside the hooks nobody holds the lock and no Holding will publish this.
  if (m_state->holderGeneration.load(std::memory_order_relaxed) == 0) {
    m_state->published.store(pack(m_status, m_progress), std::memory_order_release);
  }
}

void VLIncrementalTask::updateProgress() {
  m_progress = computeProgress();
  // The status as the hooks left it: one that set Completed or Failed itself
  // is not completed again.
  if (m_status != Completed && m_status != Failed && m_progress >= 100) {
    complete();
  }
}

void VLIncrementalTask::complete() {
  completeWork();
  if (m_status != Failed) {
    setStatus(Completed);
  }
}

std::string toString(VLIncrementalTask::Status status) {
  switch (status) {
    case VLIncrementalTask::Running:
      return "Running";
    case VLIncrementalTask::Cancelled:
      return "Cancelled";
    case VLIncrementalTask::Failed:
      return "Failed";
    case VLIncrementalTask::Completed:
      return "Completed";
  }
  return "Status(" + std::to_string(static_cast<std::int32_t>(status)) + ")";
}

std::ostream& operator<<(std::ostream& out, VLIncrementalTask::Status status) { return out << toString(status); }

VLIncrementalTaskThreadWorker::VLIncrementalTaskThreadWorker(VLIncrementalTask& task) : m_task(task) {}

VLIncrementalTaskThreadWorker::~VLIncrementalTaskThreadWorker() = default;

void VLIncrementalTaskThreadWorker::start() { m_task.runToCompletion(); }

void VLIncrementalTaskThreadWorker::stop() { m_task.cancel(); }

}  // namespace Orvane::Vistrel::Utility::Threading
