#include <Utility/Threading/VLThread.h>

#include <DevTools/VLLog.h>

#include "support/ThreadLimit.h"
#include "support/Workers.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace Orvane::Vistrel::Utility::Threading;
using Orvane::Vistrel::Utility::Log::VLLog;

namespace {

constexpr std::chrono::seconds kDeadline(20);

// The racy scenarios (label `stress`) run this many times in one process, so
// that one run meets many interleavings, more so pinned to one CPU.
constexpr int kStressRounds = 50;

// Polls `done` until it holds or the deadline passes; returns its last value.
bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counts its calls and records the threads its start() ran on. A blocking
// worker's start() waits until release() or stop() (bounded by the deadline).
class RecordingWorker : public VLIThreadWorker {
 public:
  explicit RecordingWorker(bool blocking = false) : m_blocking(blocking) {}

  void start() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_threads.push_back(std::this_thread::get_id());
    ++m_starts;
    m_changed.notify_all();
    if (m_blocking && !m_changed.wait_for(lock, kDeadline, [this] { return m_released; })) {
      m_timedOut = true;
    }
    ++m_returns;
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stops;
    m_released = true;
    m_changed.notify_all();
  }

  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

  bool waitForStarts(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_starts >= count; });
  }

  // Reads fields under the worker's lock.
  template <typename Read>
  auto locked(Read read) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return read();
  }

  int starts() const {
    return locked([this] { return m_starts; });
  }
  int returns() const {
    return locked([this] { return m_returns; });
  }
  int stops() const {
    return locked([this] { return m_stops; });
  }
  bool timedOut() const {
    return locked([this] { return m_timedOut; });
  }
  std::vector<std::thread::id> threads() const {
    return locked([this] { return m_threads; });
  }

 private:
  const bool m_blocking;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::thread::id> m_threads;  // guarded by m_mutex, as are the fields below
  int m_starts = 0;
  int m_returns = 0;
  int m_stops = 0;
  bool m_released = false;
  bool m_timedOut = false;
};

TEST(VLThreadTest, NullWorkerIsRejected) { EXPECT_THROW(VLThread(nullptr), std::invalid_argument); }

TEST(VLThreadTest, IsRunningFromStartUntilTheWorkerReturns) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    RecordingWorker worker(true);
    VLThread thread(&worker);
    EXPECT_FALSE(thread.isRunning());
    thread.start();
    EXPECT_TRUE(thread.isRunning());  // possibly before the new thread has begun
    ASSERT_TRUE(worker.waitForStarts(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(thread.isRunning());
    worker.release();
    ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
    // A false flag publishes everything the worker did.
    EXPECT_EQ(worker.returns(), 1);
    thread.join();
    EXPECT_FALSE(worker.timedOut());
    EXPECT_NE(worker.threads().at(0), std::this_thread::get_id());
  }
}

TEST(VLThreadTest, SecondStartWhileRunningLaunchesNothing) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    RecordingWorker worker(true);
    VLThread thread(&worker);
    thread.start();
    thread.start();
    ASSERT_TRUE(worker.waitForStarts(1));
    thread.start();
    worker.release();
    thread.join();
    EXPECT_EQ(worker.starts(), 1);
    EXPECT_EQ(worker.stops(), 0);
  }
}

// Restarting without a join releases a joinable handle; unless it is detached
// first, std::thread's destructor ends the process.
TEST(VLThreadTest, StartAfterTheWorkerReturnedRunsItAgainOnANewThread) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    RecordingWorker worker;
    VLThread thread(&worker);
    for (int run = 1; run <= 3; ++run) {
      thread.start();
      ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); })) << "run " << run;
      EXPECT_EQ(worker.returns(), run);
    }
    thread.join();
    EXPECT_THROW(thread.join(), std::system_error);  // the handle is no longer joinable
    thread.start();
    thread.join();
    const std::vector<std::thread::id> threads = worker.threads();
    ASSERT_EQ(threads.size(), 4U);
    for (const std::thread::id id : threads) {
      EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_EQ(worker.stops(), 0);
  }
}

TEST(VLThreadTest, DestroyingARunningThreadStopsTheWorkerOnceAndWaits) {
  for (int repeat = 0; repeat < 20; ++repeat) {
    SCOPED_TRACE(repeat);
    RecordingWorker worker(true);
    auto thread = std::make_unique<VLThread>(&worker);
    thread->start();
    if (repeat % 2 == 0) {
      ASSERT_TRUE(worker.waitForStarts(1));
    }
    thread.reset();
    EXPECT_EQ(worker.stops(), 1);
    EXPECT_EQ(worker.returns(), 1);  // start() had returned before the destructor did
    EXPECT_FALSE(worker.timedOut());
  }
}

TEST(VLThreadTest, DestroyingAThreadThatIsNotRunningTouchesNoWorker) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    enum class Before { NeverStarted, Finished, Joined };
    const struct {
      const char* name;
      Before before;
      int starts;
    } cases[] = {
        {"never started", Before::NeverStarted, 0}, {"finished", Before::Finished, 1}, {"joined", Before::Joined, 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      RecordingWorker worker;
      {
        VLThread thread(&worker);
        if (c.before != Before::NeverStarted) {
          thread.start();
          ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
        }
        if (c.before == Before::Joined) {
          thread.join();
        }
      }
      EXPECT_EQ(worker.starts(), c.starts);
      EXPECT_EQ(worker.stops(), 0);
    }
  }
}

// Spins (no sleep) until the worker has returned, so that what follows meets
// the thread on its way out.
bool returnedSoon(const VLThread& thread) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (thread.isRunning()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// A start() or a destruction right after the worker returned lets go of a
// thread that is still ending (on Windows, still in its exit callbacks);
// the next thread must neither inherit nor be stalled by what it leaves.
TEST(VLThreadTest, RestartOrDestructionRightAfterTheWorkerReturnedNeverStalls) {
  // A thread end that stalls can block this thread for good (in start(), a
  // destructor or the system's loader), where no assertion would ever fail.
  const testsupport::Watchdog watchdog("restarting right after the worker returned", 3 * kDeadline);
  constexpr int kRestarts = 400;
  std::atomic<int> runs{0};
  VLSimpleThreadWorker worker([&runs] { runs.fetch_add(1); });
  {
    VLThread thread(&worker);
    for (int run = 1; run <= kRestarts; ++run) {
      thread.start();
      ASSERT_TRUE(returnedSoon(thread)) << "restart " << run;
    }
  }
  for (int run = 1; run <= kRestarts; ++run) {
    VLThread thread(&worker);
    thread.start();
    ASSERT_TRUE(returnedSoon(thread)) << "destruction " << run;
  }
  EXPECT_EQ(runs.load(), 2 * kRestarts);
}

TEST(VLThreadTest, StopAndJoinBeforeAnyStart) {
  RecordingWorker worker;
  VLThread thread(&worker);
  thread.join();
  thread.stop();
  EXPECT_EQ(worker.stops(), 1);
  EXPECT_EQ(worker.starts(), 0);
  EXPECT_FALSE(thread.isRunning());
}

TEST(VLThreadTest, StopReachesARunningWorkerWithoutWaiting) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    RecordingWorker worker(true);
    VLThread thread(&worker);
    thread.start();
    ASSERT_TRUE(worker.waitForStarts(1));
    thread.stop();
    EXPECT_EQ(worker.stops(), 1);
    thread.join();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(worker.timedOut());
  }
}

class ThrowingWorker : public VLIThreadWorker {
 public:
  explicit ThrowingWorker(std::function<void()> raise) : m_raise(std::move(raise)) {}
  void start() override { m_raise(); }
  void stop() override {}

 private:
  std::function<void()> m_raise;
};

// With std::thread an exception leaving the entry function calls
// std::terminate; the entry must catch it, log it and clear the flag.
TEST(VLThreadTest, ExceptionEscapingTheWorkerIsLoggedAndClearsTheFlag) {
  ThrowingWorker runtimeError([] { throw std::runtime_error("disk on fire"); });
  ThrowingWorker notAnException([] { throw 42; });
  VLSimpleThreadWorker empty{std::function<void()>()};
  const struct {
    const char* name;
    VLIThreadWorker* worker;
    const char* expectedText;
  } cases[] = {{"std::exception", &runtimeError, "disk on fire"},
               {"not a std::exception", &notAnException, "unknown type"},
               {"empty callable", &empty, "bad_function_call"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VLLog::getLogFile()->clearMessages();
    VLThread thread(c.worker);
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
    const auto messages = VLLog::getLogFile()->getMessages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(std::string(messages[0].c_str()).find(c.expectedText), std::string::npos) << messages[0].c_str();
    thread.join();
  }
}

// The destructor cannot let an exception out; it logs the one from stop()
// and still waits for start() to return.
TEST(VLThreadTest, ExceptionFromStopInTheDestructorIsLoggedAndTheThreadJoined) {
  class ThrowingStop : public VLIThreadWorker {
   public:
    void start() override {
      m_started = true;
      const auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (!m_stopped.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      m_returned = true;
    }
    void stop() override {
      m_stopped = true;
      throw std::runtime_error("cannot stop");
    }
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_returned{false};
  } worker;
  VLLog::getLogFile()->clearMessages();
  {
    VLThread thread(&worker);
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return worker.m_started.load(); }));
  }
  EXPECT_TRUE(worker.m_returned.load());
  const auto messages = VLLog::getLogFile()->getMessages();
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_NE(std::string(messages[0].c_str()).find("stop() ended with an exception: cannot stop"), std::string::npos)
      << messages[0].c_str();
}

// Outcomes of the failed-launch scenario, reported as the child's exit code.
enum FailedLaunchOutcome {
  kRecovered = 0,
  kStartDidNotThrow,
  kStillRunningAfterFailure,
  kJoinAfterFailureThrew,
  kRestartFailed,
  kWorkerDidNotRun,
};

const char* describe(int outcome) {
  switch (outcome) {
    case kRecovered:
      return "recovered";
    case kStartDidNotThrow:
      return "start() did not raise std::system_error when no thread could be created";
    case kStillRunningAfterFailure:
      return "isRunning() was true after a failed launch";
    case kJoinAfterFailureThrew:
      return "join() after a failed launch did not return quietly (a released handle was kept)";
    case kRestartFailed:
      return "start() failed after the thread limit was raised again";
    case kWorkerDidNotRun:
      return "the worker did not run after the thread limit was raised again";
    default:
      return testsupport::describeSkip(outcome);
  }
}

// Runs in a child process: with RLIMIT_NPROC at 0 the kernel refuses to create
// threads, so std::thread raises std::system_error as a real launch failure.
int runFailedLaunchScenario() {
  std::atomic<int> runs{0};
  VLSimpleThreadWorker worker([&runs] { runs.fetch_add(1); });
  VLThread thread(&worker);
  // A finished thread with an unjoined handle: the failed start() must not
  // keep it either.
  thread.start();
  if (!waitUntil([&] { return !thread.isRunning(); })) {
    return kWorkerDidNotRun;
  }
  testsupport::ThreadLimitState original{};
  if (const int skip = testsupport::forbidThreads(original)) {
    return skip;
  }
  try {
    thread.start();
    return kStartDidNotThrow;
  } catch (const std::system_error&) {
  }
  if (thread.isRunning()) {
    return kStillRunningAfterFailure;
  }
  try {
    thread.join();
  } catch (...) {
    return kJoinAfterFailureThrew;
  }
  if (!testsupport::allowThreads(original)) {
    return testsupport::kCannotSetLimit;
  }
  try {
    thread.start();
  } catch (...) {
    return kRestartFailed;
  }
  if (!waitUntil([&] { return !thread.isRunning() && runs.load() == 2; })) {
    return kWorkerDidNotRun;
  }
  thread.join();
  return kRecovered;
}

TEST(VLThreadDeathTest, FailedLaunchClearsTheFlagAndALaterStartWorks) {
  const int outcome = testsupport::exitCodeInChild(runFailedLaunchScenario);
  ASSERT_NE(outcome, -1) << "the child ended abnormally";
  if (testsupport::isSkip(outcome)) {
    GTEST_SKIP() << "cannot provoke a failed launch: " << describe(outcome);
  }
  EXPECT_EQ(outcome, kRecovered) << describe(outcome);
}

// Measured on the steady clock: a step of the system clock while the test
// runs must not make the measurement fail.
TEST(VLThreadTest, SleepWaitsAtLeastTheGivenTime) {
  for (const unsigned long milliseconds : {0UL, 1UL, 15UL, 40UL}) {
    SCOPED_TRACE(milliseconds);
    const auto before = std::chrono::steady_clock::now();
    VLThread::sleep(milliseconds);
    const auto slept = std::chrono::steady_clock::now() - before;
    // The deadline starts from the system clock read in 100-ns units.
    EXPECT_GE(slept, std::chrono::milliseconds(milliseconds) - std::chrono::nanoseconds(100));
  }
}

TEST(VLSimpleThreadWorkerTest, EmptyCallableThrowsFromStartAndStopDoesNothing) {
  VLSimpleThreadWorker worker{std::function<void()>()};
  worker.stop();
  EXPECT_THROW(worker.start(), std::bad_function_call);
  EXPECT_THROW(worker.start(), std::bad_function_call);
}

TEST(VLSimpleThreadWorkerTest, RunsItsCallableOncePerStartOnTheCallingThread) {
  std::vector<std::thread::id> ran;
  VLSimpleThreadWorker worker([&ran] { ran.push_back(std::this_thread::get_id()); });
  worker.start();
  worker.stop();
  worker.start();
  ASSERT_EQ(ran.size(), 2U);
  EXPECT_EQ(ran[0], std::this_thread::get_id());
}

// Each callable holds a token; a token that expires shows its callable was
// released, and ASan shows whether it was released more than once.
TEST(VLSimpleThreadWorkerTest, CopiesShareTheCallableAndReleaseItOnceAfterTheLast) {
  int sourceRuns = 0;
  int targetRuns = 0;
  auto sourceToken = std::make_shared<int>();
  auto targetToken = std::make_shared<int>();
  const std::weak_ptr<int> sourceAlive = sourceToken;
  const std::weak_ptr<int> targetAlive = targetToken;
  auto source = std::make_unique<VLSimpleThreadWorker>([token = std::move(sourceToken), &sourceRuns] { ++sourceRuns; });
  auto target = std::make_unique<VLSimpleThreadWorker>([token = std::move(targetToken), &targetRuns] { ++targetRuns; });

  auto copy = std::make_unique<VLSimpleThreadWorker>(*source);
  *target = *source;
  EXPECT_TRUE(targetAlive.expired());  // the target's own callable had no other sharer
  *target = *target;
  copy->start();
  target->start();
  EXPECT_EQ(sourceRuns, 2);
  EXPECT_EQ(targetRuns, 0);

  source.reset();
  target.reset();
  EXPECT_FALSE(sourceAlive.expired());
  copy->start();
  EXPECT_EQ(sourceRuns, 3);
  copy.reset();
  EXPECT_TRUE(sourceAlive.expired());
}

TEST(VLSimpleThreadWorkerTest, RunsOnAVLThread) {
  std::atomic<std::thread::id> ranOn{};
  VLSimpleThreadWorker worker([&ranOn] { ranOn = std::this_thread::get_id(); });
  VLThread thread(&worker);
  thread.start();
  thread.join();
  EXPECT_FALSE(thread.isRunning());
  EXPECT_NE(ranOn.load(), std::thread::id());
  EXPECT_NE(ranOn.load(), std::this_thread::get_id());
}

}  // namespace

namespace {

// A callable that owns a std::unique_ptr becomes a worker; copies of the
// worker share it, and it is destroyed once, with the last of them.
TEST(VLSimpleThreadWorkerTest, MoveOnlyCallableIsSharedByCopiesAndDestroyedOnceAfterTheLast) {
  struct Token {
    explicit Token(int* counter) : destroyed(counter) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    int* destroyed;
    ~Token() { ++*destroyed; }
  };
  int destroyed = 0;
  int runs = 0;
  auto token = std::make_unique<Token>(&destroyed);
  auto worker = std::make_unique<VLSimpleThreadWorker>(
      [token = std::move(token), &runs]() mutable { runs += token != nullptr ? 1 : 0; });
  auto copy = std::make_unique<VLSimpleThreadWorker>(*worker);
  worker->start();
  worker.reset();
  EXPECT_EQ(destroyed, 0);
  copy->start();
  EXPECT_EQ(runs, 2);
  copy.reset();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace

namespace {

// Regression: a lambda owning a std::vector of std::unique_ptr reads as
// copyable to the type traits, took the std::function constructor and did not
// compile; every rvalue callable object is now moved, never copied.
TEST(VLSimpleThreadWorkerTest, LambdaOwningAContainerOfMoveOnlyValuesBecomesAWorker) {
  std::vector<std::unique_ptr<int>> values;
  values.push_back(std::make_unique<int>(4));
  values.push_back(std::make_unique<int>(5));
  int sum = 0;
  VLSimpleThreadWorker worker([values = std::move(values), &sum] {
    for (const auto& value : values) {
      sum += *value;
    }
  });
  VLSimpleThreadWorker copy(worker);
  worker.start();
  copy.start();
  EXPECT_EQ(sum, 18);
}

}  // namespace
