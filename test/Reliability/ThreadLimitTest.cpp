// Running out of threads: in a child process whose thread limit is 0, both
// VLThread::start and executeTaskLater report std::system_error; once the
// limit is raised again they recover, and no queued worker is lost.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

namespace {

namespace Threading = Orvane::Vistrel::Utility::Threading;

enum Outcome {
  kRecovered = 0,
  kThreadStartDidNotFail,
  kHandOverDidNotFail,
  kWorkerNotQueued,
  kRecoveryFailed,
  kWorkersLost,
  // Outcomes from here on mean the fault cannot be provoked here.
  kCannotDropRoot = 20,
  kCannotSetLimit,
  kLimitNotEnforced,
};

const char* describe(int outcome) {
  switch (outcome) {
    case kRecovered:
      return "recovered";
    case kThreadStartDidNotFail:
      return "VLThread::start did not raise std::system_error without threads";
    case kHandOverDidNotFail:
      return "executeTaskLater did not raise std::system_error without threads";
    case kWorkerNotQueued:
      return "the worker of the failed hand-over was not kept in the queue";
    case kRecoveryFailed:
      return "a start or hand-over failed after the limit was raised";
    case kWorkersLost:
      return "not every queued worker ran after the recovery";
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

template <typename Predicate>
bool waitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class CountingWorker : public Threading::VLIThreadWorker {
 public:
  explicit CountingWorker(std::atomic<int>& runs) : m_runs(runs) {}
  void start() override { ++m_runs; }
  void stop() override {}

 private:
  std::atomic<int>& m_runs;
};

int runScenario() {
  if (geteuid() == 0 && setuid(65534) != 0) {
    return kCannotDropRoot;
  }
  rlimit original{};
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

  std::atomic<int> runs{0};
  CountingWorker direct(runs);
  Threading::VLThread thread(&direct);
  try {
    thread.start();
    return kThreadStartDidNotFail;
  } catch (const std::system_error&) {
  }
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Threading::VLIThreadWorker> worker = std::make_unique<CountingWorker>(runs);
    try {
      Threading::executeTaskLater(std::move(worker));
      return kHandOverDidNotFail;
    } catch (const std::system_error&) {
    }
    if (worker) {
      return kWorkerNotQueued;
    }
  }

  if (setrlimit(RLIMIT_NPROC, &original) != 0) {
    return kCannotSetLimit;
  }
  try {
    thread.start();
    Threading::executeTaskLater(std::make_unique<CountingWorker>(runs));
  } catch (...) {
    return kRecoveryFailed;
  }
  // One direct run, three workers queued while failing, one after recovery.
  if (!waitFor([&] { return runs.load() == 5; })) {
    return kWorkersLost;
  }
  thread.join();
  return kRecovered;
}

TEST(ThreadLimitDeathTest, StartAndHandOverRecoverOnceThreadsCanBeMadeAgain) {
  // A fresh, single-threaded child (fork + exec) may switch user and lower its
  // limits without touching this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int status = -1;
  EXPECT_EXIT(
      _exit(runScenario()),
      [&status](int exitStatus) {
        status = exitStatus;
        return true;
      },
      "");
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended abnormally, status " << status;
  const int outcome = WEXITSTATUS(status);
#if defined(__SANITIZE_THREAD__)
  if (outcome > kLimitNotEnforced) {
    GTEST_SKIP() << "ThreadSanitizer's runtime cannot work without threads of its own (exit code " << outcome << ")";
  }
#endif
  if (outcome >= kCannotDropRoot && outcome <= kLimitNotEnforced) {
    GTEST_SKIP() << "cannot provoke the thread limit: " << describe(outcome);
  }
  EXPECT_EQ(outcome, kRecovered) << describe(outcome);
}

}  // namespace
