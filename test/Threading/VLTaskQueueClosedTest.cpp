// After the last drain at exit, when the library's static objects are gone,
// a hand-over throws std::logic_error instead of being queued. The probe is
// an exit handler that belongs to no module, registered before any library
// is initialized: it runs after the loader has finalized all of them.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "support/ChildScenario.h"
#include "support/TaskQueueNames.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

std::atomic<bool> g_probeAtExit{false};

void probeHandOver(void* /*argument*/) {
  if (!g_probeAtExit.load()) {
    return;
  }
  const char* outcome = "accepted";
  try {
    executeTaskLater(std::make_unique<VLSimpleThreadWorker>([] {}));
  } catch (const std::logic_error&) {
    outcome = "std::logic_error";
  } catch (...) {
    outcome = "another exception";
  }
  std::fprintf(stderr, "hand-over after the last drain: %s\n", outcome);
  std::fflush(stderr);
  _exit(0);
}

// Through the C++ ABI's registration: a null module handle keeps the handler
// out of every module's finalization.
void registerProbe(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  abi::__cxa_atexit(&probeHandOver, nullptr, nullptr);
}

// Runs before the initializers of every shared library, and so before the
// loader registers its own finalization: the handler registered here is the
// last one to run at exit.
__attribute__((section(".preinit_array"), used)) void (*const g_registerProbe)(int, char**, char**) = &registerProbe;

TEST(VLTaskQueueClosedDeathTest, HandOverAfterTheLastDrainThrowsLogicError) {
  EXPECT_SCENARIO_EXITS(
      30,
      {
        executeTaskLater(std::make_unique<VLSimpleThreadWorker>([] {}));
        g_probeAtExit = true;
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): the exit is the scenario
      },
      "hand-over after the last drain: std::logic_error");
}

}  // namespace
