// Plug-ins unloaded by the release of their last pin, on the library's
// releaser thread: what their static destructors may do there, waits under
// the loader's lock, and reload cycles.
// Built twice: a host that links neither OrvVlUtility nor oneTBB, and
// (ORVVL_HOST_LINKS_LIBRARY) an SDK host that links the library. Each
// scenario runs in a child that ends itself with SIGALRM.
#include "support/ChildScenario.h"
#include "support/PluginHost.h"

#if defined(ORVVL_HOST_LINKS_LIBRARY)
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>
#endif

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// TSan does not see the dynamic loader's lock that orders an unload on the
// queue's thread before a new load on this one, and takes the new load's
// statics, at the old addresses, for a race: the reload cases skip there.
#if defined(__SANITIZE_THREAD__)
#define ORVVL_SKIP_RELOAD_UNDER_TSAN() GTEST_SKIP() << "TSan cannot follow a reload ordered by the loader's lock"
#else
#define ORVVL_SKIP_RELOAD_UNDER_TSAN() static_cast<void>(0)
#endif

using testsupport::entry;
using testsupport::waitOrExit;

const char* const kPlugin = ORVVL_EDGE_PLUGIN;

using Report = void (*)(const char*, int, bool);
using HandOverChecked = void (*)(bool (*)(), Report, void*, bool (*)(), bool);

std::atomic<bool> g_mayRun{false};
std::atomic<int> g_hostWorkRuns{0};
std::atomic<int> g_reports{0};
std::atomic<int> g_bad{0};
std::atomic<int> g_expectedName{0};

std::atomic<bool> g_mayRunFollowUp{false};

bool mayRun() { return g_mayRun.load(); }
bool mayRunFollowUp() { return g_mayRunFollowUp.load(); }
void hostWork() { ++g_hostWorkRuns; }

// Counts the reports; a wrong load or destroyed statics count as bad.
void check(const char* what, int name, bool alive) {
  if (!alive || name != g_expectedName.load() || std::strcmp(what, "timeout") == 0) {
    std::fprintf(stderr, "%s of load %d: statics %s\n", what, name, alive ? "intact" : "destroyed");
    ++g_bad;
  }
  ++g_reports;
}

bool loaded() { return testsupport::loaded(kPlugin); }

void* openPlugin() { return testsupport::openModule(kPlugin); }

#if defined(ORVVL_HOST_LINKS_LIBRARY)
constexpr int kHostWorkBehind = 1;
#else
constexpr int kHostWorkBehind = 0;
#endif

// Work of the host queued behind the plug-in's, so that the queue is not
// empty when the plug-in's last pin is released.
void handOverHostWorkBehind() {
#if defined(ORVVL_HOST_LINKS_LIBRARY)
  using namespace Orvane::Vistrel::Utility::Threading;
  executeTaskLater(std::make_unique<VLSimpleThreadWorker>(&hostWork));
#endif
}

// The release of a plug-in's last pin runs its static destructors, which join
// the plug-in's static VLThread while that thread waits in
// waitForQueuedTasks() for work queued behind. That release used to run on the
// queue's thread, which then joined a thread waiting for itself (SDK host,
// every run); the releaser waits for nothing of the queue.
TEST(VLTaskQueueEdgeCaseHost, StaticThreadWaitingForTheQueueIsJoinedAtUnload) {
  EXPECT_SCENARIO_EXITS(
      30,
      {
        void* const plugin = openPlugin();
        entry<HandOverChecked>(plugin, "handOverChecked")(&mayRun, &check, nullptr, &mayRunFollowUp, false);
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_reports.load() == 1; }, "the worker's report");
        // The follow-up, the plug-in's last work, is queued and waits.
        handOverHostWorkBehind();
        entry<void (*)()>(plugin, "startQueueWatcher")();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the watcher waits for all of it
        g_mayRunFollowUp = true;
        waitOrExit([] { return !loaded(); }, "unload");
        waitOrExit([] { return g_hostWorkRuns.load() == kHostWorkBehind; }, "the host's work");
        std::fprintf(stderr, "unloaded, bad reports %d\n", g_bad.load());
      },
      "unloaded, bad reports 0");
}

// A static destructor run by the release of the plug-in's last pin hands the
// host's work over and waits for it, process-wide and through its group. Its
// hand-over used to pin the module being removed (the loader then hung or the
// next dlopen found a broken load); the releaser pins nothing of the module
// it is closing, and the waits return while the queue goes on.
TEST(VLTaskQueueEdgeCaseHost, StaticDestructorOnTheReleaserHandsOverAndWaits) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        entry<void (*)(void (*)(), bool)>(plugin, "handOverAtUnload")(&hostWork, true);
        entry<HandOverChecked>(plugin, "handOverChecked")(&mayRun, &check, nullptr, nullptr, true);
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return !loaded(); }, "unload");
        waitOrExit([] { return g_hostWorkRuns.load() >= 2; }, "the host's work");
        std::fprintf(stderr, "host work ran %d times, reports %d, bad %d\n", g_hostWorkRuns.load(), g_reports.load(),
                     g_bad.load());
      },
      "host work ran 2 times, reports 2, bad 0");
}

std::atomic<bool> g_unloading{false};
std::atomic<bool> g_handedOverAtUnload{false};
void note(const char* what) {
  if (std::strcmp(what, "unloading") == 0) {
    g_unloading = true;
  } else if (std::strcmp(what, "handed over") == 0) {
    g_handedOverAtUnload = true;
  } else {
    std::fprintf(stderr, "%s\n", what);
  }
}

// Waits until the releaser unloads the plug-in: loaded() takes a reference
// for a moment, which must not be the last before that unload has begun.
void waitUntilReleased() {
  waitOrExit([] { return g_unloading.load(); }, "the unload's destructors");
  waitOrExit([] { return !loaded(); }, "unload");
}
using HandOverItsOwnWorkAtUnload = void (*)(void (*)(const char*), bool);

// A static destructor on the releaser hands over work of its own plug-in
// outside a group, then waits for that group, whose work is queued first.
// The queue took any wait of the releaser for leave to run the plug-in's
// work, although this one ended with the grouped work: the work started, the
// unload went on and unmapped its code under it. The work now waits for the
// unload to end, and is then neither run nor deleted.
TEST(VLTaskQueueEdgeCaseHost, StaticDestructorWaitsForAGroupWithoutItsOtherWork) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        void* const plugin = openPlugin();
        entry<HandOverItsOwnWorkAtUnload>(plugin, "handOverItsOwnWorkAtUnload")(&note, true);
        entry<HandOverChecked>(plugin, "handOverChecked")(&mayRun, &check, nullptr, nullptr, false);
        dlclose(plugin);
        g_mayRun = true;
        waitUntilReleased();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the plug-in's work, were it running
        std::fprintf(stderr, "unloaded\n");
      },
      "^grouped work\nError --> executeTaskLater: a queued worker's code was unloaded before it ran; the worker is "
      "neither run nor deleted\nunloaded\n$");
}

// A static destructor on the releaser hands over work of its own plug-in,
// which waits for the unload to end, behind the host's work that asks for
// the queue's thread to be cancelled and returns. The wait took that pending
// request: the thread unwound from it, the plug-in's work was deleted
// uncounted and waitForQueuedTasks() never returned. The wait now keeps
// cancellation off; the work is reported as for any unloaded code.
TEST(VLTaskQueueEdgeCaseHost, CancellationLeftPendingDoesNotEndTheWaitForAnUnload) {
#if !defined(ORVVL_HOST_LINKS_LIBRARY)
  GTEST_SKIP() << "the host's worker is made by the SDK host";
#else
  EXPECT_SCENARIO_EXITS(
      20,
      {
        using namespace Orvane::Vistrel::Utility::Threading;
        // glibc's first pthread_cancel() loads the unwinder, which would wait
        // for the unload's loader lock.
        pthread_t sleeper{};
        pthread_create(
            &sleeper, nullptr,
            [](void*) -> void* {
              for (;;) {
                pause();
              }
            },
            nullptr);
        pthread_cancel(sleeper);
        pthread_join(sleeper, nullptr);
        void* const plugin = openPlugin();
        entry<HandOverItsOwnWorkAtUnload>(plugin, "handOverItsOwnWorkAtUnload")(&note, false);
        entry<HandOverChecked>(plugin, "handOverChecked")(&mayRun, &check, nullptr, &mayRunFollowUp, false);
        dlclose(plugin);
        g_mayRun = true;
        waitOrExit([] { return g_reports.load() == 1; }, "the worker's report");
        // Behind the plug-in's last work, the follow-up, which then may run.
        executeTaskLater(std::make_unique<VLSimpleThreadWorker>([] {
          waitOrExit([] { return g_handedOverAtUnload.load(); }, "the hand-over at unload");
          pthread_cancel(pthread_self());
        }));
        g_mayRunFollowUp = true;
        waitUntilReleased();
        waitForQueuedTasks();
        std::fprintf(stderr, "unloaded and waited\n");
      },
      "^Error --> executeTaskLater: a queued worker's code was unloaded before it ran; the worker is neither run nor "
      "deleted\nunloaded and waited\n$");
#endif
}

// A static destructor run by the host's dlclose() hands the host's work over
// and waits for its group. The pin's dlopen(RTLD_NOLOAD) used to take a
// reference on the module being removed, and a later dlopen found a broken
// load; a hand-over from a static destructor now takes no new reference, and
// the wait under the loader's lock returns (the queue's thread never needs it).
TEST(VLTaskQueueEdgeCaseHost, StaticDestructorUnderDlcloseHandsOverAndWaitsForItsGroup) {
  ORVVL_SKIP_RELOAD_UNDER_TSAN();
  EXPECT_SCENARIO_EXITS(
      60,
      {
        for (int cycle = 1; cycle <= 20; ++cycle) {
          g_reports = 0;
          g_expectedName = cycle;
          void* const plugin = openPlugin();
          entry<void (*)(int)>(plugin, "setLoadName")(cycle);
          entry<HandOverChecked>(plugin, "handOverChecked")(nullptr, &check, nullptr, nullptr, cycle % 2 == 0);
          waitOrExit([] { return g_reports.load() == 2; }, "the reports");
          if (!loaded()) {
            std::fprintf(stderr, "cycle %d: open but not loaded\n", cycle);
            ++g_bad;
          }
          entry<void (*)(void (*)(), bool)>(plugin, "handOverAtUnload")(&hostWork, false);
          const int before = g_hostWorkRuns.load();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the follow-up's pins are released
          dlclose(plugin);
          waitOrExit([before] { return g_hostWorkRuns.load() >= before + 2; }, "the host's work");
          waitOrExit([] { return !loaded(); }, "unload");
        }
        std::fprintf(stderr, "host work ran %d times, bad %d\n", g_hostWorkRuns.load(), g_bad.load());
      },
      "host work ran 40 times, bad 0");
}

void loadHandingOverAtLoad(const char* mode) {
  setenv("ORVVL_EDGE_HAND_OVER_AT_LOAD", mode, 1);  // NOLINT(concurrency-mt-unsafe): one thread
  void* const plugin = openPlugin();
  std::fprintf(stderr, "loaded; its constructor's work ran %d times\n", entry<int (*)()>(plugin, "loadWorkRuns")());
  dlclose(plugin);
}

// Hand-overs from a plug-in's static constructor, run by dlopen() under the
// loader's lock: the second used to wait for a consumer that could not start
// (its first thread_local took that lock), and dlopen() never returned.
TEST(VLTaskQueueEdgeCaseHost, HandOversFromAConstructorUnderDlopenDoNotDeadlock) {
  EXPECT_SCENARIO_EXITS(30, loadHandingOverAtLoad("1"), "loaded; its constructor's work ran 3 times");
}

// A group's wait() in a constructor run by dlopen(): the queue's thread,
// releasing the pin of the first worker, used to wait in dlclose() for the
// loader's lock that the waiting constructor holds. The releaser waits for it
// instead, and the queue goes on.
TEST(VLTaskQueueEdgeCaseHost, GroupWaitInAConstructorUnderDlopen) {
  EXPECT_SCENARIO_EXITS(30, loadHandingOverAtLoad("wait"), "loaded; its constructor's work ran 3 times");
}

// A worker closes its own plug-in's last handle from inside start(), then
// hands over a follow-up: both see the plug-in's statics intact. The worker
// waits until the host has returned from the plug-in's function: closing the
// last handle while a thread still runs the plug-in's code is the host's fault.
TEST(VLTaskQueueEdgeCaseHost, WorkerClosingItsOwnPluginsLastHandle) {
  ORVVL_SKIP_RELOAD_UNDER_TSAN();
  EXPECT_SCENARIO_EXITS(
      60,
      {
        for (const bool grouped : {false, true}) {
          g_reports = 0;
          g_mayRun = false;
          void* const plugin = openPlugin();
          entry<HandOverChecked>(plugin, "handOverChecked")(&mayRun, &check, plugin, nullptr, grouped);
          g_mayRun = true;
          waitOrExit([] { return g_reports.load() == 2; }, "the reports");
          waitOrExit([] { return !loaded(); }, "unload");
        }
        std::fprintf(stderr, "bad reports %d\n", g_bad.load());
      },
      "bad reports 0");
}

// Fifty cycles of load, hand-over (the worker hands a follow-up over from
// inside itself), dlclose without waiting, unload by the queue: every report
// comes from its own load with its statics intact, and each load is fresh.
TEST(VLTaskQueueEdgeCaseHost, ReloadCyclesWithFollowUpsNeverMixLoads) {
  ORVVL_SKIP_RELOAD_UNDER_TSAN();
  EXPECT_SCENARIO_EXITS(
      120,
      {
        for (int cycle = 1; cycle <= 50; ++cycle) {
          g_mayRun = false;
          g_reports = 0;
          g_expectedName = cycle;
          void* const plugin = openPlugin();
          if (entry<int (*)()>(plugin, "loadName")() != 0) {
            std::fprintf(stderr, "cycle %d: not a fresh load\n", cycle);
            ++g_bad;
          }
          entry<void (*)(int)>(plugin, "setLoadName")(cycle);
          entry<HandOverChecked>(plugin, "handOverChecked")(&mayRun, &check, nullptr, nullptr, (cycle % 2) == 0);
          dlclose(plugin);
          g_mayRun = true;
          waitOrExit([] { return g_reports.load() == 2; }, "the reports");
          waitOrExit([] { return !loaded(); }, "unload");
        }
        std::fprintf(stderr, "bad reports %d\n", g_bad.load());
      },
      "bad reports 0");
}

}  // namespace
