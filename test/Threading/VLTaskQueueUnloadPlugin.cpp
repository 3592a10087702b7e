// A plug-in that is the only user of OrvVlUtility in the unload tests: it
// hands slow workers to the background queue, may drain it in its shutdown,
// and is then closed again (dlclose, or FreeLibrary on Windows).
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#if defined(_WIN32)
#define ORVVL_PLUGIN_ENTRY extern "C" __declspec(dllexport)
#else
#define ORVVL_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))
#endif

using Orvane::Vistrel::Utility::Threading::executeTaskLater;
using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;

// Hands `count` workers to the queue. The first waits until mayStart() is
// true (at most 20 s); each then sleeps a little and calls ran(index).
ORVVL_PLUGIN_ENTRY void handOverWorkers(int count, bool (*mayStart)(), void (*ran)(int)) {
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

// The plug-in's orderly shutdown as a static object: its destructor waits for
// the group's work (at FreeLibrary, or at process exit on Windows).
Orvane::Vistrel::Utility::Threading::VLTaskGroup g_group;

// As handOverWorkers(), through the plug-in's static group.
ORVVL_PLUGIN_ENTRY void handOverGroupedWorkers(int count, bool (*mayStart)(), void (*ran)(int)) {
  for (int index = 0; index < count; ++index) {
    g_group.executeTaskLater(std::make_unique<VLSimpleThreadWorker>([index, mayStart, ran] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (index == 0 && !mayStart() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ran(index);
    }));
  }
}

// Hands `count` calls to the queue, moved out of `calls`. Their code is the
// host's, so they may run after the plug-in has been freed.
ORVVL_PLUGIN_ENTRY void handOverCalls(std::function<void()>* calls, int count) {
  for (int index = 0; index < count; ++index) {
    executeTaskLater(std::make_unique<VLSimpleThreadWorker>(std::move(calls[index])));
  }
}

// The plug-in's orderly shutdown: its queued workers run code of the plug-in,
// so they must have run before the plug-in is closed.
ORVVL_PLUGIN_ENTRY void shutdownPlugin() { Orvane::Vistrel::Utility::Threading::waitForQueuedTasks(); }
