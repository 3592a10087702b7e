// Edge cases of the background queue's lifecycle in one process: waiters
// cancelled again and again, groups destroyed or waited for from odd places,
// threads that hand over at their end, exit() from another thread, a drain
// that keeps getting work, and fork() racing hand-overs. Each scenario runs
// in a child that ends itself with SIGALRM.
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLParallelWorker.h>
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "support/ChildScenario.h"
#include "support/Recording.h"
#include "support/TaskQueueNames.h"
#include "support/Workers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::Threading::VLParallelWorker;
using testsupport::Gate;
using testsupport::waitFor;
using testsupport::worker;
namespace Memory = Orvane::Vistrel::Utility::Memory;

// Ends the child with a message when `done` does not hold in time.
template <typename Predicate>
void expectSoon(Predicate done, const char* what) {
  if (!waitFor(done)) {
    std::fprintf(stderr, "timed out: %s\n", what);
    std::_Exit(94);
  }
}

int threadCount() {
  int count = 0;
  if (DIR* const tasks = opendir("/proc/self/task")) {
    while (const dirent* const entry = readdir(tasks)) {  // NOLINT(concurrency-mt-unsafe): one reader
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
  }
  return count;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kCountThreads = false;  // TSan starts a thread of its own meanwhile
#else
constexpr bool kCountThreads = true;
#endif

// Two hundred waiters cancelled inside their wait, alternating the process-
// wide wait and a group's, with a worker still queued each time; then the
// queue still hands over, runs and waits as before.
TEST(VLTaskQueueEdgeCase, TwoHundredCancelledWaitersLeaveTheQueueWorking) {
  EXPECT_SCENARIO_EXITS(
      120,
      {
        for (int round = 0; round < 200; ++round) {
          Gate gate;
          VLTaskGroup group;
          group.executeTaskLater(worker([&gate] { gate.waitOpen(); }));
          std::atomic<bool> waiting{false};
          const bool grouped = (round % 2) == 1;
          std::thread waiter([&] {
            waiting = true;
            if (grouped) {
              group.wait();
            } else {
              waitForQueuedTasks();
            }
            std::fprintf(stderr, "a cancelled waiter returned\n");
          });
          expectSoon([&] { return waiting.load(); }, "the waiter");
          if ((round % 4) < 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
          pthread_cancel(waiter.native_handle());
          waiter.join();
          gate.open();
          group.wait();
        }
        std::atomic<int> ran{0};
        VLTaskGroup group;
        for (int i = 0; i < 50; ++i) {
          executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
          group.executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
        }
        group.wait();
        waitForQueuedTasks();
        std::fprintf(stderr, "ran %d\n", ran.load());
      },
      "^ran 100\n$");
}

// A group destroyed inside one of its own workers cannot wait there; its
// queued work, and the follow-ups that work hands over, still run. One
// destroyed on another thread waits for its pending work first.
TEST(VLTaskQueueEdgeCase, GroupDestroyedWhileItsWorkIsPending) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        std::atomic<int> ran{0};
        std::vector<std::unique_ptr<Gate>> gates;
        for (int round = 0; round < 20; ++round) {
          auto* const group = new VLTaskGroup;
          Gate& handedOver = *gates.emplace_back(std::make_unique<Gate>());
          group->executeTaskLater(worker([group, &handedOver] {
            handedOver.waitOpen();
            delete group;
          }));
          group->executeTaskLater(worker([&ran] {
            ++ran;
            executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
          }));
          handedOver.open();
        }
        waitForQueuedTasks();
        waitForQueuedTasks();
        std::fprintf(stderr, "inside a worker: %d\n", ran.load());
        ran = 0;
        for (int round = 0; round < 20; ++round) {
          Gate gate;
          auto group = std::make_unique<VLTaskGroup>();
          group->executeTaskLater(worker([&gate, &ran] {
            gate.waitOpen();
            executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
          }));
          std::thread destroyer([&group] { group.reset(); });
          gate.open();
          destroyer.join();
          if (ran.load() != round + 1) {
            std::fprintf(stderr, "destroyed before its follow-up ran\n");
          }
        }
        std::fprintf(stderr, "on another thread: %d\n", ran.load());
      },
      "^inside a worker: 40\non another thread: 20\n$");
}

// A worker of one group waits for another group: with that group's work
// queued behind it, the wait would wait for itself and throws; once that work
// is done, it returns.
TEST(VLTaskQueueEdgeCase, GroupWaitFromAWorkerOfAnotherGroup) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        VLTaskGroup first;
        VLTaskGroup second;
        std::atomic<int> ran{0};
        Gate queuedBehind;
        first.executeTaskLater(worker([&] {
          queuedBehind.waitOpen();
          try {
            second.wait();
            std::fprintf(stderr, "waited for queued work\n");
          } catch (const std::logic_error&) {
            std::fprintf(stderr, "refused\n");
          }
        }));
        second.executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
        queuedBehind.open();
        first.wait();
        second.wait();
        first.executeTaskLater(worker([&] {
          second.wait();
          std::fprintf(stderr, "nothing to wait for\n");
        }));
        first.wait();
      },
      "^refused\nnothing to wait for\n$");
}

// Thirty-two detached threads each hand over twice from a thread_local
// destructor at their end; every hand-over runs and no thread is left over.
TEST(VLTaskQueueEdgeCase, DetachedThreadsHandingOverTwiceAtTheirEndLeaveNoThread) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        static std::atomic<int> ran{0};
        struct HandsOverAtThreadEnd {
          ~HandsOverAtThreadEnd() {
            executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
            executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
          }
        };
        const int before = threadCount();
        for (int round = 0; round < 4; ++round) {
          for (int i = 0; i < 8; ++i) {
            std::thread([] {
              static thread_local HandsOverAtThreadEnd atEnd;
              static_cast<void>(&atEnd);
            }).detach();
          }
          expectSoon([round] { return ran.load() == 16 * (round + 1); }, "the hand-overs");
        }
        waitForQueuedTasks();
        if (kCountThreads) {
          expectSoon([before] { return threadCount() <= before; }, "the threads to end");
        }
        std::fprintf(stderr, "ran %d, threads left over: none\n", ran.load());
      },
      "ran 64, threads left over: none");
}

// exit() from another thread while the main thread waits in
// waitForQueuedTasks(): the queued work runs in the drain, and the process
// ends normally.
TEST(VLTaskQueueEdgeCaseDeathTest, ExitFromAnotherThreadWhileMainWaits) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        static Gate gate;
        executeTaskLater(worker([] {
          gate.waitOpen();
          std::fprintf(stderr, "first worker ran\n");
        }));
        executeTaskLater(worker([] { std::fprintf(stderr, "second worker ran\n"); }));
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          gate.open();
          std::exit(0);  // NOLINT(concurrency-mt-unsafe): the scenario is exit() from a thread
        }).detach();
        waitForQueuedTasks();
        for (;;) {
          std::this_thread::sleep_for(std::chrono::seconds(1));  // exit() ends the process
        }
      },
      "^first worker ran\nsecond worker ran\n$");
}

// At return from main(), a worker that hands over its successor 2000 times:
// the drain runs the whole chain before the process ends.
TEST(VLTaskQueueEdgeCaseDeathTest, DrainAtExitRunsAChainOfFollowUps) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        struct Chain {
          static void next(int left) {
            if (left == 0) {
              std::fprintf(stderr, "chain done\n");
              return;
            }
            executeTaskLater(worker([left] { next(left - 1); }));
          }
        };
        Chain::next(2000);
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): one thread calls exit()
      },
      "^chain done\n$");
}

// At return from main(), a periodic worker that hands a new copy of itself
// over each time it runs: the drain used to wait for an empty queue forever.
// Follow-ups are bounded during the exit, so the process ends, and the end of
// the chain is reported once.
TEST(VLTaskQueueEdgeCaseDeathTest, DrainAtExitEndsAWorkerThatRequeuesItself) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        struct Periodic {
          static void again() {
            executeTaskLater(worker([] { again(); }));
          }
        };
        Periodic::again();
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): one thread calls exit()
      },
      "^Error --> executeTaskLater: a queued worker's start\\(\\) ended with an exception: executeTaskLater: the "
      "process is exiting and this chain of follow-ups is too long\n$");
}

// The same periodic worker, handing its copy over from the body of a
// parallel loop that runs on one of oneTBB's threads (the worker's own thread
// waits until another thread took the other index): the loop carries the
// worker's place in the chain of follow-ups, so the exit still ends.
TEST(VLTaskQueueEdgeCaseDeathTest, DrainAtExitEndsAWorkerThatRequeuesItselfFromALoopBody) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        struct Periodic {
          static void again() {
            executeTaskLater(worker([] {
              const std::thread::id self = std::this_thread::get_id();
              std::atomic<bool> elsewhere{false};
              VLParallelWorker::parallelFor(0, 2, 1, [&](std::size_t) {
                if (std::this_thread::get_id() != self) {
                  if (!elsewhere.exchange(true)) {
                    again();
                  }
                  return;
                }
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
                while (!elsewhere.load() && std::chrono::steady_clock::now() < until) {
                  std::this_thread::yield();
                }
              });
              if (!elsewhere.load()) {
                again();  // no other thread took part: hand over from the worker itself
              }
            }));
          }
        };
        Periodic::again();
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): one thread calls exit()
      },
      "^Error --> executeTaskLater: a queued worker's start\\(\\) ended with an exception: executeTaskLater: the "
      "process is exiting and this chain of follow-ups is too long\n$");
}

// At exit, a long list deleted through delayedDelete one node at a time: each
// node's destructor hands the next node over. Past the bound the hand-over
// comes from a destructor, where an exception ends the process with
// std::terminate; the rest of the list is left instead, and reported once.
TEST(VLTaskQueueEdgeCaseDeathTest, DrainAtExitEndsADeletionChainHandedOverFromDestructors) {
  EXPECT_SCENARIO_EXITS(
      20,
      {
        struct Node : Memory::IVLDeleteOperation {
          explicit Node(int left) : left(left) {}
          ~Node() override {
            if (left > 0) {
              Memory::delayedDelete(std::make_unique<Node>(left - 1));
            }
          }
          void performDelete() override {}
          int left;
        };
        Memory::delayedDelete(std::make_unique<Node>(1 << 30));  // longer than any exit bound
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): one thread calls exit()
      },
      "^Error --> executeTaskLater: the process is exiting and this chain of follow-ups is too long; the work "
      "handed over from a destructor is neither run nor deleted\n$");
}

// fork() while other threads hand over in a loop: the child's queue is
// consistent, runs its own hand-over and its waits return; 30 forks. With
// `queueMadeFirst` false the first fork may meet another thread making the
// queue at its first hand-over.
void forkRacingHandOvers(bool queueMadeFirst) {
#if defined(_WIN32)
  static_cast<void>(queueMadeFirst);
  GTEST_SKIP() << "fork() is POSIX";
#else
  EXPECT_SCENARIO_EXITS(
      120,
      {
        if (queueMadeFirst) {
          executeTaskLater(worker([] {}));
          waitForQueuedTasks();
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> feeders;
        feeders.reserve(4);
        for (int i = 0; i < 4; ++i) {
          feeders.emplace_back([&stop] {
            VLTaskGroup group;
            while (!stop.load()) {
              executeTaskLater(worker([] {}));
              group.executeTaskLater(worker([] {}));
            }
          });
        }
        int good = 0;
        for (int round = 0; round < 30; ++round) {
          const pid_t child = fork();
          if (child == 0) {
            alarm(20);
            std::atomic<int> ran{0};
            VLTaskGroup group;
            group.executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
            executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
            group.wait();
            waitForQueuedTasks();
            std::_Exit(ran.load() == 2 ? 0 : 1);
          }
          int status = 0;
          if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++good;
          } else {
            std::fprintf(stderr, "child %d: status %#x\n", round, static_cast<unsigned int>(status));
          }
        }
        stop = true;
        for (std::thread& feeder : feeders) {
          feeder.join();
        }
        waitForQueuedTasks();
        std::fprintf(stderr, "good children: %d\n", good);
      },
      "good children: 30");
#endif
}

TEST(VLTaskQueueEdgeCase, ForkRacingHandOversGivesTheChildAWorkingQueue) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "TSan does not follow threads started in a child of a multithreaded process";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "ASan's allocator lock may be held by another thread at fork(): the child's allocation hangs";
#else
  forkRacingHandOvers(true);
#endif
}

// Fault: fork() while another thread is inside the queue's first use (once a
// function-local static): the child's first hand-over waited forever on the
// initialization guard of a thread it does not have.
TEST(VLTaskQueueEdgeCase, ForkRacingTheQueuesFirstUse) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "TSan does not follow threads started in a child of a multithreaded process";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "ASan's allocator lock may be held by another thread at fork(): the child's allocation hangs";
#else
  forkRacingHandOvers(false);
#endif
}

}  // namespace
