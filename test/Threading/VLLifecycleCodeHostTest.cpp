// A plug-in host whose plug-ins' work runs code that no caller's return
// address names: work of a plug-in handed over by the host, a worker type the
// host names too, a template the host instantiates too; and a plug-in's
// release, which runs its static destructors off the queue's thread. Built
// twice: a host that links neither OrvVlUtility nor oneTBB (it hands work
// over through the library's exported function, found with dlsym), and
// (ORVVL_HOST_LINKS_LIBRARY) an SDK host that links the library and exports
// its symbols (-rdynamic), as plug-in hosts often do. Each scenario runs in a
// child process that ends itself with SIGALRM.
#include "support/ChildScenario.h"
#include "support/PluginHost.h"

#include "VLLifecycleCodeShared.h"

#if defined(ORVVL_HOST_LINKS_LIBRARY)
#include <Utility/Threading/VLTaskQueue.h>
#endif

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <typeinfo>

namespace {

using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;
using testsupport::entry;
using testsupport::loaded;
using testsupport::waitOrExit;

const char* const kPlugin = ORVVL_CODE_PLUGIN;
const char* const kFuturePlugin = ORVVL_CODE_FUTURE_PLUGIN;
const char* const kLibrary = ORVVL_UTILITY_SONAME;

std::atomic<bool> g_mayRun{false};
std::atomic<int> g_reports{0};

bool mayRun() { return g_mayRun.load(); }
void print(const char* what, bool alive) {
  std::fprintf(stderr, "%s: statics %s\n", what, alive ? "intact" : "destroyed");
  ++g_reports;
}

void waitUntilUnloaded(const char* module) {
  waitOrExit([module] { return !loaded(module); }, "unload");
  std::fprintf(stderr, "plug-in unloaded\n");
}

// The plug-in, opened, with its reports going to print().
void* openPlugin() {
  void* const plugin = testsupport::openModule(kPlugin);
  entry<void (*)(lifecyclecode::Report, bool (*)())>(plugin, "setReport")(&print, &mayRun);
  return plugin;
}

// A hand-over made by the host's own code (a third module to the plug-in
// whose work it is): directly in the SDK host, else through the library's
// exported function.
void hostHandOver(VLIThreadWorker* worker) {
#if defined(ORVVL_HOST_LINKS_LIBRARY)
  Orvane::Vistrel::Utility::Threading::executeTaskLater(std::unique_ptr<VLIThreadWorker>(worker));
#else
  // The argument is a reference to a std::unique_ptr, which holds just the
  // pointer; a std::unique_ptr of this host's own would need the library's
  // type information (UBSan checks the deletion through it).
  struct HeldWorker {
    VLIThreadWorker* pointer;
  };
  using HandOver = void (*)(HeldWorker*);
  void* const library = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    std::_Exit(95);
  }
  static const auto handOver = entry<HandOver>(library,
                                               "_ZN6Orvane7Vistrel7Utility9Threading16executeTaskLaterEOSt10unique_"
                                               "ptrINS2_15VLIThreadWorkerESt14default_deleteIS4_EE");
  dlclose(library);  // the plug-in keeps it loaded
  HeldWorker held{worker};
  handOver(&held);
#endif
}

// A plug-in's worker around its own lambda, handed over by the host: the
// lambda's code was pinned nowhere (the caller is the host, the worker's type
// the library's), and the worker ran after the plug-in was unmapped; with the
// compiler's defaults the plug-in did not unload at all (std::make_shared put
// an STB_GNU_UNIQUE symbol into it).
TEST(VLLifecycleCodeHost, HostHandsOverAPluginsLambdaWorker) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeLambdaWorker")());
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_reports.load() == 1; }, "the report");
        waitUntilUnloaded(kPlugin);
      },
      "^lambda worker: statics intact\nplug-in unloaded\n$");
}

// The same with a plain function of the plug-in (held as a std::function):
// the worker's code is the library's, the caller the host, so nothing of the
// plug-in was pinned and the function ran after the plug-in was unmapped.
TEST(VLLifecycleCodeHost, HostHandsOverAPluginsFunctionWorker) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeFunctionWorker")());
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_reports.load() == 1; }, "the report");
        waitUntilUnloaded(kPlugin);
      },
      "^function worker: statics intact\nplug-in unloaded\n$");
}

// True while a module of that path is mapped in any namespace of the process.
bool mappedAnywhere(const char* path) {
  struct Search {
    const char* path;
    bool found;
  } search{path, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& wanted = *static_cast<Search*>(data);
        wanted.found = wanted.found || (info->dlpi_name != nullptr && std::strcmp(info->dlpi_name, wanted.path) == 0);
        return 0;
      },
      &search);
  return search.found;
}

std::atomic<int> g_serviceCalls{0};
void countServiceCall() { ++g_serviceCalls; }
// Runs once the host has closed the plug-in.
void countServiceCallLater() {
  waitOrExit([] { return g_mayRun.load(); }, "the close");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ++g_serviceCalls;
}

// Workers of the plug-in whose VLIThreadWorker is a secondary or a virtual
// base, handed over by the host: their table's entries are thunks, which lie
// in the plug-in as the functions they adjust for.
TEST(VLLifecycleCodeHost, HostHandsOverPluginWorkersReachedThroughThunks) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeSecondaryBaseWorker")());
        hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeVirtualBaseWorker")());
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_reports.load() == 2; }, "the reports");
        waitUntilUnloaded(kPlugin);
      },
      "^secondary-base worker: statics intact\nvirtual-base worker: statics intact\nplug-in unloaded\n$");
}

// A worker that the plug-in makes around a host function (a std::function
// converted in the plug-in, whose invoker is the plug-in's code), handed
// over by the host: nothing of the plug-in was pinned, and the std::function
// called into the unmapped plug-in.
TEST(VLLifecycleCodeHost, HostHandsOverAPluginMadeWorkerOfAHostFunction) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        hostHandOver(entry<VLIThreadWorker* (*)(void (*)())>(plugin, "makeHostWorker")(&countServiceCallLater));
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_serviceCalls.load() == 1; }, "the host's function");
        waitUntilUnloaded(kPlugin);
      },
      "^plug-in unloaded\n$");
}

// The plug-in's lambda worker handed over by the host, for the ways a plug-in
// manager opens plug-ins: RTLD_GLOBAL (unloads after its work as any other)
// and RTLD_NODELETE (runs intact and never unloads).
TEST(VLLifecycleCodeHost, HostHandsOverWorkOfGlobalAndNodeletePlugins) {
  for (const bool nodelete : {false, true}) {
    EXPECT_SCENARIO_EXITS(
        60,
        {
          void* const plugin = dlopen(kPlugin, RTLD_NOW | (nodelete ? RTLD_NODELETE | RTLD_LOCAL : RTLD_GLOBAL));
          if (plugin == nullptr) {
            std::_Exit(92);
          }
          entry<void (*)(lifecyclecode::Report, bool (*)())>(plugin, "setReport")(&print, &mayRun);
          hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeLambdaWorker")());
          hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeFunctionWorker")());
          dlclose(plugin);
          g_mayRun = true;
          waitOrExit([] { return g_reports.load() == 2; }, "the reports");
          if (nodelete) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::fprintf(stderr, "%s\n", loaded(kPlugin) ? "plug-in stays" : "plug-in unloaded");
          } else {
            waitUntilUnloaded(kPlugin);
          }
        },
        nodelete ? "^lambda worker: statics intact\nfunction worker: statics intact\nplug-in stays\n$"
                 : "^lambda worker: statics intact\nfunction worker: statics intact\nplug-in unloaded\n$");
  }
}

// A plug-in opened in a namespace of its own (dlmopen) gets its own copy of
// the library and its queue: its group's worker runs, and the plug-in unloads
// after its work as in the host's namespace. Disabled: oneTBB's one-time
// set-up (the first hand-over, or any parallel loop) opens its allocator with
// RTLD_GLOBAL, on which glibc (2.36) crashes outside the program's namespace;
// docs/lifecycle.md names the limit.
TEST(VLLifecycleCodeHost, DISABLED_PluginInADlmopenNamespaceUnloadsAfterItsWork) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = dlmopen(LM_ID_NEWLM, kPlugin, RTLD_NOW | RTLD_LOCAL);
        if (plugin == nullptr) {
          std::fprintf(stderr, "skipped: %s\n", dlerror());  // NOLINT(concurrency-mt-unsafe): one thread
          std::_Exit(0);
        }
        entry<void (*)(lifecyclecode::Report, bool (*)())>(plugin, "setReport")(&print, &mayRun);
        entry<void (*)(void (*)(), unsigned int, bool)>(plugin, "handOverGroupedServiceCall")(&countServiceCall, 4,
                                                                                              true);
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_serviceCalls.load() == 4; }, "the plug-in's work");
        waitOrExit([] { return !mappedAnywhere(kPlugin); }, "unload");
        std::fprintf(stderr, "plug-in unloaded\n");
      },
      "plug-in unloaded\n$");
}

#if defined(ORVVL_HOST_LINKS_LIBRARY)
// The host names the plug-in's inline worker type, so its type information is
// the host's, exported.
const std::type_info& g_hostNamesTheInlineJob = typeid(lifecyclecode::InlineJob);
#endif

// A worker type with inline virtual functions that the host names too: with
// exported symbols the plug-in's virtual table points at the host's type
// information, so a pin by type went to the host. The pin by virtual table
// keeps the plug-in, whose start() runs.
TEST(VLLifecycleCodeHost, HostNamingAnInlineWorkerTypeHandsItOver) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeInlineJob")());
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_reports.load() == 1; }, "the report");
        waitUntilUnloaded(kPlugin);
      },
      "^inline job: statics intact\nplug-in unloaded\n$");
}

void hostNoOp() {}

// The future overload for a callable type that the host instantiates too:
// with exported symbols the plug-in's call bound to the host's copy, whose
// return address is the host's, and the plug-in's function ran unmapped. The
// overload is now the plug-in's own, and pins the plug-in.
TEST(VLLifecycleCodeHost, FutureOverloadThatTheHostInstantiatesToo) {
#if defined(ORVVL_HOST_LINKS_LIBRARY)
  Orvane::Vistrel::Utility::Threading::executeTaskLater(lifecyclecode::CallThrough{&hostNoOp}).get();
#else
  static_cast<void>(&hostNoOp);
#endif
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = testsupport::openModule(kFuturePlugin);
        entry<void (*)(lifecyclecode::Report, bool (*)())>(plugin, "setReport")(&print, &mayRun);
        entry<void (*)()>(plugin, "handOverCallThrough")();
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_reports.load() == 1; }, "the report");
        waitUntilUnloaded(kFuturePlugin);
      },
      "^call-through: statics intact\nplug-in unloaded\n$");
}

void* g_plugin = nullptr;
std::atomic<int> g_hostWorkRuns{0};

// The host's work: a call into the dynamic loader from another thread.
void hostWorkUsingTheLoader() {
  std::thread lookup([] {
    void* const self = dlopen(nullptr, RTLD_NOW);
    if (self != nullptr) {
      dlclose(self);
    }
  });
  lookup.join();
  ++g_hostWorkRuns;
}

// The host's service, called by a worker of the plug-in's group: it hands
// the host's work over from inside that worker (so the work joins the group).
void hostService() {
  hostHandOver(entry<VLIThreadWorker* (*)(void (*)())>(g_plugin, "makeHostWorker")(&hostWorkUsingTheLoader));
}

// A plug-in whose orderly shutdown is a static VLTaskGroup; its worker calls
// a host service that queues host work, which joins the group. The last pin's
// release used to unload the plug-in on the queue's thread, whose group
// destructor then ran that work inline inside dlclose(), holding the loader's
// lock: the work's other thread never got it (every run). The work now keeps
// the plug-in's pins, and the release runs on the releaser.
TEST(VLLifecycleCodeHost, StaticGroupOfAPluginWhoseWorkerCallsAHostService) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        g_plugin = openPlugin();
        entry<void (*)(void (*)(), unsigned int, bool)>(g_plugin, "handOverGroupedServiceCall")(&hostService, 1, false);
        dlclose(g_plugin);
        g_mayRun = true;
        waitOrExit([] { return g_hostWorkRuns.load() == 1; }, "the host's work");
        waitUntilUnloaded(kPlugin);
      },
      "^plug-in unloaded\n$");
}

std::atomic<int> g_loopWorkRuns{0};
void countLoopWork() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ++g_loopWorkRuns;
}
void loopService() {
  hostHandOver(entry<VLIThreadWorker* (*)(void (*)())>(g_plugin, "makeHostWorker")(&countLoopWork));
}

// A worker of the plug-in's group runs a parallel loop whose body calls the
// host's service: the hand-overs made on oneTBB's threads used to escape the
// group (its wait returned with some not run).
TEST(VLLifecycleCodeHost, GroupWaitCoversHandOversFromAParallelLoopsBody) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        g_plugin = openPlugin();
        g_mayRun = true;
        for (int round = 0; round < 10; ++round) {
          g_loopWorkRuns = 0;
          entry<void (*)(void (*)(), unsigned int, bool)>(g_plugin, "handOverGroupedServiceCall")(&loopService, 64,
                                                                                                  true);
          entry<void (*)()>(g_plugin, "shutdownGroup")();
          if (g_loopWorkRuns.load() != 64) {
            std::fprintf(stderr, "round %d: %d of 64 ran\n", round, g_loopWorkRuns.load());
          }
        }
        dlclose(g_plugin);
        waitUntilUnloaded(kPlugin);
      },
      "^plug-in unloaded\n$");
}

// A plug-in is opened while a closed plug-in's work runs, and its static
// constructor waits for a future of the queue: the closed plug-in's release
// used to wait on the queue's thread for the loader's lock that the opening
// holds, before the future's work (every run).
TEST(VLLifecycleCodeHost, ConstructorWaitsForAFutureWhileAClosedPluginIsReleased) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const closed = openPlugin();
        hostHandOver(entry<VLIThreadWorker* (*)()>(closed, "makeLambdaWorker")());
        dlclose(closed);
        setenv("ORVVL_CODE_WAIT_AT_LOAD", "1", 1);  // NOLINT(concurrency-mt-unsafe): one thread
        g_mayRun = true;
        void* const opened = testsupport::openModule(kFuturePlugin);
        std::fprintf(stderr, "loaded; its constructor's future gave %d\n", entry<int (*)()>(opened, "loadResult")());
        waitUntilUnloaded(kPlugin);
        dlclose(opened);
      },
      "lambda worker: statics intact\n.*loaded; its constructor's future gave 7\n.*plug-in unloaded\n");
}

std::atomic<bool> g_releasing{false};
void slowUnload() {
  g_releasing = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// exit() while the releaser is inside a plug-in's dlclose(), whose static
// destructors take their time and then hand over a worker that the plug-in
// makes there (its std::function's code is the plug-in's): the exit waits for
// the release and ends; the worker, whose code goes with the plug-in, is
// neither run nor deleted and reported, as for any hand-over of a module
// being unloaded. The destructors go on after the hand-over, so the queue
// meets the worker while the plug-in is still mapped: running it then would
// leave its code to be unmapped under it.
std::atomic<bool> g_unloadDone{false};
VLIThreadWorker* (*g_makeHostWorker)(void (*)()) = nullptr;
void slowUnloadHandingOver() {
  g_releasing = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  hostHandOver(g_makeHostWorker(&countServiceCall));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  g_unloadDone = true;
}
void reportAtExit() {
  std::fprintf(stderr, "release %s, host work %d\n", g_unloadDone.load() ? "done" : "cut", g_serviceCalls.load());
}

TEST(VLLifecycleCodeHost, ExitWhileAPluginIsBeingReleased) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        g_plugin = openPlugin();
        g_makeHostWorker = entry<VLIThreadWorker* (*)(void (*)())>(g_plugin, "makeHostWorker");
        entry<void (*)(void (*)(), bool)>(g_plugin, "atUnload")(&slowUnloadHandingOver, false);
        hostHandOver(entry<VLIThreadWorker* (*)()>(g_plugin, "makeLambdaWorker")());
        std::atexit(&reportAtExit);  // runs after the drain that the first hand-over registered
        dlclose(g_plugin);
        g_mayRun = true;
        waitOrExit([] { return g_releasing.load(); }, "the release");
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit during the release is the scenario
      },
      "^lambda worker: statics intact\nError --> executeTaskLater: a queued worker's code was unloaded before it "
      "ran; the worker is neither run nor deleted\nrelease done, host work 0\n$");
}

// fork() while the release of a plug-in's last pin is inside dlclose(): the
// child's dlopen of the same file used to return the parent's half-destroyed
// load. The fork now waits for the release; the child gets a fresh load.
TEST(VLLifecycleCodeHost, ForkWhileAPluginIsBeingReleased) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "TSan does not follow threads started in a child of a multithreaded process";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "ASan's allocator lock may be held by another thread at fork(): the child's allocation hangs";
#else
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        entry<void (*)(void (*)(), bool)>(plugin, "atUnload")(&slowUnload, false);
        hostHandOver(entry<VLIThreadWorker* (*)()>(plugin, "makeLambdaWorker")());
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_releasing.load(); }, "the release");
        const pid_t child = fork();
        if (child == 0) {
          alarm(20);
          void* const again = dlopen(kPlugin, RTLD_NOW | RTLD_LOCAL);
          const bool fresh = again != nullptr && entry<bool (*)()>(again, "staticsAlive")();
          std::_Exit(fresh ? 0 : 1);
        }
        int status = 0;
        const bool good =
            child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::fprintf(stderr, "the child's load is %s\n", good ? "fresh" : "not fresh");
        waitUntilUnloaded(kPlugin);
      },
      "the child's load is fresh\nplug-in unloaded\n$");
#endif
}

std::atomic<bool> g_go{false};
std::atomic<int> g_markers{0};
void blockUntilGo() {
  waitOrExit([] { return g_go.load(); }, "go");
}
void marker() { ++g_markers; }

// A plug-in hands a cache to delayedDelete from its own static destructors
// while the host's dlclose() unloads it. glibc cannot keep such a module: the
// pin used to take a reference on the module being removed, and the
// deletion ran later in a destroyed load (or the loader broke). Now nothing of
// it is pinned; the deletion, its code unmapped when its turn comes, is
// neither run nor deleted and is reported, and the plug-in loads fresh again.
TEST(VLLifecycleCodeHost, DelayedDeleteFromTheStaticDestructorsOfAnUnloadingPlugin) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        // The worker that holds the queue meanwhile is made by another
        // module (it keeps that one loaded, not the plug-in).
        void* const other = testsupport::openModule(kFuturePlugin);
        hostHandOver(entry<VLIThreadWorker* (*)(void (*)())>(other, "makeHostWorker")(&blockUntilGo));
        g_plugin = openPlugin();
        entry<void (*)(void (*)(), bool)>(g_plugin, "atUnload")(nullptr, true);
        dlclose(g_plugin);
        waitUntilUnloaded(kPlugin);
        g_go = true;
        void* const again = openPlugin();
        hostHandOver(entry<VLIThreadWorker* (*)(void (*)())>(again, "makeHostWorker")(&marker));
        waitOrExit([] { return g_markers.load() == 1; }, "the marker");
        std::fprintf(stderr, "reloaded: statics %s, reports %d\n",
                     entry<bool (*)()>(again, "staticsAlive")() ? "intact" : "destroyed", g_reports.load());
        dlclose(again);
        waitUntilUnloaded(kPlugin);
      },
      "^plug-in unloaded\nError --> executeTaskLater: a queued worker's code was unloaded before it ran; the worker "
      "is neither run nor deleted\nreloaded: statics intact, reports 0\nplug-in unloaded\n$");
}

}  // namespace
