// The queue's first hand-over happens before main(), as when another
// library's constructor hands over work. Each scenario runs in a child that
// ends itself when it takes too long, so a hang or an abort fails the test.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "support/ChildScenario.h"
#include "support/TaskQueueNames.h"
#include "support/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

using testsupport::worker;

// Before main(): the first hand-over of the process.
struct EarlyUse {
  EarlyUse() {
    executeTaskLater(worker([] {}));
  }
} const g_earlyUse;

// Made after the first hand-over, so destroyed before an exit handler that
// it registered.
struct Registry {
  std::atomic<bool> alive{true};
  ~Registry() { alive = false; }
} g_registry;

// The library told dlclose() from exit() by an exit handler registered at
// its first hand-over; registered before main(), it made exit() from a
// worker look like an unload from the queue's own thread: abort with
// "unloaded by a worker running on its own background queue".
TEST(VLTaskQueueEarlyUseDeathTest, ExitFromAWorkerEndsTheProcessNormally) {
  EXPECT_SCENARIO_EXITS(
      30,
      {
        executeTaskLater(worker([] {
          std::fprintf(stderr, "worker exits\n");
          std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit from a worker is the scenario
        }));
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      "worker exits");
}

// A drain in an exit handler registered before main() would run after the
// globals made later are gone. The main thread's sentinel drains first.
TEST(VLTaskQueueEarlyUseDeathTest, WorkQueuedAtExitRunsBeforeGlobalsMadeAfterTheFirstHandOver) {
  EXPECT_SCENARIO_EXITS(
      30,
      {
        executeTaskLater(worker([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::fprintf(stderr, "registry alive: %s\n", g_registry.alive.load() ? "yes" : "no");
        }));
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit with work queued is the scenario
      },
      "registry alive: yes");
}

}  // namespace
