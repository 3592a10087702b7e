// Running out of threads: in a child process whose thread limit is 0, both
// VLThread::start and executeTaskLater report std::system_error; once the
// limit is raised again they recover, and no queued worker is lost.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "support/Recording.h"
#include "support/ThreadLimit.h"

#include <gtest/gtest.h>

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
    default:
      return testsupport::describeSkip(outcome);
  }
}

using testsupport::CountingWorker;
using testsupport::waitFor;

int runScenario() {
  // One thread while threads can still be made: sanitizer runtimes start
  // their own helper thread with the first one.
  std::thread([] {}).join();
  testsupport::ThreadLimitState original{};
  if (const int skip = testsupport::forbidThreads(original)) {
    return skip;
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

  if (!testsupport::allowThreads(original)) {
    return testsupport::kCannotSetLimit;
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
  const int outcome = testsupport::exitCodeInChild(runScenario);
  ASSERT_NE(outcome, -1) << "the child ended abnormally";
  if (testsupport::isSkip(outcome)) {
    GTEST_SKIP() << "cannot provoke the thread limit: " << describe(outcome);
  }
  EXPECT_EQ(outcome, kRecovered) << describe(outcome);
}

}  // namespace
