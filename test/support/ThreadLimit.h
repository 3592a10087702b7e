// Running out of threads: a scenario runs in a fresh child process (a death
// test) that forbids itself to create threads. On Linux the kernel enforces
// it with RLIMIT_NPROC (fork + exec, so that the child is single-threaded);
// root ignores that limit, so a root child first becomes the user nobody.
// Windows has no thread limit a process can set on itself: there the child
// refuses every launch through the pthread_create seam (support/LaunchSeam.h),
// which is where libstdc++'s std::thread meets a failure of the system.
#ifndef ORVVL_TEST_SUPPORT_THREADLIMIT_H
#define ORVVL_TEST_SUPPORT_THREADLIMIT_H

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "support/LaunchSeam.h"
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
#if defined(_WIN32)
    case kCannotSetLimit:
      return "no module imports pthread_create from libwinpthread-1.dll: the launch seam is not installed";
    case kLimitNotEnforced:
      return "threads are still created while the launch seam refuses them";
#else
    case kCannotSetLimit:
      return "setrlimit(RLIMIT_NPROC) failed";
    case kLimitNotEnforced:
      return "threads are still created under RLIMIT_NPROC 0";
#endif
    default:
      return "unexpected exit code";
  }
}

#if defined(_WIN32)
struct ThreadLimitState {};  // nothing to restore: the seam is switched off again

inline bool threadIsCreated() {
  try {
    std::thread probe([] {});
    probe.join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Makes thread creation fail in this process. Returns 0, or a ThreadLimitSkip code.
inline int forbidThreads(ThreadLimitState&) {
  if (!launchSeamInstalled()) {
    return kCannotSetLimit;
  }
  g_refuseLaunches.store(true);
  return threadIsCreated() ? kLimitNotEnforced : 0;
}

inline bool allowThreads(const ThreadLimitState&) {
  g_refuseLaunches.store(false);
  return true;
}
#else
using ThreadLimitState = rlimit;

// Makes thread creation fail in this process. Returns 0 with the limits to
// restore in `original`, or a ThreadLimitSkip code.
inline int forbidThreads(ThreadLimitState& original) {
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

inline bool allowThreads(const ThreadLimitState& original) { return setrlimit(RLIMIT_NPROC, &original) == 0; }
#endif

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
#if defined(_WIN32)
  // The exit code itself; a crash shows as an exception code such as 0xC0000005.
  return status >= 0 && status < 256 ? status : -1;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace testsupport

#endif  // ORVVL_TEST_SUPPORT_THREADLIMIT_H
