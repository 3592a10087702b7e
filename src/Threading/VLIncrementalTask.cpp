#include <Utility/Threading/VLIncrementalTask.h>

#include "Threading/detail/TaskOperationWord.h"
#include "Threading/detail/TaskPublication.h"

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

struct ThreadYield {
  void operator()() const noexcept { std::this_thread::yield(); }
};

using OperationWord = detail::TaskOperationWord<std::atomic, VLMutex, ThreadYield>;
using Publication = detail::TaskPublication<std::atomic>;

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

  // Which operations are inside the task, and of which fork generation.
  OperationWord inside{forkGeneration()};
  // Status and progress as last published, for the peek functions.
  Publication published;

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
    if (!state.inside.enter(task.m_mutex, m_generation)) {
      return;
    }
    state.published.hold(m_generation);
    m_holds = true;
  }

  ~Holding() {
    if (m_holds) {
      State& state = *m_task.m_state;
      state.published.publishOnRelease(m_task.m_status, m_task.m_progress);
      state.inside.release(m_generation, forkGeneration());
      m_task.m_mutex.unlock();
      state.inside.leave(m_generation);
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
  return static_cast<Status>(Publication::statusOf(m_state->published.peek()));
}

int VLIncrementalTask::peekProgress() const noexcept { return Publication::progressOf(m_state->published.peek()); }

void VLIncrementalTask::completeWork() {}

void VLIncrementalTask::cancelWork() {}

void VLIncrementalTask::setStatus(Status status) {
  m_status = status;
  if (status != Running && m_timer.isRunning()) {
    m_timer.stop();
  }
  m_state->published.publishUnlessHeld(m_status, m_progress);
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
