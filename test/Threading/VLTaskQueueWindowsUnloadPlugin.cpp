// A plug-in that is the only user of OrvVlUtility in the Windows unload test:
// it hands slow workers to the background queue, drains it in its shutdown,
// and is then freed with FreeLibrary.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Hands `count` workers to the queue. The first waits until mayStart() is
// true (at most 20 s); each then sleeps a little and calls ran(index).
extern "C" __declspec(dllexport) void handOverWorkers(int count, bool (*mayStart)(), void (*ran)(int)) {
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

// Hands `count` calls to the queue, moved out of `calls`. Their code is the
// host's, so they may run after the plug-in has been freed.
extern "C" __declspec(dllexport) void handOverCalls(std::function<void()>* calls, int count) {
  using Orvane::Vistrel::Utility::Threading::executeTaskLater;
  using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;
  for (int index = 0; index < count; ++index) {
    executeTaskLater(std::make_unique<VLSimpleThreadWorker>(std::move(calls[index])));
  }
}

// The plug-in's orderly shutdown: its queued workers run code of the plug-in,
// so they must have run before the plug-in is freed.
extern "C" __declspec(dllexport) void shutdownPlugin() { Orvane::Vistrel::Utility::Threading::waitForQueuedTasks(); }
