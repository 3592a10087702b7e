// A plug-in that is the only user of OrvVlUtility (and so of oneTBB) in the
// unload scenarios: the host loads it with dlopen, calls one entry, and
// closes it again.
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLParallelWorker.h>
#include <Utility/Threading/VLTaskGroup.h>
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

// Closes a module when the queue performs it, once mayClose() (at most 20 s).
class CloseModule : public IVLDeleteOperation {
 public:
  CloseModule(void* module, bool (*mayClose)()) : m_module(module), m_mayClose(mayClose) {}
  void performDelete() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_mayClose() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    dlclose(m_module);
  }

 private:
  void* m_module;
  bool (*m_mayClose)();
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

// Hands over a delayed deletion that closes `module` (a handle of this
// plug-in) from the queue's own thread once mayClose().
ORVVL_PLUGIN_ENTRY void handOverClosingDeletion(void* module, bool (*mayClose)()) {
  delayedDelete(std::make_unique<CloseModule>(module, mayClose));
}

// --- Work that keeps the plug-in loaded ----------------------------------

namespace {

using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLTaskGroup;

// The plug-in's share of the queue; destroyed (and so waited for) at unload,
// after the registry, whose destructor uses it.
VLTaskGroup g_group;

// A static object of this load: its destructor marks it gone, so a worker
// that runs after the plug-in's statics were destroyed reports it.
struct Registry {
  std::atomic<bool> alive{true};
  std::atomic<int> name{0};
  std::atomic<bool> waitInDestructor{false};
  ~Registry();
} g_registry;

Registry::~Registry() {
  // The queue's release of this plug-in runs here on the queue's thread:
  // both waits must return (they run what is queued themselves).
  if (waitInDestructor.load()) {
    g_group.wait();
    waitForQueuedTasks();
  }
  alive = false;
}

using Report = void (*)(const char* what, int name, bool alive);

// A worker type of the plug-in: its code and its vtable live here.
class StaticsCheck : public VLIThreadWorker {
 public:
  StaticsCheck(bool (*mayRun)(), Report report, bool followUp)
      : m_mayRun(mayRun), m_report(report), m_followUp(followUp) {}

  void start() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_mayRun != nullptr && !m_mayRun() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (m_followUp) {
      // A plain hand-over from inside the worker: it joins the worker's group.
      executeTaskLater(std::make_unique<StaticsCheck>(nullptr, m_report, false));
    }
    m_report(m_followUp ? "worker" : "follow-up", g_registry.name.load(), g_registry.alive.load());
  }
  void stop() override {}

 private:
  bool (*m_mayRun)();
  Report m_report;
  bool m_followUp;
};

}  // namespace

ORVVL_PLUGIN_ENTRY void setLoadName(int name) { g_registry.name = name; }
ORVVL_PLUGIN_ENTRY int loadName() { return g_registry.name.load(); }
ORVVL_PLUGIN_ENTRY void waitInDestructor() { g_registry.waitInDestructor = true; }

// Hands over a worker that waits until mayRun() (at most 20 s), reports this
// load's name and whether its statics are intact, and hands over a follow-up
// that reports the same. Through the plug-in's group if `grouped`.
ORVVL_PLUGIN_ENTRY void handOverStaticsCheck(bool (*mayRun)(), Report report, bool grouped) {
  auto worker = std::make_unique<StaticsCheck>(mayRun, report, true);
  if (grouped) {
    g_group.executeTaskLater(std::move(worker));
  } else {
    executeTaskLater(std::move(worker));
  }
}

// Hands over work of the host (its code lies outside the plug-in).
ORVVL_PLUGIN_ENTRY void handOverHostWork(void (*work)()) {
  executeTaskLater(std::make_unique<VLSimpleThreadWorker>(work));
}

// The plug-in's orderly shutdown: waits for its own work only.
ORVVL_PLUGIN_ENTRY void shutdownGroup() { g_group.wait(); }
