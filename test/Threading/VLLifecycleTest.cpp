// Threads that end in unusual ways, launches that fail while others hand
// over, thread_local destructors on the queue's thread, fork() and the
// explicit drain. Each scenario that could hang runs under a watchdog or in a
// child process with an alarm, so that a hang fails instead of blocking.
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "support/ChildScenario.h"
#include "support/Recording.h"
#include "support/TaskQueueNames.h"
#include "support/Workers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A child of a multithreaded process starts threads here (the fork test).
extern "C" const char* __tsan_default_options() {  // NOLINT(bugprone-reserved-identifier): the sanitizer's hook
  return "die_after_fork=0";
}

// While above zero, each thread launch first waits until the test allows it
// to go on, then fails with EAGAIN: a launch that fails after a delay, as on
// a system that runs out of threads. Interposes pthread_create for the whole
// process, so the library's std::thread meets it.
std::atomic<int> g_slowFailingLaunches{0};
std::atomic<bool> g_launchEntered{false};
std::atomic<bool> g_launchMayFail{false};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto realCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  for (int failing = g_slowFailingLaunches.load(); failing > 0;) {
    if (g_slowFailingLaunches.compare_exchange_weak(failing, failing - 1)) {
      g_launchEntered.store(true);
      testsupport::waitFor([] { return g_launchMayFail.load(); });
      return EAGAIN;
    }
  }
  return realCreate(thread, attributes, routine, argument);
}

namespace {

using Orvane::Vistrel::Utility::Memory::delayedDelete;
using Orvane::Vistrel::Utility::Memory::IVLDeleteOperation;
using Orvane::Vistrel::Utility::Threading::VLThread;
using testsupport::Gate;
using testsupport::waitFor;

using testsupport::Watchdog;
using testsupport::worker;

// --- VLThread -------------------------------------------------------------

// The worker frees its own VLThread from start(). The launched thread used to
// clear the running flag inside the freed record afterwards (ASan: use after
// free). Repeated, so that the write lands while the test still runs.
TEST(VLThreadLifecycle, WorkerMayDestroyItsOwnThread) {
  constexpr int kRounds = 200;
  std::atomic<int> destroyed{0};
  // The workers outlive their threads, which still return through start().
  static std::vector<std::shared_ptr<VLSimpleThreadWorker>> workers;
  for (int round = 0; round < kRounds; ++round) {
    VLThread* thread = nullptr;
    std::atomic<bool> started{false};  // the owner's start() has returned
    auto selfDestroying = std::make_shared<VLSimpleThreadWorker>([&thread, &started, &destroyed] {
      waitFor([&started] { return started.load(); });
      delete thread;
      ++destroyed;
    });
    workers.push_back(selfDestroying);
    thread = new VLThread(selfDestroying.get());
    thread->start();
    started = true;
    ASSERT_TRUE(waitFor([&] { return destroyed.load() == round + 1; })) << "round " << round;
  }
  // Let the last detached thread finish its writes before the process ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// pthread_exit() and cancellation unwind the thread with an exception that
// must not be swallowed; glibc aborts the process if it is.
enum class ThreadEnd { Exit, Cancel };

void endThisThread(ThreadEnd how) {
  if (how == ThreadEnd::Exit) {
    pthread_exit(nullptr);
  }
  pthread_cancel(pthread_self());
  pthread_testcancel();
}

class ForcedUnwinding : public ::testing::TestWithParam<ThreadEnd> {};

TEST_P(ForcedUnwinding, ThreadEndedByItsWorkerClearsTheRunningFlag) {
  for (int round = 0; round < 20; ++round) {
    VLSimpleThreadWorker ending([how = GetParam()] { endThisThread(how); });
    VLThread thread(&ending);
    thread.start();
    ASSERT_TRUE(waitFor([&] { return !thread.isRunning(); }));
    thread.join();
  }
}

// The workers queued behind one that ends the queue's thread still run, on a
// new consumer, without a further hand-over.
TEST_P(ForcedUnwinding, QueuedWorkersBehindAThreadEndingWorkerStillRun) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ran{0};
    std::atomic<bool> endingDeleted{false};
    struct Ending : VLIThreadWorker {
      ThreadEnd how;
      std::atomic<bool>& deleted;
      Ending(ThreadEnd end, std::atomic<bool>& flag) : how(end), deleted(flag) {}
      ~Ending() override { deleted = true; }
      void start() override { endThisThread(how); }
      void stop() override {}
    };
    Gate gate;
    executeTaskLater(worker([&gate] { gate.waitOpen(); }));
    executeTaskLater(std::make_unique<Ending>(GetParam(), endingDeleted));
    executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
    executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
    gate.open();
    ASSERT_TRUE(waitFor([&] { return ran.load() == 2; })) << "round " << round;
    EXPECT_TRUE(endingDeleted.load());
    waitForQueuedTasks();
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ForcedUnwinding, ::testing::Values(ThreadEnd::Exit, ThreadEnd::Cancel),
                         [](const ::testing::TestParamInfo<ThreadEnd>& end) {
                           return end.param == ThreadEnd::Exit ? std::string("PthreadExit") : std::string("Cancel");
                         });

// --- Hand-over against a failing launch -------------------------------------

// Caller A's launch fails after a delay; caller B hands over meanwhile. B used
// to see A's claim and return, and its worker never ran. Now B waits for A's
// launch to settle and starts the consumer itself (or fails as A did).
TEST(VLTaskQueueLifecycle, HandOverOverlappingAFailedLaunchStillRuns) {
  Watchdog watchdog("hand-over overlapping a failed launch");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    waitForQueuedTasks();
    g_launchEntered = false;
    g_launchMayFail = false;
    std::atomic<int> ranA{0};
    std::atomic<int> ranB{0};
    bool aFailed = false;
    std::thread a([&] {
      g_slowFailingLaunches = 1;  // armed here: the test's own threads must start
      try {
        executeTaskLater(std::make_unique<testsupport::CountingWorker>(ranA));
      } catch (const std::system_error&) {
        aFailed = true;
      }
    });
    ASSERT_TRUE(waitFor([] { return g_launchEntered.load(); }));
    bool bReturned = false;
    std::thread b([&] {
      executeTaskLater(std::make_unique<testsupport::CountingWorker>(ranB));
      bReturned = true;
    });
    // Give B time to reach its fast path while A's launch still hangs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_launchMayFail = true;
    a.join();
    b.join();
    EXPECT_TRUE(aFailed);
    ASSERT_TRUE(bReturned);
    // B returned normally, so both workers run without another hand-over.
    EXPECT_TRUE(waitFor([&] { return ranA.load() == 1 && ranB.load() == 1; }));
  }
}

// --- thread_local destructors on the consumer's thread -----------------------

std::atomic<int> g_cachesReleased{0};
std::atomic<bool> g_printReleases{false};

class CacheRelease : public IVLDeleteOperation {
 public:
  void performDelete() override {
    ++g_cachesReleased;
    if (g_printReleases) {
      std::fprintf(stderr, "cache released\n");
    }
  }
};

// A per-thread cache whose destructor hands its storage to delayedDelete. It
// runs after the consumer has declared "no consumer", while its thread exits.
struct PerThreadCache {
  bool used = false;
  ~PerThreadCache() {
    if (used) {
      delayedDelete(std::make_unique<CacheRelease>());
    }
  }
};

void useCache() {
  thread_local PerThreadCache cache;
  cache.used = true;
}

// The hand-over that found no consumer joined the previous consumer while
// holding the holder lock, and that consumer's thread_local destructor waited
// for the same lock: a deadlock in about a third of the runs.
TEST(VLTaskQueueLifecycle, ThreadLocalDestructorsThatHandOverDoNotDeadlock) {
  Watchdog watchdog("thread_local destructors handing over");
  constexpr int kHandOvers = 20'000;
  std::atomic<int> ran{0};
  for (int i = 0; i < kHandOvers; ++i) {
    executeTaskLater(worker([&ran] {
      useCache();
      ++ran;
    }));
    if (i % 7 == 0) {
      std::this_thread::yield();  // let the consumer catch up and end
    }
  }
  waitForQueuedTasks();
  EXPECT_EQ(ran.load(), kHandOvers);
}

std::atomic<int> g_twiceMade{0};
std::atomic<int> g_twiceDone{0};
std::atomic<int> g_twiceBudget{0};  // destructors that still hand over

void useTwiceCache();

// A per-thread cache whose destructor hands over twice, a moment apart;
// what it hands over uses the cache again on the next consumer's thread.
struct HandsOverTwiceAtThreadEnd {
  bool used = false;
  ~HandsOverTwiceAtThreadEnd() {
    if (!used) {
      return;
    }
    if (g_twiceBudget.fetch_sub(1) > 0) {
      executeTaskLater(worker([] { useTwiceCache(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      executeTaskLater(worker([] { useTwiceCache(); }));
    }
    ++g_twiceDone;
  }
};

void useTwiceCache() {
  thread_local HandsOverTwiceAtThreadEnd cache;
  if (!cache.used) {
    cache.used = true;
    ++g_twiceMade;
  }
}

// Consumer threads whose thread_local destructors each hand over twice used
// to join each other: the first hand-over started a consumer that retired
// this thread, the second found that consumer ended and joined it while it
// joined this one. Both hung, and their threads leaked. Nobody joins a
// consumer now; every destructor finishes.
TEST(VLTaskQueueLifecycle, ThreadLocalDestructorsHandingOverTwiceAllFinish) {
  Watchdog watchdog("thread_local destructors handing over twice");
  g_twiceBudget = 200;
  executeTaskLater(worker([] { useTwiceCache(); }));
  EXPECT_TRUE(waitFor([] {
    waitForQueuedTasks();
    return g_twiceBudget.load() <= 0 && g_twiceDone.load() == g_twiceMade.load();
  })) << g_twiceDone.load()
      << " of " << g_twiceMade.load() << " destructors finished";
}

// At process exit the drain joined the consumer, whose thread_local
// destructor then replaced the holder's thread itself: a double delete and a
// consumer on a queue being destroyed. Its hand-over now runs in the drain.
TEST(VLTaskQueueLifecycleDeathTest, ThreadLocalDestructorHandingOverAtExitRunsInTheDrain) {
  EXPECT_SCENARIO_EXITS(
      60,
      {
        g_printReleases = true;
        for (int i = 0; i < 3; ++i) {
          executeTaskLater(worker([] {
            useCache();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }));
        }
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit with the consumer running is the scenario
      },
      "cache released");
}

// exit() called by a queued worker runs the library's destructors on the
// consumer's own thread: the process ends normally.
TEST(VLTaskQueueLifecycleDeathTest, ExitFromAQueuedWorkerEndsTheProcessNormally) {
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

// --- fork() ---------------------------------------------------------------

// The child used to inherit "a consumer is running" and never ran a
// hand-over. Now it starts with an empty queue: its own hand-overs run, and
// the parent's queued workers run once, in the parent only.
TEST(VLTaskQueueLifecycle, ForkChildRunsItsOwnWorkAndNotTheParents) {
  Watchdog watchdog("fork while the consumer runs");
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  Gate gate;
  std::atomic<bool> consumerWaits{false};
  std::atomic<int> parentQueuedRan{0};
  VLTaskGroup parentGroup;  // its work is the parent's: the child does not wait for it
  parentGroup.executeTaskLater(worker([&gate, &consumerWaits] {
    consumerWaits = true;
    gate.waitOpen();
  }));
  executeTaskLater(worker([&parentQueuedRan, writeEnd = pipeEnds[1]] {
    ++parentQueuedRan;
    const char mark = 'P';
    static_cast<void>(write(writeEnd, &mark, 1));
  }));
  // Fork once the consumer sleeps in its worker: a thread still starting up
  // may hold a lock of the sanitizer runtimes, which a child then never gets.
  ASSERT_TRUE(waitFor([&consumerWaits] { return consumerWaits.load(); }));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(30);
    std::atomic<int> childRan{0};
    executeTaskLater(std::make_unique<testsupport::CountingWorker>(childRan));
    waitForQueuedTasks();
    parentGroup.wait();
    const int code = childRan.load() == 1 && parentQueuedRan.load() == 0 ? 0 : 1;
    std::_Exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  gate.open();
  waitForQueuedTasks();
  EXPECT_EQ(parentQueuedRan.load(), 1);
  close(pipeEnds[1]);
  std::string marks;
  char mark = 0;
  while (read(pipeEnds[0], &mark, 1) == 1) {
    marks += mark;
  }
  close(pipeEnds[0]);
  EXPECT_EQ(marks, "P") << "the parent's queued worker must run exactly once";
}

// --- Exit order -------------------------------------------------------------

// Made before main(), so destroyed after the program's exit handlers.
struct ProgramRegistry {
  std::atomic<bool> alive{true};
  ~ProgramRegistry() { alive = false; }
} g_programRegistry;

void handOverRegistryCheck() {
  executeTaskLater(worker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fprintf(stderr, "registry alive: %s\n", g_programRegistry.alive.load() ? "yes" : "no");
  }));
}

// The drain at exit used to run in the library's own static destructor,
// after the program's globals: a worker queued at exit found them destroyed.
// It now runs at the start of exit(), from the main thread or another.
TEST(VLTaskQueueExitDeathTest, WorkQueuedAtExitRunsBeforeTheProgramsGlobalsAreDestroyed) {
  EXPECT_SCENARIO_EXITS(
      30,
      {
        handOverRegistryCheck();
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit with work queued is the scenario
      },
      "registry alive: yes");
  EXPECT_SCENARIO_EXITS(
      30,
      {
        handOverRegistryCheck();
        std::thread([] {
          std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit from another thread is the scenario
        }).join();
      },
      "registry alive: yes");
}

// --- Cancellation while waiting --------------------------------------------

// A thread cancelled inside waitForQueuedTasks() left its stack ticket
// linked; the next worker to finish wrote into the dead frame (SIGSEGV, ASan
// stack-use-after-return). Waiters now keep nothing of the queue on their stack.
TEST(VLTaskQueueLifecycle, ThreadCancelledWhileWaitingLeavesTheQueueIntact) {
  Watchdog watchdog("cancellation while waiting");
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "VLTaskGroup::wait" : "waitForQueuedTasks");
    for (int round = 0; round < 20; ++round) {
      Gate gate;
      VLTaskGroup group;
      group.executeTaskLater(worker([&gate] { gate.waitOpen(); }));
      std::atomic<bool> waiting{false};
      std::thread waiter([&] {
        waiting = true;
        if (grouped) {
          group.wait();
        } else {
          waitForQueuedTasks();
        }
      });
      ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pthread_cancel(waiter.native_handle());
      waiter.join();
      gate.open();
      std::atomic<int> ran{0};
      executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
      waitForQueuedTasks();
      EXPECT_EQ(ran.load(), 1);
    }
  }
}

// --- A worker that forks ------------------------------------------------------

// In the child, the forking thread's return into the consumer loop counted
// one worker too many, so the child's waitForQueuedTasks() returned before
// its own hand-over had run. The child's waits now count its work only.
TEST(VLTaskQueueLifecycle, ForkChildOfAWorkerWaitsForItsOwnHandOver) {
#if defined(__SANITIZE_THREAD__)
  // A child forked from a thread other than the main one and starting threads
  // stops TSan itself ("dup thread with used id"); dev and asan run it.
  GTEST_SKIP() << "TSan cannot follow threads started in a child forked from a non-main thread";
#endif
  Watchdog watchdog("fork from a worker");
  std::atomic<int> childStatus{-1};
  executeTaskLater(worker([&childStatus] {
    const pid_t child = fork();
    if (child == 0) {
      alarm(30);
      static std::atomic<bool> ran{false};
      executeTaskLater(worker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ran = true;
      }));
      std::thread([] {
        waitForQueuedTasks();
        std::_Exit(ran.load() ? 0 : 1);
      }).detach();
      return;  // back into the consumer loop, as a worker does
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
      childStatus = status;
    }
  }));
  ASSERT_TRUE(waitFor([&] { return childStatus.load() != -1; }));
  EXPECT_TRUE(WIFEXITED(childStatus.load()) && WEXITSTATUS(childStatus.load()) == 0)
      << "child status " << childStatus.load();
}

// --- waitForQueuedTasks ---------------------------------------------------

TEST(VLTaskQueueDrain, ReturnsAtOnceWhenIdleAndAfterEveryEarlierWorkerOtherwise) {
  waitForQueuedTasks();
  std::atomic<int> ran{0};
  std::atomic<int> deleted{0};
  Gate gate;
  executeTaskLater(worker([&gate] { gate.waitOpen(); }));
  for (int i = 0; i < 100; ++i) {
    executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran, deleted));
  }
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
  });
  waitForQueuedTasks();
  EXPECT_EQ(ran.load(), 100);
  EXPECT_EQ(deleted.load(), 100);
  opener.join();
}

// The last worker's destructor waits at a gate: the drain, and a group's
// wait(), return only after it has run. The gate opens once the waiting
// thread sleeps (seen in /proc) or has returned, so a wait that returns
// before the deletion is always seen.
TEST(VLTaskQueueDrain, WaitEndsOnlyAfterTheLastWorkerIsDeleted) {
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "VLTaskGroup::wait" : "waitForQueuedTasks");
    waitForQueuedTasks();
    Gate gate;
    std::atomic<bool> deleting{false};
    std::atomic<int> deleted{0};
    VLTaskGroup group;
    executeTaskLater(worker([] {}));
    auto last = std::make_unique<testsupport::GatedDeletion>(gate, deleting, deleted);
    if (grouped) {
      group.executeTaskLater(std::move(last));
    } else {
      executeTaskLater(std::move(last));
    }
    EXPECT_TRUE(waitFor([&deleting] { return deleting.load(); }));
    std::atomic<pid_t> waiterTid{0};
    std::atomic<bool> returned{false};
    int deletedWhenReturned = -1;
    std::thread waiter([&] {
      waiterTid = testsupport::currentTid();
      if (grouped) {
        group.wait();
      } else {
        waitForQueuedTasks();
      }
      deletedWhenReturned = deleted.load();
      returned = true;
    });
    testsupport::waitUntilAsleep(waiterTid, [&returned] { return returned.load(); });
    gate.open();
    waiter.join();
    EXPECT_EQ(deletedWhenReturned, 1) << "the wait returned while the last worker's destructor ran";
  }
}

// Every worker handed over before a drain began has run and been deleted
// when it returns, while other threads keep handing over. The producers keep
// the backlog bounded: producers that outpace the one consumer (a loaded
// machine, an emulator) made every round wait for more than the last, and the
// test hung with millions of workers queued.
TEST(VLTaskQueueDrain, HandOversRacingTheDrainAreWaitedForWhenEarlier) {
  Watchdog watchdog("drain racing hand-overs");
  struct Counted : VLIThreadWorker {
    std::atomic<long>& deleted;
    explicit Counted(std::atomic<long>& counter) : deleted(counter) {}
    ~Counted() override { ++deleted; }
    void start() override {}
    void stop() override {}
  };
  std::atomic<long> handedOver{0};
  std::atomic<long> deleted{0};
  std::atomic<bool> stop{false};
  constexpr int kProducers = 3;
  constexpr long kBacklog = 256;
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      while (!stop.load()) {
        if (handedOver.load() - deleted.load() > kBacklog) {
          std::this_thread::yield();
          continue;
        }
        executeTaskLater(std::make_unique<Counted>(deleted));
        ++handedOver;
        std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    const long before = handedOver.load();
    waitForQueuedTasks();
    ASSERT_GE(deleted.load(), before) << "round " << round;
  }
  stop = true;
  for (std::thread& producer : producers) {
    producer.join();
  }
  waitForQueuedTasks();
  EXPECT_EQ(deleted.load(), handedOver.load());
}

TEST(VLTaskQueueDrain, CallFromAQueuedWorkerThrowsLogicError) {
  std::atomic<int> outcome{0};  // 1: logic_error, 2: returned, 3: other
  executeTaskLater(worker([&outcome] {
    try {
      waitForQueuedTasks();
      outcome = 2;
    } catch (const std::logic_error&) {
      outcome = 1;
    } catch (...) {
      outcome = 3;
    }
  }));
  waitForQueuedTasks();
  EXPECT_EQ(outcome.load(), 1);
}

}  // namespace
