// A plug-in that is the only user of OrvVlUtility (and so of oneTBB) in the
// unload scenarios: the host loads it with dlopen, calls one entry, and
// closes it again.
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLParallelWorker.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#define ORVVL_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

using Orvane::Vistrel::Utility::Memory::delayedDelete;
using Orvane::Vistrel::Utility::Memory::IVLDeleteOperation;
using Orvane::Vistrel::Utility::Threading::executeTaskLater;
using Orvane::Vistrel::Utility::Threading::VLParallelWorker;
using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;
using Orvane::Vistrel::Utility::Threading::waitForQueuedTasks;

int parallelSum(unsigned int count) {
  std::atomic<int> calls{0};
  VLParallelWorker::paralell_for(0, count, [&calls](unsigned int) { ++calls; });
  return calls.load();
}

// Closes a module when the queue performs it.
class CloseModule : public IVLDeleteOperation {
 public:
  explicit CloseModule(void* module) : m_module(module) {}
  void performDelete() override { dlclose(m_module); }

 private:
  void* m_module;
};

}  // namespace

// Runs one parallel loop here, on the caller's thread; returns its call count.
ORVVL_PLUGIN_ENTRY int runParallelLoop(unsigned int count) { return parallelSum(count); }

// Hands over a worker that waits a little, so that it still runs when the
// host closes the plug-in, then runs a parallel loop and reports its count.
ORVVL_PLUGIN_ENTRY void handOverParallelLoop(unsigned int count, void (*done)(int)) {
  executeTaskLater(std::make_unique<VLSimpleThreadWorker>([count, done] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done(parallelSum(count));
  }));
}

// Hands over a worker that looks a symbol up with dlopen/dlsym.
ORVVL_PLUGIN_ENTRY void handOverDynamicLookup(const char* module, const char* symbol, void (*done)(bool)) {
  executeTaskLater(std::make_unique<VLSimpleThreadWorker>([module, symbol, done] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    void* const handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    const bool found = handle != nullptr && dlsym(handle, symbol) != nullptr;
    if (handle != nullptr) {
      dlclose(handle);
    }
    done(found);
  }));
}

// The plug-in's orderly shutdown: waits for its queued work.
ORVVL_PLUGIN_ENTRY void drainQueue() { waitForQueuedTasks(); }

// Hands over a delayed deletion that closes `module` (the host's handle of
// this plug-in) from the queue's own thread.
ORVVL_PLUGIN_ENTRY void handOverClosingDeletion(void* module) { delayedDelete(std::make_unique<CloseModule>(module)); }
