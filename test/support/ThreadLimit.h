// Running out of threads for real: a scenario runs in a fresh child process
// (fork + exec, so that the child is single-threaded) that forbids itself to
// create threads with RLIMIT_NPROC. Root ignores that limit, so a root child
// first becomes the user nobody.
#ifndef ORVVL_TEST_SUPPORT_THREADLIMIT_H
#define ORVVL_TEST_SUPPORT_THREADLIMIT_H

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace testsupport {

// Exit codes of a child that cannot apply the limit; the test then skips.
// Scenario codes stay below kCannotDropRoot.
enum ThreadLimitSkip { kCannotDropRoot = 20, kCannotSetLimit, kLimitNotEnforced };

inline bool isSkip(int code) { return code >= kCannotDropRoot && code <= kLimitNotEnforced; }

inline const char* describeSkip(int code) {
  switch (code) {
    case kCannotDropRoot:
      return "running as root and cannot switch to user nobody: root ignores the thread limit";
    case kCannotSetLimit:
      return "setrlimit(RLIMIT_NPROC) failed";
    case kLimitNotEnforced:
      return "threads are still created under RLIMIT_NPROC 0";
    default:
      return "unexpected exit code";
  }
}

// Makes thread creation fail in this process. Returns 0 with the limits to
// restore in `original`, or a ThreadLimitSkip code.
inline int forbidThreads(rlimit& original) {
  if (geteuid() == 0 && setuid(65534) != 0) {
    return kCannotDropRoot;
  }
  if (getrlimit(RLIMIT_NPROC, &original) != 0) {
    return kCannotSetLimit;
  }
  rlimit none = original;
  none.rlim_cur = 0;
  if (setrlimit(RLIMIT_NPROC, &none) != 0) {
    return kCannotSetLimit;
  }
  try {
    std::thread probe([] {});
    probe.join();
    return kLimitNotEnforced;
  } catch (const std::system_error&) {
  }
  return 0;
}

inline bool allowThreads(const rlimit& original) { return setrlimit(RLIMIT_NPROC, &original) == 0; }

// Runs `scenario` (returning an exit code) in a fresh child and returns its
// exit code, or -1 when the child did not exit normally. A sanitizer report in
// the child shows as an exit code that is neither a scenario's nor a skip.
template <typename Scenario>
int exitCodeInChild(Scenario scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int status = -1;
  EXPECT_EXIT(
      // NOLINTNEXTLINE(concurrency-mt-unsafe): the child runs the scenario alone
      std::exit(scenario()),  // exit, not _exit: unload joins the library's threads
      [&status](int exitStatus) {
        status = exitStatus;
        return true;
      },
      "");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport

#endif  // ORVVL_TEST_SUPPORT_THREADLIMIT_H
