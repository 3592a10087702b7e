#include <Utility/Threading/VLIncrementalTask.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Orvane::Vistrel::Utility::Threading {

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

  void giveWay() const {
    const std::uint64_t arrived = arrivals.load();
    while (admitted.load() < arrived) {
      std::this_thread::yield();
    }
  }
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

VLIncrementalTask::VLIncrementalTask() : m_state(new State) {}

VLIncrementalTask::~VLIncrementalTask() { delete m_state; }

VLIncrementalTask::Status VLIncrementalTask::runIncrement() {
  std::lock_guard<VLMutex> lock(m_mutex);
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
      std::lock_guard<VLMutex> lock(m_mutex);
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
  std::lock_guard<VLMutex> lock(m_mutex);
  waiting.admit();
  cancelWork();
  if (m_status != Failed) {
    setStatus(Cancelled);
  }
}

VLIncrementalTask::Status VLIncrementalTask::getStatus() {
  WaitingCaller waiting(m_state->arrivals, m_state->admitted);
  std::lock_guard<VLMutex> lock(m_mutex);
  waiting.admit();
  return m_status;
}

int VLIncrementalTask::getProgress() {
  WaitingCaller waiting(m_state->arrivals, m_state->admitted);
  std::lock_guard<VLMutex> lock(m_mutex);
  waiting.admit();
  return m_progress;
}

double VLIncrementalTask::getRuntime() { return m_timer.getElapsedTimeInMilliSec(); }

void VLIncrementalTask::completeWork() {}

void VLIncrementalTask::cancelWork() {}

void VLIncrementalTask::setStatus(Status status) {
  m_status = status;
  if (status != Running && m_timer.isRunning()) {
    m_timer.stop();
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

VLIncrementalTaskThreadWorker::VLIncrementalTaskThreadWorker(VLIncrementalTask& task) : m_task(task) {}

VLIncrementalTaskThreadWorker::~VLIncrementalTaskThreadWorker() = default;

void VLIncrementalTaskThreadWorker::start() { m_task.runToCompletion(); }

void VLIncrementalTaskThreadWorker::stop() { m_task.cancel(); }

}  // namespace Orvane::Vistrel::Utility::Threading
