// A plug-in built with the compiler's defaults (no -fno-gnu-unique) whose
// work is handed over by the host, by a template the host also instantiates,
// or from its own static destructors: each worker reports whether the
// plug-in's statics are still intact when its code runs.
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLParallelWorker.h>
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLThread.h>

#include "VLLifecycleCodeShared.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#define ORVVL_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

using lifecyclecode::Report;
using Orvane::Vistrel::Utility::Memory::delayedDelete;
using Orvane::Vistrel::Utility::Memory::IVLDeleteOperation;
using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLTaskGroup;

std::atomic<Report> g_report{nullptr};
std::atomic<bool (*)()> g_mayRun{nullptr};

void waitUntilMayRun() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_mayRun.load() != nullptr && !g_mayRun.load()() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The plug-in's orderly shutdown; destroyed after the statics below.
VLTaskGroup g_group;

// A cache that the plug-in hands to delayedDelete at unload.
class CacheDeletion : public IVLDeleteOperation {
 public:
  void performDelete() override { g_report.load()("cache deletion", true); }
};

struct Statics {
  std::atomic<bool> alive{true};
  std::atomic<bool> deleteCacheAtUnload{false};
  std::atomic<void (*)()> atUnload{nullptr};
  ~Statics() {
    if (deleteCacheAtUnload.load()) {
      delayedDelete(std::make_unique<CacheDeletion>());
    }
    alive = false;
    if (void (*const hook)() = atUnload.load()) {
      hook();
    }
  }
} g_statics;

void check(const char* what) {
  waitUntilMayRun();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_report.load()(what, g_statics.alive.load());
}

void checkInlineJob() { check("inline job"); }
void checkCallThrough() { check("call-through"); }
void checkFunctionWorker() { check("function worker"); }

// Workers whose VLIThreadWorker is not the primary base: the queue calls
// their start() and destructor through thunks of the plug-in.
class Described {
 public:
  Described() = default;
  Described(const Described&) = default;
  Described& operator=(const Described&) = default;
  virtual ~Described() = default;
  virtual const char* what() const { return "secondary-base worker"; }
};
class SecondaryBaseWorker : public Described, public VLIThreadWorker {
 public:
  void start() override { check(what()); }
  void stop() override {}
};
class VirtualBaseWorker : public virtual VLIThreadWorker {
 public:
  void start() override { check("virtual-base worker"); }
  void stop() override {}
};

}  // namespace

ORVVL_PLUGIN_ENTRY void setReport(Report report, bool (*mayRun)()) {
  g_report = report;
  g_mayRun = mayRun;
}

// A worker around the plug-in's own lambda, for the host to hand over.
ORVVL_PLUGIN_ENTRY VLIThreadWorker* makeLambdaWorker() {
  return new VLSimpleThreadWorker([] { check("lambda worker"); });
}

// A worker around a plain function of the plug-in, for the host to hand over.
ORVVL_PLUGIN_ENTRY VLIThreadWorker* makeFunctionWorker() { return new VLSimpleThreadWorker(&checkFunctionWorker); }

// Workers reached through a thunk, for the host to hand over.
ORVVL_PLUGIN_ENTRY VLIThreadWorker* makeSecondaryBaseWorker() { return new SecondaryBaseWorker; }
ORVVL_PLUGIN_ENTRY VLIThreadWorker* makeVirtualBaseWorker() { return new VirtualBaseWorker; }

// A worker of an inline type that the host names too, for the host to hand over.
ORVVL_PLUGIN_ENTRY VLIThreadWorker* makeInlineJob() { return new lifecyclecode::InlineJob(&checkInlineJob); }

// Work that runs the host's code: a std::function of a plain function.
ORVVL_PLUGIN_ENTRY VLIThreadWorker* makeHostWorker(void (*work)()) { return new VLSimpleThreadWorker(work); }

// A worker of the plug-in's group that calls a service of the host (which
// hands the host's work over from inside it); `loop` calls it from the body
// of a parallel loop instead, `count` times.
ORVVL_PLUGIN_ENTRY void handOverGroupedServiceCall(void (*service)(), unsigned int count, bool loop) {
  g_group.executeTaskLater(std::make_unique<VLSimpleThreadWorker>([service, count, loop] {
    waitUntilMayRun();
    if (loop) {
      Orvane::Vistrel::Utility::Threading::VLParallelWorker::paralell_for(0, count,
                                                                          [service](unsigned int) { service(); });
    } else {
      service();
    }
  }));
}

ORVVL_PLUGIN_ENTRY void shutdownGroup() { g_group.wait(); }

// At unload: hands a cache of the plug-in to delayedDelete if `deleteCache`,
// then marks the statics destroyed and calls `hook`.
ORVVL_PLUGIN_ENTRY void atUnload(void (*hook)(), bool deleteCache) {
  g_statics.atUnload = hook;
  g_statics.deleteCacheAtUnload = deleteCache;
}

ORVVL_PLUGIN_ENTRY bool staticsAlive() { return g_statics.alive.load(); }

ORVVL_PLUGIN_ENTRY lifecyclecode::CallThrough callThroughOfThePlugin() {
  return lifecyclecode::CallThrough{&checkCallThrough};
}

#if defined(ORVVL_CODE_PLUGIN_FUTURES)
// Futures: libstdc++ adds an STB_GNU_UNIQUE symbol, so this build of the
// plug-in uses -fno-gnu-unique.
#include <Utility/Threading/VLTaskQueue.h>

#include <cstdlib>

namespace {

// Asked for through the environment: waits at load, under dlopen's lock, for
// a future of the queue.
std::atomic<int> g_loadResult{0};
struct WaitsAtLoad {
  WaitsAtLoad() {
    if (std::getenv("ORVVL_CODE_WAIT_AT_LOAD") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
      g_loadResult = Orvane::Vistrel::Utility::Threading::executeTaskLater([] { return 7; }).get();
    }
  }
} g_waitsAtLoad;

}  // namespace

ORVVL_PLUGIN_ENTRY int loadResult() { return g_loadResult.load(); }

// The future overload for a callable type that the host instantiates too.
ORVVL_PLUGIN_ENTRY void handOverCallThrough() {
  static_cast<void>(
      Orvane::Vistrel::Utility::Threading::executeTaskLater(lifecyclecode::CallThrough{&checkCallThrough}));
}
#endif
