#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <DevTools/VLLog.h>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Orvane::Vistrel::Utility::Threading {

namespace {

void reportWorkerException(const char* what) noexcept {
  try {
    std::string text = "Error --> executeTaskLater: a queued worker's start() ended with an exception: ";
    text += what;
    Log::VLLog::getLogFile()->addMessage(Common::VLString(text.c_str()), true);
  } catch (...) {
    // Out of memory while reporting: the worker is dropped all the same.
  }
}

// The process-wide queue; its start() is the consumer loop of the background
// thread. The consumer's state is kept beside the workers under the same
// mutex, so that the consumer's finding the queue empty and its change to "no
// consumer" are one step for executeTaskLater: a worker appended before the
// finding is taken by that consumer, one appended after it sees no consumer
// and starts a new one.
class TaskQueue : public VLIThreadWorker {
 public:
  // Appends the worker; true if a running consumer will take it. Failure:
  // std::bad_alloc leaves the worker with the caller.
  bool append(std::unique_ptr<VLIThreadWorker>&& worker) {
    std::lock_guard<VLMutex> lock(mutex);
    tasks.push_back(std::move(worker));
    return consumerRunning;
  }

  // True if no consumer runs and work is queued; the caller then counts as
  // the consumer's starter and must launch one or call launchFailed().
  bool claimConsumer() {
    std::lock_guard<VLMutex> lock(mutex);
    if (consumerRunning || tasks.empty()) {
      return false;
    }
    consumerRunning = true;
    return true;
  }

  void launchFailed() {
    std::lock_guard<VLMutex> lock(mutex);
    consumerRunning = false;
  }

  void start() override {
    for (;;) {
      std::unique_ptr<VLIThreadWorker> worker;
      {
        std::lock_guard<VLMutex> lock(mutex);
        if (tasks.empty()) {
          consumerRunning = false;
          return;
        }
        worker = std::move(tasks.front());
        tasks.pop_front();
      }
      // The mutex is free while the worker runs, so the worker may hand over
      // further workers. Its exception ends neither the loop nor the thread.
      try {
        worker->start();
      } catch (const std::exception& error) {
        reportWorkerException(error.what());
      } catch (...) {
        reportWorkerException("an exception of unknown type");
      }
      worker.reset();
    }
  }

  // A consumer cannot be told to give up; it ends when the queue is empty.
  void stop() override {}

 private:
  std::deque<std::unique_ptr<VLIThreadWorker>> tasks;  // guarded by mutex; oldest first
  VLMutex mutex;
  bool consumerRunning = false;  // guarded by mutex
};

// Joins the consumer's thread before deleting its VLThread. A consumer that is
// still running is waited for (that is the drain at unload); one that has
// already found the queue empty may still be executing its last instructions
// inside this library, which must not be unmapped under it.
struct JoiningDelete {
  // Not constexpr on purpose: g_taskQueueThread is then initialized
  // dynamically after g_taskQueue, and so destroyed before it.
  JoiningDelete() noexcept {}

  void operator()(VLThread* thread) const noexcept {
    try {
      thread->join();
    } catch (const std::system_error&) {
      // Called on the consumer's own thread (the process exits from a
      // worker): joining would deadlock, and the VLThread does not wait.
    }
    delete thread;
  }
};

// Constructed at load in this order and destroyed at unload in the reverse
// order: the holder first, which waits for a running consumer to drain the
// queue; then the queue, which deletes unrun workers (only those left behind
// by a failed launch); then the holder's lock.
VLMutex g_taskQueueThreadMutex;
TaskQueue g_taskQueue;
std::unique_ptr<VLThread, JoiningDelete> g_taskQueueThread;  // guarded by g_taskQueueThreadMutex

}  // namespace

void executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker) {
  if (!worker) {
    throw std::invalid_argument("executeTaskLater: the worker must not be empty");
  }
  if (g_taskQueue.append(std::move(worker))) {
    return;
  }
  // Lock order: holder lock, then queue lock (taken inside the queue's calls).
  std::lock_guard<VLMutex> holderLock(g_taskQueueThreadMutex);
  if (!g_taskQueue.claimConsumer()) {
    // A consumer runs, or one took the worker and has found the queue empty since.
    return;
  }
  try {
    // The previous consumer has found the queue empty: this waits at most
    // for the end of its thread. Every consumer gets a new VLThread.
    g_taskQueueThread.reset();
    g_taskQueueThread.reset(new VLThread(&g_taskQueue));
    g_taskQueueThread->start();
  } catch (...) {
    // The worker stays queued; the next hand-over finds no consumer and
    // starts one. A VLThread whose launch failed has its running flag cleared.
    g_taskQueueThread.reset();
    g_taskQueue.launchFailed();
    throw;
  }
}

}  // namespace Orvane::Vistrel::Utility::Threading
