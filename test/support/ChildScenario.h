// Scenarios that may hang or crash the process run in a child: the
// death-test machinery re-executes the test binary (so the child starts
// single-threaded, with the library's state fresh), and the child ends itself
// if the scenario has not finished in time: with SIGALRM, or on Windows,
// which has no alarm(), through a watchdog thread.
#ifndef ORVVL_TEST_SUPPORT_CHILDSCENARIO_H
#define ORVVL_TEST_SUPPORT_CHILDSCENARIO_H

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "support/Workers.h"

#include <chrono>
#define ORVVL_SCENARIO_DEADLINE(limit) \
  const testsupport::Watchdog orvvlScenarioWatchdog("the scenario", std::chrono::seconds(limit))
#else
#include <unistd.h>
#define ORVVL_SCENARIO_DEADLINE(limit) alarm(limit)
#endif

#include <cstdlib>

// Runs the statement `scenario` in a child that is killed after `seconds`,
// and expects the child to exit with code 0 (also when the scenario falls
// through) after printing what matches `expected` on stderr.
#define EXPECT_SCENARIO_EXITS(seconds, scenario, expected) \
  do {                                                     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");        \
    EXPECT_EXIT(                                           \
        {                                                  \
          ORVVL_SCENARIO_DEADLINE(seconds);                \
          scenario;                                        \
          std::_Exit(0);                                   \
        },                                                 \
        ::testing::ExitedWithCode(0), expected);           \
  } while (false)

#endif  // ORVVL_TEST_SUPPORT_CHILDSCENARIO_H
