// README example: an incremental task on a thread of its own, then work
// handed to the background queue.
// [readme]
#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <cstdio>
#include <memory>

namespace Threading = Orvane::Vistrel::Utility::Threading;

// Sums 1..n, a thousand numbers per increment.
class SumTask : public Threading::VLIncrementalTask {
 public:
  explicit SumTask(long long n) : m_n(n) {}
  void incrementWork() override {
    for (int i = 0; i < 1000 && m_next <= m_n; ++i) {
      m_sum += m_next++;
    }
  }
  int computeProgress() override { return static_cast<int>(100 * (m_next - 1) / m_n); }  // 100 ends the task
  long long sum() const { return m_sum; }

 private:
  long long m_n;
  long long m_next = 1;
  long long m_sum = 0;
};

int main() {
  SumTask task(1'000'000);
  Threading::VLIncrementalTaskThreadWorker worker(task);  // refers to the task, does not own it
  Threading::VLThread thread(&worker);                    // refers to the worker, does not own it
  thread.start();  // thread.stop() would cancel the task after the increment in progress
  thread.join();
  const bool completed = task.getStatus() == Threading::VLIncrementalTask::Completed;
  std::printf("%s at %d %%: sum %lld\n", completed ? "completed" : "stopped", task.getProgress(), task.sum());

  // The queue owns what it is given and runs it later on its own thread, one
  // worker at a time. Waiting for it before main returns is the orderly
  // shutdown on every platform (on Windows, exit does not run queued work).
  Threading::executeTaskLater(std::make_unique<Threading::VLSimpleThreadWorker>([] { std::puts("ran later"); }));
  Threading::waitForQueuedTasks();
}
// [readme end]
