#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <DevTools/VLLog.h>

#include "support/Recording.h"
#include "support/Workers.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "support/LaunchSeam.h"
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(_WIN32)
// Thread launches fail while this is above zero, one per launch, through the
// redirected import of pthread_create.
using testsupport::g_failingLaunches;
#else
// Thread launches fail while this is above zero, one per launch. The
// definition below interposes pthread_create for the whole process, so the
// library's std::thread meets the failure as it would on a system that is out
// of threads.
std::atomic<int> g_failingLaunches{0};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto realCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  for (int failing = g_failingLaunches.load(); failing > 0;) {
    if (g_failingLaunches.compare_exchange_weak(failing, failing - 1)) {
      return EAGAIN;
    }
  }
  return realCreate(thread, attributes, routine, argument);
}
#endif

namespace {

using Orvane::Vistrel::Utility::Log::VLLog;
using Orvane::Vistrel::Utility::Threading::executeTaskLater;
using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;

using Clock = std::chrono::steady_clock;
using testsupport::Event;
using testsupport::EventLog;
using testsupport::Gate;
using testsupport::kDeadline;

// The racy scenarios (label `stress`) run this many times in one process, so
// that one run meets many interleavings, more so pinned to one CPU.
constexpr int kStressRounds = 50;

// Records "<name> start", "<name> end" around its body and "<name> deleted".
class RecordingWorker : public VLIThreadWorker {
 public:
  RecordingWorker(std::shared_ptr<EventLog> log, std::string name, std::function<void()> body = {})
      : m_log(std::move(log)), m_name(std::move(name)), m_body(std::move(body)) {}
  ~RecordingWorker() override { m_log->add(m_name + " deleted"); }

  void start() override {
    m_log->add(m_name + " start");
    if (m_body) {
      m_body();
    }
    m_log->add(m_name + " end");
  }
  void stop() override { m_log->add(m_name + " stop"); }

 private:
  std::shared_ptr<EventLog> m_log;  // shared, so that a worker deleted at unload still has it
  std::string m_name;
  std::function<void()> m_body;
};

void handOver(const std::shared_ptr<EventLog>& log, const std::string& name, std::function<void()> body = {}) {
  std::unique_ptr<VLIThreadWorker> worker = std::make_unique<RecordingWorker>(log, name, std::move(body));
  executeTaskLater(std::move(worker));
  EXPECT_EQ(worker, nullptr);
}

std::vector<std::string> startEndDeleted(const std::vector<std::string>& names) {
  std::vector<std::string> sequence;
  for (const std::string& name : names) {
    sequence.push_back(name + " start");
    sequence.push_back(name + " end");
    sequence.push_back(name + " deleted");
  }
  return sequence;
}

std::vector<std::string> logMessages() {
  std::vector<std::string> texts;
  for (const auto& message : VLLog::getLogFile()->getMessages()) {
    texts.emplace_back(message.c_str());
  }
  return texts;
}

// Runs `call` on a helper thread; if it has not returned by the deadline the
// test cannot go on (a lock is held for good), so the process ends failing.
void callOrDie(const std::function<void()>& call) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([call, done] {
    call();
    done->store(true);
  }).detach();
  const auto deadline = Clock::now() + kDeadline;
  while (!done->load()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "FATAL: executeTaskLater did not return; a lock stayed held\n");
      std::_Exit(EXIT_FAILURE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(VLTaskQueue, FirstHandOverRunsOnAnotherThreadAndDeletesTheWorkerAfter) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const auto log = std::make_shared<EventLog>();
    handOver(log, "A");
    ASSERT_TRUE(log->waitForCount(3));
    EXPECT_EQ(log->names(), startEndDeleted({"A"}));
    for (const Event& event : log->events()) {
      EXPECT_NE(event.thread, std::this_thread::get_id()) << event.what;
    }
  }
}

TEST(VLTaskQueue, HandOversRunInOrderOneAtATimeOnTheBackgroundThread) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const auto log = std::make_shared<EventLog>();
    // A slow first worker makes the later ones wait behind it.
    handOver(log, "A", [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    handOver(log, "B");
    handOver(log, "C");
    ASSERT_TRUE(log->waitForCount(9));
    EXPECT_EQ(log->names(), startEndDeleted({"A", "B", "C"}));
    for (const Event& event : log->events()) {
      EXPECT_NE(event.thread, std::this_thread::get_id()) << event.what;
    }
  }
}

TEST(VLTaskQueue, WorkerHandedOverByAWorkerRunsAfterItOnTheSameThread) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const auto log = std::make_shared<EventLog>();
    handOver(log, "A", [log] { handOver(log, "B"); });
    ASSERT_TRUE(log->waitForCount(6));
    const std::vector<Event> events = log->events();
    EXPECT_EQ(log->names(), startEndDeleted({"A", "B"}));
    EXPECT_EQ(events[0].thread, events[3].thread);
  }
}

// Set on a consumer thread by the first worker; a thread of its own starts
// with it false. The notifier's destructor runs when that thread ends.
thread_local bool t_ranAWorker = false;
struct ThreadEndNotifier {
  Gate* gate = nullptr;
  ~ThreadEndNotifier() {
    if (gate != nullptr) {
      gate->open();
    }
  }
};
thread_local ThreadEndNotifier t_threadEnd;

TEST(VLTaskQueue, HandOverAfterTheQueueDrainedStartsANewThread) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const auto log = std::make_shared<EventLog>();
    Gate firstThreadEnded;
    handOver(log, "A", [&] {
      t_ranAWorker = true;
      t_threadEnd.gate = &firstThreadEnded;
    });
    ASSERT_TRUE(firstThreadEnded.waitOpen());
    bool sameThread = true;
    handOver(log, "B", [&] { sameThread = t_ranAWorker; });
    ASSERT_TRUE(log->waitForCount(6));
    EXPECT_EQ(log->names(), startEndDeleted({"A", "B"}));
    EXPECT_FALSE(sameThread);
  }
}

TEST(VLTaskQueue, HandOverReturnsAtOnceWhileAWorkerIsBusy) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const auto log = std::make_shared<EventLog>();
    Gate release;
    handOver(log, "A", [&] { EXPECT_TRUE(release.waitOpen()); });
    handOver(log, "B");
    handOver(log, "C");
    // Both calls returned while A still holds the queue.
    for (const std::string& name : log->names()) {
      EXPECT_EQ(name, "A start");
    }
    release.open();
    ASSERT_TRUE(log->waitForCount(9));
    EXPECT_EQ(log->names(), startEndDeleted({"A", "B", "C"}));
  }
}

TEST(VLTaskQueue, EmptyWorkerIsRejectedAndNothingIsQueued) {
  std::unique_ptr<VLIThreadWorker> empty;
  EXPECT_THROW(executeTaskLater(std::move(empty)), std::invalid_argument);
  const auto log = std::make_shared<EventLog>();
  handOver(log, "A");
  ASSERT_TRUE(log->waitForCount(3));
  EXPECT_EQ(log->names(), startEndDeleted({"A"}));
}

TEST(VLTaskQueue, ThrowingWorkerIsReportedOnceDeletedAndTheQueueGoesOn) {
  struct Case {
    const char* label;
    std::function<void()> raise;
    const char* reported;  // must appear in the one log message
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"other type", [] { throw 42; }, "unknown type"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    VLLog::getLogFile()->clearMessages();
    const auto log = std::make_shared<EventLog>();
    Gate bothQueued;
    handOver(log, "T", [&] {
      EXPECT_TRUE(bothQueued.waitOpen());
      test.raise();
    });
    handOver(log, "N");
    bothQueued.open();
    ASSERT_TRUE(log->waitForCount(5));
    const std::vector<Event> events = log->events();
    EXPECT_EQ(log->names(), (std::vector<std::string>{"T start", "T deleted", "N start", "N end", "N deleted"}));
    EXPECT_EQ(events[0].thread, events[2].thread) << "the consumer did not go on after the exception";
    const std::vector<std::string> messages = logMessages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find(test.reported), std::string::npos) << messages[0];
  }
}

TEST(VLTaskQueue, FailedThreadLaunchLeavesTheWorkerQueuedForTheNextHandOver) {
  const auto log = std::make_shared<EventLog>();
  g_failingLaunches.store(1);
  std::unique_ptr<VLIThreadWorker> first = std::make_unique<RecordingWorker>(log, "A");
  EXPECT_THROW(executeTaskLater(std::move(first)), std::system_error);
  EXPECT_EQ(first, nullptr) << "the worker stays queued";
  EXPECT_EQ(g_failingLaunches.load(), 0);
  EXPECT_TRUE(log->names().empty());
  // Both locks were released and the queue counts as having no consumer, so
  // the next hand-over starts one that runs the stranded worker first.
  callOrDie([log] { handOver(log, "B"); });
  ASSERT_TRUE(log->waitForCount(6));
  EXPECT_EQ(log->names(), startEndDeleted({"A", "B"}));
}

// Regression: a hand-over that arrives while the consumer finds the queue
// empty must either be taken by that consumer or start a new one; if the
// finding and the change of state were two steps, the worker would be stranded.
// It also launches thousands of short-lived consumers: under winpthreads a
// thread detached after it had ended could wipe the next one before it ran, and
// the hand-overs behind it then waited forever for that consumer.
TEST(VLTaskQueue, HandOverRacingTheEndingConsumerAlwaysRuns) {
  constexpr int kProducers = 4;
  constexpr int kRounds = 4000;
  constexpr std::chrono::seconds kBudget{8};
  std::vector<std::atomic<int>> runs(std::size_t{kProducers} * kRounds);
  std::atomic<int> consumerThreads{0};
  std::atomic<int> roundsDone{0};
  std::atomic<bool> failed{false};
  std::atomic<int> producersDone{0};
  const auto stopAt = Clock::now() + kBudget;

  class CountingWorker : public VLIThreadWorker {
   public:
    CountingWorker(std::atomic<int>& runs, std::atomic<int>& consumerThreads, std::atomic<bool>& ran)
        : m_runs(runs), m_consumerThreads(consumerThreads), m_ran(ran) {}
    void start() override {
      thread_local bool counted = false;
      if (!counted) {
        counted = true;
        m_consumerThreads.fetch_add(1);
      }
      m_runs.fetch_add(1);
      m_ran.store(true);
    }
    void stop() override {}

   private:
    std::atomic<int>& m_runs;
    std::atomic<int>& m_consumerThreads;
    std::atomic<bool>& m_ran;
  };

  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([&, producer] {
      for (int round = 0; round < kRounds && Clock::now() < stopAt && !failed.load(); ++round) {
        std::atomic<bool> ran{false};
        executeTaskLater(std::make_unique<CountingWorker>(runs[producer * kRounds + round], consumerThreads, ran));
        // Waiting for the worker lets the queue run empty between rounds, so
        // that the next hand-over meets a consumer that is just ending.
        const auto deadline = Clock::now() + kDeadline;
        while (!ran.load() && Clock::now() <= deadline) {
          std::this_thread::yield();
        }
        if (!ran.load()) {
          failed.store(true);
          break;
        }
        roundsDone.fetch_add(1);
      }
      producersDone.fetch_add(1);
    });
  }
  // A hand-over that never returns cannot be failed from here: the process
  // ends with a message instead of blocking in the join.
  const auto joinBy = Clock::now() + kBudget + 2 * kDeadline;
  while (producersDone.load() < kProducers) {
    if (Clock::now() > joinBy) {
      std::fprintf(stderr, "HandOverRacingTheEndingConsumerAlwaysRuns: a hand-over never returned\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& producer : producers) {
    producer.join();
  }
  ASSERT_FALSE(failed.load()) << "a worker was never run";
  int ranOnce = 0;
  for (const std::atomic<int>& count : runs) {
    ASSERT_LE(count.load(), 1);
    ranOnce += count.load();
  }
  EXPECT_EQ(ranOnce, roundsDone.load());
  EXPECT_GT(consumerThreads.load(), 1) << "the queue never ran empty between rounds";
  std::printf("%d rounds, %d consumer threads\n", roundsDone.load(), consumerThreads.load());
}

#if defined(_WIN32)
// Regression: winpthreads gives the record of a thread that is detached after
// it has ended back for reuse while that thread's exit callback still uses it;
// the callback then wipes the next thread's record, and that thread ends
// without running. Here the first consumer ends inside its launch, and its exit
// is held at the loader lock until the next consumer has been launched.
namespace endedbeforedetach {
using LoaderLock = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using LoaderUnlock = LONG(NTAPI*)(ULONG, ULONG_PTR);
std::atomic<bool> g_firstRan{false};
std::atomic<bool> g_locked{false};
ULONG_PTR g_cookie = 0;

// In the first launch: once its consumer runs the worker, the loader lock is
// taken, so that the consumer, which then finds the queue empty and ends, stops
// in its exit.
void holdTheEndingConsumer() {
  testsupport::g_afterLaunch.store(nullptr);
  const auto deadline = Clock::now() + kDeadline;
  while (!g_firstRan.load() && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  const auto lock = reinterpret_cast<LoaderLock>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
  g_locked.store(lock(0, nullptr, &g_cookie) == 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the consumer reach its exit
}

// The first worker: lets the launch take the loader lock before its thread ends.
class FirstWorker : public VLIThreadWorker {
 public:
  void start() override {
    g_firstRan.store(true);
    const auto deadline = Clock::now() + kDeadline;
    while (!g_locked.load() && Clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  void stop() override {}
};
}  // namespace endedbeforedetach

TEST(VLTaskQueueWindows, ConsumerEndingBeforeItsLaunchReturnsLeavesTheNextConsumerIntact) {
  using namespace endedbeforedetach;
  using Orvane::Vistrel::Utility::Threading::waitForQueuedTasks;
  if (!testsupport::launchSeamInstalled()) {
    GTEST_SKIP() << "no launch can be intercepted in this process";
  }
  waitForQueuedTasks();  // the next hand-over launches a consumer
  g_firstRan.store(false);
  g_locked.store(false);
  class FlagWorker : public VLIThreadWorker {
   public:
    explicit FlagWorker(std::atomic<bool>& ran) : m_ran(ran) {}
    void start() override { m_ran.store(true); }
    void stop() override {}

   private:
    std::atomic<bool>& m_ran;
  };
  static std::atomic<bool> secondRan{false};  // outlives the test: a worker that never ran keeps it
  secondRan.store(false);
  testsupport::g_afterLaunch.store(&holdTheEndingConsumer);
  executeTaskLater(std::make_unique<FirstWorker>());
  // The first consumer has ended; this hand-over launches the next one.
  executeTaskLater(std::make_unique<FlagWorker>(secondRan));
  const auto unlock = reinterpret_cast<LoaderUnlock>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "LdrUnlockLoaderLock")));
  testsupport::g_afterLaunch.store(nullptr);
  if (g_locked.load()) {
    unlock(0, g_cookie);
  }
  const auto deadline = Clock::now() + kDeadline;
  while (!secondRan.load() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(g_firstRan.load());
  ASSERT_TRUE(secondRan.load()) << "the consumer launched after the ended one never ran";
  waitForQueuedTasks();
}
#endif

}  // namespace

namespace {

using Orvane::Vistrel::Utility::Threading::waitForQueuedTasks;

// A unique_ptr of a worker takes the worker overload, a callable the future one.
static_assert(std::is_void_v<decltype(executeTaskLater(std::declval<std::unique_ptr<RecordingWorker>>()))>);
int returnsOne() { return 1; }
static_assert(std::is_same_v<decltype(executeTaskLater(&returnsOne)), std::future<int>>);

template <class T>
bool readyInTime(const std::future<T>& future) {
  return future.wait_for(kDeadline) == std::future_status::ready;
}

// A callable queued between two workers runs between them on the queue's
// thread, its value, void or exception reaching its future; a move-only
// callable works; a throwing one is not reported to the log, since its
// future carries the exception.
TEST(VLTaskQueueFuture, CallablesRunInHandOverOrderAndTheirResultsReachTheFutures) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    VLLog::getLogFile()->clearMessages();
    const auto log = std::make_shared<EventLog>();
    Gate allQueued;
    handOver(log, "A", [&allQueued] { EXPECT_TRUE(allQueued.waitOpen()); });
    std::future<std::thread::id> value = executeTaskLater([log] {
      log->add("value");
      return std::this_thread::get_id();
    });
    std::future<void> nothing = executeTaskLater([log] { log->add("void"); });
    std::future<int> failing = executeTaskLater([log]() -> int {
      log->add("throws");
      throw std::runtime_error("no result");
    });
    std::future<int> moveOnly = executeTaskLater([owned = std::make_unique<int>(42), log] {
      log->add("move-only");
      return *owned;
    });
    handOver(log, "B");
    allQueued.open();

    ASSERT_TRUE(readyInTime(value));
    ASSERT_TRUE(readyInTime(nothing));
    ASSERT_TRUE(readyInTime(failing));
    ASSERT_TRUE(readyInTime(moveOnly));
    ASSERT_TRUE(log->waitForCount(10));
    EXPECT_EQ(log->names(), (std::vector<std::string>{"A start", "A end", "A deleted", "value", "void", "throws",
                                                      "move-only", "B start", "B end", "B deleted"}));
    EXPECT_EQ(value.get(), log->events()[0].thread);
    EXPECT_NE(log->events()[0].thread, std::this_thread::get_id());
    EXPECT_NO_THROW(nothing.get());
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(moveOnly.get(), 42);
    EXPECT_TRUE(logMessages().empty());
  }
}

// waitForQueuedTasks() counts the callables like any worker: a drain that
// begins while the first of two is held returns only after both have run.
// While the first is held, the drain is seen asleep (in /proc on Linux, else
// after a short sleep); once it has run and the second is held, the drain
// has 200 ms to return wrongly.
TEST(VLTaskQueueFuture, DrainWaitsForQueuedCallables) {
  Gate releaseFirst;
  Gate releaseSecond;
  std::future<void> first = executeTaskLater([&releaseFirst] { EXPECT_TRUE(releaseFirst.waitOpen()); });
  std::future<int> second = executeTaskLater([&releaseSecond] {
    EXPECT_TRUE(releaseSecond.waitOpen());
    return 7;
  });
  std::atomic<bool> drained{false};
#if defined(__linux__)
  std::atomic<pid_t> drainTid{0};
#endif
  std::thread drain([&] {
#if defined(__linux__)
    drainTid = testsupport::currentTid();
#endif
    waitForQueuedTasks();  // bounded: each held callable waits at most kDeadline
    drained = true;
  });
#if defined(__linux__)
  testsupport::waitUntilAsleep(drainTid, [&drained] { return drained.load(); });
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
  EXPECT_FALSE(drained.load()) << "the drain returned while the first callable was held";
  releaseFirst.open();
  EXPECT_EQ(first.wait_for(kDeadline), std::future_status::ready);
  const auto window = Clock::now() + std::chrono::milliseconds(200);
  while (!drained.load() && Clock::now() < window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(drained.load()) << "the drain returned while the second callable was held";
  releaseSecond.open();
  drain.join();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(second.get(), 7);
}

}  // namespace
