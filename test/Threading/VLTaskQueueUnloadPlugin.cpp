// A plug-in that is the only user of OrvVlUtility in the unload test: it hands
// slow workers to the background queue and is then closed again.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <chrono>
#include <memory>
#include <thread>

// Hands `count` workers to the queue. The first waits until mayStart() is
// true (at most 20 s); each then sleeps a little and calls ran(index).
extern "C" __attribute__((visibility("default"))) void handOverWorkers(int count, bool (*mayStart)(),
                                                                       void (*ran)(int)) {
  using Orvane::Vistrel::Utility::Threading::executeTaskLater;
  using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;
  for (int index = 0; index < count; ++index) {
    executeTaskLater(std::make_unique<VLSimpleThreadWorker>([index, mayStart, ran] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (index == 0 && !mayStart() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ran(index);
    }));
  }
}
