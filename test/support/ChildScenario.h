// Scenarios that may hang or crash the process run in a child: the
// death-test machinery re-executes the test binary (so the child starts
// single-threaded, with the library's state fresh), and the child ends itself
// with SIGALRM if the scenario has not finished in time.
#ifndef ORVVL_TEST_SUPPORT_CHILDSCENARIO_H
#define ORVVL_TEST_SUPPORT_CHILDSCENARIO_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

// Runs the statement `scenario` in a child that is killed after `seconds`,
// and expects the child to exit with code 0 (also when the scenario falls
// through) after printing what matches `expected` on stderr.
#define EXPECT_SCENARIO_EXITS(seconds, scenario, expected) \
  do {                                                     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");        \
    EXPECT_EXIT(                                           \
        {                                                  \
          alarm(seconds);                                  \
          scenario;                                        \
          std::_Exit(0);                                   \
        },                                                 \
        ::testing::ExitedWithCode(0), expected);           \
  } while (false)

#endif  // ORVVL_TEST_SUPPORT_CHILDSCENARIO_H
