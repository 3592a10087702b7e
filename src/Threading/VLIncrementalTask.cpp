#include <Utility/Threading/VLIncrementalTask.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace Orvane::Vistrel::Utility::Threading {

struct VLIncrementalTask::State {
  // Number of cancel() calls waiting for the lock. VLMutex grants the lock in
  // no order, so a run loop that takes it again at once could keep a waiting
  // cancel() out for a long time; the loop yields while this is not zero.
  std::atomic<int> waitingCancellers{0};
};

namespace {

// Counts the calling cancel() as waiting until it holds the lock, also when
// locking throws.
class WaitingCanceller {
 public:
  explicit WaitingCanceller(std::atomic<int>& count) : m_count(&count) { m_count->fetch_add(1); }
  ~WaitingCanceller() { release(); }

  WaitingCanceller(const WaitingCanceller&) = delete;
  WaitingCanceller& operator=(const WaitingCanceller&) = delete;

  void release() {
    if (m_count != nullptr) {
      m_count->fetch_sub(1);
      m_count = nullptr;
    }
  }

 private:
  std::atomic<int>* m_count;
};

void giveWayToCancellers(const std::atomic<int>& waitingCancellers) {
  while (waitingCancellers.load() != 0) {
    std::this_thread::yield();
  }
}

}  // namespace

VLIncrementalTask::VLIncrementalTask() : m_status(Running), m_progress(0), m_state(new State) {}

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
  const std::atomic<int>& waitingCancellers = m_state->waitingCancellers;
  for (;;) {
    giveWayToCancellers(waitingCancellers);
    if (getStatus() != Running) {
      return;
    }
    giveWayToCancellers(waitingCancellers);
    runIncrement();
  }
}

void VLIncrementalTask::cancel() {
  WaitingCanceller waiting(m_state->waitingCancellers);
  std::lock_guard<VLMutex> lock(m_mutex);
  waiting.release();
  cancelWork();
  if (m_status != Failed) {
    setStatus(Cancelled);
  }
}

VLIncrementalTask::Status VLIncrementalTask::getStatus() {
  std::lock_guard<VLMutex> lock(m_mutex);
  return m_status;
}

int VLIncrementalTask::getProgress() {
  std::lock_guard<VLMutex> lock(m_mutex);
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
