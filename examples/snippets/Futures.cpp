// README example: a progress poll that never waits, and results through
// futures.
// [readme]
#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>

namespace Threading = Orvane::Vistrel::Utility::Threading;

// One percent per increment.
class Steps : public Threading::VLIncrementalTask {
 public:
  void incrementWork() override { Threading::VLThread::sleep(1); }
  int computeProgress() override { return ++m_done; }

 private:
  int m_done = 0;
};

int main() {
  Steps task;
  Threading::VLIncrementalTaskThreadWorker worker(task);
  Threading::VLThread thread(&worker);
  thread.start();
  // What a user interface's timer does: peek never waits for an increment.
  while (task.peekStatus() == Threading::VLIncrementalTask::Running) {
    Threading::VLThread::sleep(5);
  }
  thread.join();
  std::printf("%s at %d %%\n", toString(task.peekStatus()).c_str(), task.peekProgress());

  // A callable runs on the background queue like any worker; its result or
  // its exception comes back through the future. It may be move-only.
  std::future<int> answer = Threading::executeTaskLater([owned = std::make_unique<int>(42)] { return *owned; });
  std::future<void> failing = Threading::executeTaskLater([] { throw std::runtime_error("disk full"); });
  std::printf("answer %d\n", answer.get());
  try {
    failing.get();
  } catch (const std::runtime_error& error) {
    std::printf("failed: %s\n", error.what());
  }
}
// [readme end]
