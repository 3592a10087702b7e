// A plug-in host: it links neither OrvVlUtility nor oneTBB, loads a plug-in
// that uses them with dlopen and unloads it again. Each scenario runs in a
// child process that ends itself with SIGALRM, so that an unload that hangs
// or crashes fails the test instead of the suite.
#include "support/ChildScenario.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using testsupport::entry;
using testsupport::loaded;

const char* const kPlugin = ORVVL_LIFECYCLE_PLUGIN;
const char* const kLibrary = ORVVL_UTILITY_SONAME;
const char* const kTaskLibrary = ORVVL_TBB_SONAME;

void* openPlugin() {
  if (loaded(kLibrary) || loaded(kTaskLibrary)) {
    std::fprintf(stderr, "the host must not load the library or oneTBB itself\n");
    std::_Exit(91);
  }
  return testsupport::openModule(kPlugin);
}

void printCount(int count) { std::fprintf(stderr, "loop calls: %d\n", count); }
void printFound(bool found) { std::fprintf(stderr, "symbol found: %s\n", found ? "yes" : "no"); }

// oneTBB's worker threads outlive the loop. Unloaded together with the
// plug-in, libtbb used to leave them running in unmapped code: SIGSEGV.
TEST(VLLifecycleHost, UnloadAfterAParallelLoopKeepsTheTaskLibraryLoaded) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        printCount(entry<int (*)(unsigned int)>(plugin, "runParallelLoop")(100'000));
        if (dlclose(plugin) != 0) {
          std::_Exit(93);
        }
        std::fprintf(stderr, "library unloaded: %s\n", loaded(kLibrary) ? "no" : "yes");
        std::fprintf(stderr, "task library resident: %s\n", loaded(kTaskLibrary) ? "yes" : "no");
        // The task library's workers go idle and sleep here, in mapped code.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      },
      "loop calls: 100000\nlibrary unloaded: yes\ntask library resident: yes");
}

void waitUntilUnloaded(const char* module) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (loaded(module) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "plug-in unloaded: %s\n", loaded(module) ? "no" : "yes");
}

// dlclose() used to drain the queue under the loader's lock, where the
// library's first parallel loop in a queued worker hung. dlclose() now
// returns at once; the worker runs its loop later, with the plug-in loaded.
TEST(VLLifecycleHost, FirstParallelLoopInAWorkerQueuedAtDlcloseRunsAfterIt) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        entry<void (*)(unsigned int, void (*)(int))>(plugin, "handOverParallelLoop")(10'000, &printCount);
        dlclose(plugin);
        std::fprintf(stderr, "dlclose returned\n");
        waitUntilUnloaded(kPlugin);
      },
      "dlclose returned\nloop calls: 10000\nplug-in unloaded: yes");
}

// A worker that needs the loader's lock is drained by the plug-in's own
// shutdown, outside dlclose(): that is the rule for what user code does.
TEST(VLLifecycleHost, DynamicLookupInAWorkerDrainedBeforeDlcloseRuns) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        entry<void (*)(const char*, const char*, void (*)(bool))>(plugin, "handOverDynamicLookup")(
            kPlugin, "drainQueue", &printFound);
        entry<void (*)()>(plugin, "drainQueue")();
        dlclose(plugin);
        std::fprintf(stderr, "dlclose returned\n");
      },
      "symbol found: yes\ndlclose returned");
}

// Process exit drains without the loader's lock: the same worker may look up
// symbols there.
TEST(VLLifecycleHost, DynamicLookupInAWorkerDrainedAtProcessExitRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);
        void* const plugin = openPlugin();
        entry<void (*)(const char*, const char*, void (*)(bool))>(plugin, "handOverDynamicLookup")(
            kPlugin, "drainQueue", &printFound);
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit with a worker queued is the scenario
      },
      ::testing::ExitedWithCode(0), "symbol found: yes");
}

std::atomic<bool> g_mayClose{false};
bool mayClose() { return g_mayClose.load(); }

// A delayed deletion closes the last handle of the plug-in, the library's
// last user, from the queue's own thread. The library used to be unmapped
// under its consumer (SIGSEGV), and then refused it with a message. Now the
// deletion's own pin keeps the plug-in until the deletion has been deleted,
// its release unloads the plug-in on the queue's thread, and the library
// stays.
TEST(VLLifecycleHost, UnloadFromTheQueuesOwnThreadEndsNormally) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        void* const closedByTheQueue = dlopen(kPlugin, RTLD_NOW | RTLD_NOLOAD);
        entry<void (*)(void*, bool (*)())>(plugin, "handOverClosingDeletion")(closedByTheQueue, &mayClose);
        dlclose(plugin);
        g_mayClose = true;
        waitUntilUnloaded(kPlugin);
        std::fprintf(stderr, "library resident: %s\n", loaded(kLibrary) ? "yes" : "no");
      },
      "plug-in unloaded: yes\nlibrary resident: yes");
}

}  // namespace
