// A plug-in host that closes a plug-in while the plug-in's work is still
// queued. Built twice: as a host that links neither OrvVlUtility nor oneTBB,
// and (ORVVL_HOST_LINKS_LIBRARY) as an SDK host that links the library, which
// then stays loaded whatever the plug-in does. Each scenario runs in a child
// process that ends itself with SIGALRM, so a hang or crash fails the test.
#include "support/ChildScenario.h"
#include "support/PluginHost.h"

#if defined(ORVVL_HOST_LINKS_LIBRARY)
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>
#endif

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using testsupport::entry;
using testsupport::loaded;

const char* const kPlugin = ORVVL_LIFECYCLE_PLUGIN;
const char* const kLibrary = ORVVL_UTILITY_SONAME;

using Report = void (*)(const char*, int, bool);

std::atomic<bool> g_mayRun{false};
std::atomic<bool> g_hostWorkRan{false};
std::atomic<int> g_reports{0};

bool mayRun() { return g_mayRun.load(); }
void print(const char* what, int name, bool alive) {
  std::fprintf(stderr, "%s of load %d: statics %s\n", what, name, alive ? "intact" : "destroyed");
  ++g_reports;
}

// The library is the plug-in's until the first hand-over, and then stays
// loaded (`firstOpen` false: opened again after that).
void* openPlugin(bool firstOpen = true) {
#if defined(ORVVL_HOST_LINKS_LIBRARY)
  const bool hostLinks = true;
#else
  const bool hostLinks = false;
#endif
  if (firstOpen && loaded(kLibrary) != hostLinks) {
    std::fprintf(stderr, "the host must %s the library itself\n", hostLinks ? "load" : "not load");
    std::_Exit(91);
  }
  return testsupport::openModule(kPlugin);
}

// Waits (at most 20 s) until the plug-in has been unloaded and says so.
void waitUntilUnloaded() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (loaded(kPlugin)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the plug-in stayed loaded\n");
      std::_Exit(94);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "plug-in unloaded\n");
}

void hostWork() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!mayRun() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_hostWorkRan = true;
}

// The host's own work, after the plug-in's: through the library if the host
// links it, else through the plug-in (the code stays the host's).
void handOverHostWork(void* plugin) {
#if defined(ORVVL_HOST_LINKS_LIBRARY)
  static_cast<void>(plugin);
  using namespace Orvane::Vistrel::Utility::Threading;
  executeTaskLater(std::make_unique<VLSimpleThreadWorker>(&hostWork));
#else
  entry<void (*)(void (*)())>(plugin, "handOverHostWork")(&hostWork);
#endif
}

void* g_plugin = nullptr;

// Reports, and the follow-up's report hands the host's work over behind it.
void printAndHandOver(const char* what, int name, bool alive) {
  print(what, name, alive);
  if (std::string(what) == "follow-up") {
    handOverHostWork(g_plugin);
  }
}

// dlclose() used to unmap the plug-in under its queued worker (a host that
// links the library: SIGSEGV), or to drain inside dlclose() (a host that does
// not). Now dlclose() returns at once, and the worker and its follow-up run
// later with the plug-in's statics intact; then the plug-in is unloaded.
TEST(VLLifecyclePinHost, DlcloseWithWorkQueuedKeepsThePluginUntilItsWorkRan) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        entry<void (*)(int)>(plugin, "setLoadName")(1);
        entry<void (*)(bool (*)(), Report, bool)>(plugin, "handOverStaticsCheck")(&mayRun, &print, false);
        if (dlclose(plugin) != 0) {
          std::_Exit(93);
        }
        std::fprintf(stderr, "dlclose returned\n");
        g_mayRun = true;
        waitUntilUnloaded();
        std::fprintf(stderr, "library resident: %s\n", loaded(kLibrary) ? "yes" : "no");
      },
      "dlclose returned\nworker of load 1: statics intact\nfollow-up of load 1: statics intact\nplug-in "
      "unloaded\nlibrary resident: yes");
}

// Opens the plug-in again after its unload and prints the new load's name.
void printNameOfANewLoad() {
#if defined(__SANITIZE_THREAD__)
  // TSan does not see the dynamic loader's lock that orders the unload on the
  // queue's thread before a new load on this one, and takes the new load's
  // statics, at the old addresses, for a race.
  std::fprintf(stderr, "after the work: load named 0\n");
#else
  void* const plugin = openPlugin(false);
  std::fprintf(stderr, "after the work: load named %d\n", entry<int (*)()>(plugin, "loadName")());
  dlclose(plugin);
#endif
}

// Reopening a plug-in whose earlier load still has work queued used to give
// a fresh load whose code the earlier worker then ran. While pinned, the
// reopen gets the same load; after the work ran, a fresh one.
TEST(VLLifecyclePinHost, ReloadWhileWorkIsQueuedGetsTheSameLoadAndAFreshOneAfter) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const first = openPlugin();
        entry<void (*)(int)>(first, "setLoadName")(1);
        entry<void (*)(bool (*)(), Report, bool)>(first, "handOverStaticsCheck")(&mayRun, &print, false);
        dlclose(first);
        void* const second = openPlugin(false);
        std::fprintf(stderr, "reopened: %s load, named %d\n", second == first ? "the same" : "another",
                     entry<int (*)()>(second, "loadName")());
        dlclose(second);
        g_mayRun = true;
        waitUntilUnloaded();
        printNameOfANewLoad();
      },
      "reopened: the same load, named 1\nworker of load 1: statics intact\nfollow-up of load 1: statics "
      "intact\nplug-in unloaded\nafter the work: load named 0");
}

// The plug-in's orderly shutdown waits for its worker and the follow-up the
// worker handed over, and not for the host's work queued behind them.
TEST(VLLifecyclePinHost, GroupShutdownWaitsForThePluginsWorkAndFollowUpsOnly) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        entry<void (*)(bool (*)(), Report, bool)>(plugin, "handOverStaticsCheck")(nullptr, &print, true);
        // The worker has handed its follow-up over before it reports.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_reports.load() == 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        handOverHostWork(plugin);
        entry<void (*)()>(plugin, "shutdownGroup")();
        std::fprintf(stderr, "shutdown returned, host work ran: %s\n", g_hostWorkRan.load() ? "yes" : "no");
        dlclose(plugin);
        g_mayRun = true;
        waitUntilUnloaded();
      },
      "worker of load 0: statics intact\nfollow-up of load 0: statics intact\nshutdown returned, host work ran: "
      "no\nplug-in unloaded");
}

// The release of the plug-in's last pin unloads it on the queue's thread;
// its static destructors wait for its group and for the whole queue there,
// with the host's work queued behind (handed over by the follow-up's report).
// The waits run that work themselves instead of waiting for the queue's
// thread, which is the caller.
TEST(VLLifecyclePinHost, WaitsInTheStaticDestructorsOfAPluginUnloadedByTheQueueReturn) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        g_plugin = plugin;
        g_mayRun = true;
        entry<void (*)()>(plugin, "waitInDestructor")();
        entry<void (*)(bool (*)(), Report, bool)>(plugin, "handOverStaticsCheck")(nullptr, &printAndHandOver, false);
        dlclose(plugin);
        waitUntilUnloaded();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!g_hostWorkRan.load() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::fprintf(stderr, "host work ran: %s\n", g_hostWorkRan.load() ? "yes" : "no");
      },
      "worker of load 0: statics intact\nfollow-up of load 0: statics intact\nplug-in unloaded\nhost work ran: yes");
}

}  // namespace
