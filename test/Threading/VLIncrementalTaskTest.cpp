#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLThread.h>

#include <gtest/gtest.h>

#include "support/ChildScenario.h"
#include "support/Workers.h"

#if !defined(_WIN32)
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A child of a multithreaded process goes on here (the fork test).
extern "C" const char* __tsan_default_options() {  // NOLINT(bugprone-reserved-identifier): the sanitizer's hook
  return "die_after_fork=0";
}

namespace {

using Orvane::Vistrel::Utility::Threading::VLIncrementalTask;
using Orvane::Vistrel::Utility::Threading::VLIncrementalTaskThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLThread;
using Status = VLIncrementalTask::Status;
using namespace std::chrono_literals;

// The racy scenarios (label `stress`) run this many times in one process, so
// that one run meets many interleavings, more so pinned to one CPU.
constexpr int kStressRounds = 50;

struct HookError : std::runtime_error {
  HookError() : std::runtime_error("hook failed") {}
};

enum class Hook { None, IncrementWork, ComputeProgress, CompleteWork, CancelWork };

// A task whose hooks count their calls and do what the test scripts. The
// counters are atomic because tests read them while another thread runs the
// task; the scripts are set before any thread starts.
class ScriptedTask : public VLIncrementalTask {
 public:
  using VLIncrementalTask::setStatus;

  std::function<int()> progress = [] { return 0; };
  std::function<void(ScriptedTask&)> onIncrement;
  std::function<void(ScriptedTask&)> onComplete;
  std::function<void(ScriptedTask&)> onCancel;
  Hook throwFrom = Hook::None;

  std::atomic<int> increments{0};
  std::atomic<int> progressCalls{0};
  std::atomic<int> completions{0};
  std::atomic<int> cancellations{0};
  std::atomic<int> incrementsAtCancel{-1};  // read in cancelWork(), under the task's lock

  void resetCounts() {
    increments = 0;
    progressCalls = 0;
    completions = 0;
    cancellations = 0;
  }

  void incrementWork() override {
    ++increments;
    throwIf(Hook::IncrementWork);
    if (onIncrement) {
      onIncrement(*this);
    }
  }

  int computeProgress() override {
    ++progressCalls;
    throwIf(Hook::ComputeProgress);
    return progress();
  }

 protected:
  void completeWork() override {
    ++completions;
    throwIf(Hook::CompleteWork);
    if (onComplete) {
      onComplete(*this);
    }
  }

  void cancelWork() override {
    ++cancellations;
    incrementsAtCancel = increments.load();
    throwIf(Hook::CancelWork);
    if (onCancel) {
      onCancel(*this);
    }
  }

 private:
  void throwIf(Hook hook) const {
    if (throwFrom == hook) {
      throw HookError();
    }
  }
};

// Runs `body` on a thread of its own and waits at most `limit` for it; an
// exception from `body` is rethrown here. A hang cannot be undone (the thread
// still uses the test's objects), so it ends the binary instead of blocking.
void runBounded(const char* what, const std::function<void()>& body, std::chrono::seconds limit = 20s) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread thread([outcome, &body] {
    std::exception_ptr error;
    try {
      body();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->error = error;
    outcome->done = true;
    outcome->changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(outcome->mutex);
    if (!outcome->changed.wait_for(lock, limit, [&] { return outcome->done; })) {
      std::fprintf(stderr, "FATAL: %s did not finish within %lld s\n", what, static_cast<long long>(limit.count()));
      std::abort();
    }
  }
  thread.join();
  if (outcome->error) {
    std::rethrow_exception(outcome->error);
  }
}

// Spins until `count` reaches `target`; callers bound it with runBounded.
void waitUntilAtLeast(const std::atomic<int>& count, int target) {
  while (count.load() < target) {
    std::this_thread::yield();
  }
}

// A stopped timer reads exactly the same twice; a running one moves on.
bool timerRuns(VLIncrementalTask& task) {
  const double before = task.getRuntime();
  std::this_thread::sleep_for(2ms);
  return task.getRuntime() > before;
}

TEST(VLIncrementalTaskTest, NewTaskIsRunningWithZeroProgressAndStoppedTimer) {
  ScriptedTask task;
  EXPECT_EQ(task.getStatus(), VLIncrementalTask::Running);
  EXPECT_EQ(task.getProgress(), 0);
  EXPECT_EQ(task.getRuntime(), 0.0);
  EXPECT_FALSE(timerRuns(task));
  EXPECT_EQ(task.increments, 0);
}

enum class Event { RunIncrement, RunToCompletion, Cancel };

// Every row of the state table. Each task first runs one increment at
// progress 0 (so its timer runs), is moved to `from` with setStatus(), and
// then sees `event` with computeProgress() returning `progress`.
TEST(VLIncrementalTaskTest, StateTable) {
  struct Row {
    const char* name;
    Status from;
    Event event;
    int progress;
    bool completeFails;
    Status to;
    int increments;
    int completions;
    int cancellations;
    int progressAfter;
    bool timerRuns;
  };
  const Row rows[] = {
      {"progress 100 completes", Status::Running, Event::RunIncrement, 100, false, Status::Completed, 1, 1, 0, 100,
       false},
      {"progress above 100 completes", Status::Running, Event::RunIncrement, 250, false, Status::Completed, 1, 1, 0,
       250, false},
      {"completeWork failing the task", Status::Running, Event::RunIncrement, 100, true, Status::Failed, 1, 1, 0, 100,
       false},
      {"progress below 100", Status::Running, Event::RunIncrement, 99, false, Status::Running, 1, 0, 0, 99, true},
      {"negative progress is stored", Status::Running, Event::RunIncrement, -7, false, Status::Running, 1, 0, 0, -7,
       true},
      {"runToCompletion ends with the completing increment", Status::Running, Event::RunToCompletion, 100, false,
       Status::Completed, 1, 1, 0, 100, false},
      {"cancel a running task", Status::Running, Event::Cancel, 100, false, Status::Cancelled, 0, 0, 1, 0, false},
      {"cancel a cancelled task", Status::Cancelled, Event::Cancel, 100, false, Status::Cancelled, 0, 0, 1, 0, false},
      {"cancel a completed task", Status::Completed, Event::Cancel, 100, false, Status::Cancelled, 0, 0, 1, 0, false},
      {"cancel a failed task", Status::Failed, Event::Cancel, 100, false, Status::Failed, 0, 0, 1, 0, false},
      {"increment on a cancelled task", Status::Cancelled, Event::RunIncrement, 100, false, Status::Cancelled, 0, 0, 0,
       0, false},
      {"increment on a completed task", Status::Completed, Event::RunIncrement, 100, false, Status::Completed, 0, 0, 0,
       0, false},
      {"increment on a failed task", Status::Failed, Event::RunIncrement, 100, false, Status::Failed, 0, 0, 0, 0,
       false},
      {"runToCompletion on a cancelled task", Status::Cancelled, Event::RunToCompletion, 100, false, Status::Cancelled,
       0, 0, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedTask task;
    ASSERT_EQ(task.runIncrement(), Status::Running);
    if (row.from != Status::Running) {
      task.setStatus(row.from);
    }
    task.resetCounts();
    task.progress = [&row] { return row.progress; };
    if (row.completeFails) {
      task.onComplete = [](ScriptedTask& self) { self.setStatus(Status::Failed); };
    }

    switch (row.event) {
      case Event::RunIncrement:
        EXPECT_EQ(task.runIncrement(), row.to);
        break;
      case Event::RunToCompletion:
        runBounded("runToCompletion", [&] { task.runToCompletion(); });
        break;
      case Event::Cancel:
        task.cancel();
        break;
    }

    EXPECT_EQ(task.getStatus(), row.to);
    EXPECT_EQ(task.getProgress(), row.progressAfter);
    EXPECT_EQ(task.peekStatus(), row.to);
    EXPECT_EQ(task.peekProgress(), row.progressAfter);
    EXPECT_EQ(task.increments, row.increments);
    EXPECT_EQ(task.progressCalls, row.increments);
    EXPECT_EQ(task.completions, row.completions);
    EXPECT_EQ(task.cancellations, row.cancellations);
    EXPECT_EQ(timerRuns(task), row.timerRuns);
  }
}

// The completion test reads the status as incrementWork() left it.
TEST(VLIncrementalTaskTest, CompletionFollowsTheStatusTheIncrementLeft) {
  struct Row {
    Status setByIncrement;
    int progress;
    Status to;
    int completions;
  };
  const Row rows[] = {
      {Status::Completed, 100, Status::Completed, 0}, {Status::Failed, 100, Status::Failed, 0},
      {Status::Cancelled, 100, Status::Completed, 1}, {Status::Running, 100, Status::Completed, 1},
      {Status::Cancelled, 50, Status::Cancelled, 0},  {Status::Failed, 50, Status::Failed, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "incrementWork sets " << row.setByIncrement << ", progress " << row.progress);
    ScriptedTask task;
    task.progress = [&row] { return row.progress; };
    task.onIncrement = [&row](ScriptedTask& self) { self.setStatus(row.setByIncrement); };
    EXPECT_EQ(task.runIncrement(), row.to);
    EXPECT_EQ(task.getProgress(), row.progress);
    EXPECT_EQ(task.completions, row.completions);
    EXPECT_FALSE(timerRuns(task));
  }
}

TEST(VLIncrementalTaskTest, RunToCompletionRunsUntilProgressReaches100) {
  ScriptedTask task;
  task.progress = [&task] { return 25 * task.increments; };
  runBounded("runToCompletion", [&] { task.runToCompletion(); });
  EXPECT_EQ(task.getStatus(), Status::Completed);
  EXPECT_EQ(task.increments, 4);
  EXPECT_EQ(task.completions, 1);
  EXPECT_EQ(task.getProgress(), 100);
}

TEST(VLIncrementalTaskTest, RuntimeGrowsOnlyWhileTheTaskIsWorkedOn) {
  ScriptedTask task;
  EXPECT_FALSE(timerRuns(task)) << "before the first increment";

  task.runIncrement();
  EXPECT_TRUE(timerRuns(task)) << "from the first working increment";

  task.setStatus(Status::Failed);
  const double failedAt = task.getRuntime();
  EXPECT_GT(failedAt, 0.0);
  EXPECT_FALSE(timerRuns(task)) << "after leaving Running";
  task.runIncrement();
  task.cancel();
  EXPECT_EQ(task.getStatus(), Status::Failed) << "Failed is left only through setStatus()";
  EXPECT_EQ(task.getRuntime(), failedAt);

  task.setStatus(Status::Running);
  EXPECT_FALSE(timerRuns(task)) << "set back to Running, before the next increment";
  task.runIncrement();
  EXPECT_TRUE(timerRuns(task)) << "resumed by the next increment";
  EXPECT_GT(task.getRuntime(), failedAt) << "the restarted timer adds to the earlier measurement";

  task.progress = [] { return 100; };
  EXPECT_EQ(task.runIncrement(), Status::Completed);
  EXPECT_FALSE(timerRuns(task)) << "after completion";
}

// Each hook throws once. The operation passes the exception on with the lock
// released (a later getStatus() from another thread returns) and status and
// progress as the hook left them; the task then works on normally.
TEST(VLIncrementalTaskTest, ExceptionFromAHookLeavesTheTaskUsable) {
  struct Row {
    Hook hook;
    Event operation;
    int progressAfterThrow;
  };
  const Row rows[] = {
      {Hook::IncrementWork, Event::RunIncrement, 10},
      {Hook::IncrementWork, Event::RunToCompletion, 10},
      {Hook::ComputeProgress, Event::RunIncrement, 10},
      {Hook::CompleteWork, Event::RunIncrement, 100},
      {Hook::CancelWork, Event::Cancel, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "hook " << static_cast<int>(row.hook) << ", operation "
                                      << static_cast<int>(row.operation));
    ScriptedTask task;
    int nextProgress = 10;
    task.progress = [&nextProgress] { return nextProgress; };
    task.runIncrement();
    nextProgress = 100;
    task.throwFrom = row.hook;

    EXPECT_THROW(runBounded("operation with a throwing hook",
                            [&] {
                              switch (row.operation) {
                                case Event::RunIncrement:
                                  task.runIncrement();
                                  break;
                                case Event::RunToCompletion:
                                  task.runToCompletion();
                                  break;
                                case Event::Cancel:
                                  task.cancel();
                                  break;
                              }
                            }),
                 HookError);

    Status status = Status::Completed;
    int progress = -1;
    runBounded("getStatus after the exception", [&] {
      status = task.getStatus();
      progress = task.getProgress();
    });
    EXPECT_EQ(status, Status::Running);
    EXPECT_EQ(progress, row.progressAfterThrow);
    EXPECT_EQ(task.peekStatus(), Status::Running);
    EXPECT_EQ(task.peekProgress(), row.progressAfterThrow);
    EXPECT_TRUE(timerRuns(task));

    task.throwFrom = Hook::None;
    if (row.operation == Event::Cancel) {
      task.cancel();
      EXPECT_EQ(task.getStatus(), Status::Cancelled);
    } else {
      EXPECT_EQ(task.runIncrement(), Status::Completed);
    }
  }
}

TEST(VLIncrementalTaskTest, ThreadWorkerRunsTheTaskOnAVLThread) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ScriptedTask task;
    task.progress = [&task] { return 10 * task.increments; };
    VLIncrementalTaskThreadWorker worker(task);
    VLThread thread(&worker);
    thread.start();
    runBounded("VLThread::join", [&] { thread.join(); });
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(task.getStatus(), Status::Completed);
    EXPECT_EQ(task.increments, 10);
  }
}

TEST(VLIncrementalTaskTest, ThreadWorkerStopBeforeStartRunsNoIncrement) {
  ScriptedTask task;
  VLIncrementalTaskThreadWorker worker(task);
  worker.stop();
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
  runBounded("start after stop", [&] { worker.start(); });
  EXPECT_EQ(task.increments, 0);
  EXPECT_EQ(task.cancellations, 1);
}

// cancel() from another thread at varying points of a runToCompletion() loop:
// the loop ends after the increment in progress, so no increment follows the
// one that cancelWork() saw. A reader polls the unlocked getRuntime() and the
// locked getters meanwhile.
TEST(VLIncrementalTaskTest, CancelFromAnotherThreadEndsRunToCompletion) {
  for (int trial = 1; trial <= 20; ++trial) {
    SCOPED_TRACE(::testing::Message() << "cancel after " << trial << " increments");
    ScriptedTask task;
    task.onIncrement = [](ScriptedTask&) { std::this_thread::sleep_for(50us); };
    std::atomic<bool> runtimeWentBack{false};
    runBounded("runToCompletion with a cancel", [&] {
      std::atomic<bool> loopEnded{false};
      std::thread loop([&] {
        task.runToCompletion();
        loopEnded = true;
      });
      std::thread reader([&] {
        double last = 0.0;
        while (!loopEnded) {
          const double now = task.getRuntime();
          runtimeWentBack = runtimeWentBack || now < last;
          last = now;
          (void)task.getStatus();
          (void)task.getProgress();
        }
      });
      waitUntilAtLeast(task.increments, trial);
      task.cancel();
      loop.join();
      reader.join();
    });
    EXPECT_EQ(task.getStatus(), Status::Cancelled);
    EXPECT_EQ(task.cancellations, 1);
    EXPECT_GE(task.incrementsAtCancel, trial);
    EXPECT_EQ(task.increments, task.incrementsAtCancel);
    EXPECT_FALSE(runtimeWentBack);
  }
}

#if defined(__linux__)
using testsupport::threadState;
#endif

// Regression: cancel() and getProgress() starved by a runToCompletion() loop.
// VLMutex grants no order, and the loop relocked at once after each increment,
// so a waiting caller rarely got in on a loaded machine. A caller that sleeps
// on the lock while increment N runs must now get in right after it. The
// increment waits until the caller sleeps on the lock (seen in /proc), so no
// scheduling delay of the caller can let the loop run on. The progress is
// minus the increment count, so getProgress() tells when it got in.
TEST(VLIncrementalTaskTest, WaitingCallersAreNotStarvedByABusyRunLoop) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs /proc to see the caller sleep on the lock";
#else
  struct Row {
    const char* name;
    std::function<int(ScriptedTask&)> incrementsWhenIn;
  };
  const Row rows[] = {
      {"cancel",
       [](ScriptedTask& task) {
         task.cancel();
         return task.incrementsAtCancel.load();
       }},
      {"getProgress", [](ScriptedTask& task) { return -task.getProgress(); }},
  };
  constexpr int kHeldIncrement = 20;
  for (int trial = 0; trial < 20; ++trial) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.name << ", trial " << trial);
      ScriptedTask task;
      std::atomic<pid_t> callerTid{0};
      task.onIncrement = [&callerTid](ScriptedTask& self) {
        if (self.increments == kHeldIncrement) {
          while (callerTid.load() == 0 || threadState(callerTid.load()) != 'S') {
            std::this_thread::yield();
          }
        }
      };
      task.progress = [&task] { return -task.increments; };
      int incrementsWhenIn = -1;
      runBounded("a waiting caller against a busy run loop", [&] {
        std::thread loop([&] { task.runToCompletion(); });
        waitUntilAtLeast(task.increments, kHeldIncrement);
        std::thread caller([&] {
          callerTid = static_cast<pid_t>(syscall(SYS_gettid));
          incrementsWhenIn = row.incrementsWhenIn(task);
        });
        caller.join();
        task.cancel();
        loop.join();
      });
      EXPECT_EQ(incrementsWhenIn, kHeldIncrement) << "increments run while the caller waited for the lock";
    }
  }
#endif
}

// cancel() takes the task's lock, so it waits for the increment in progress:
// cancelWork() never runs during incrementWork(), and cancel() returns only
// after the increment. The increment holds on until the cancelling thread
// sleeps (seen in /proc) or cancel() has returned.
TEST(VLIncrementalTaskTest, CancelWaitsForTheIncrementInProgress) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs /proc to see the cancelling thread sleep on the lock";
#else
  ScriptedTask task;
  std::atomic<bool> inIncrement{false};
  std::atomic<bool> cancelDuringIncrement{false};
  std::atomic<bool> cancelReturned{false};
  std::atomic<bool> returnedDuringIncrement{false};
  std::atomic<pid_t> cancellerTid{0};
  task.onIncrement = [&](ScriptedTask&) {
    inIncrement = true;
    testsupport::waitUntilAsleep(cancellerTid, [&cancelReturned] { return cancelReturned.load(); });
    returnedDuringIncrement = cancelReturned.load();
    inIncrement = false;
  };
  task.onCancel = [&](ScriptedTask&) { cancelDuringIncrement = inIncrement.load(); };
  runBounded("cancel() during a long increment", [&] {
    std::thread increment([&task] { task.runIncrement(); });
    while (!inIncrement.load()) {
      std::this_thread::yield();
    }
    std::thread canceller([&] {
      cancellerTid = testsupport::currentTid();
      task.cancel();
      cancelReturned = true;
    });
    canceller.join();
    increment.join();
  });
  EXPECT_FALSE(returnedDuringIncrement.load()) << "cancel() returned while the increment ran";
  EXPECT_FALSE(cancelDuringIncrement.load()) << "cancelWork() ran during incrementWork()";
  EXPECT_EQ(task.cancellations, 1);
  EXPECT_EQ(task.getStatus(), Status::Cancelled);
#endif
}

// A poll while an increment holds the lock returns at once with the values
// from before that increment, from another thread and from the task's own
// hook; the increment's result shows once it has finished.
TEST(VLIncrementalTaskTest, PeekDuringALongIncrementReturnsThePublishedValuesAtOnce) {
  ScriptedTask task;
  int nextProgress = 30;
  task.progress = [&nextProgress] { return nextProgress; };
  ASSERT_EQ(task.runIncrement(), Status::Running);
  nextProgress = 100;
  std::atomic<bool> inIncrement{false};
  std::atomic<bool> release{false};
  Status seenInHook = Status::Failed;
  int progressInHook = -1;
  task.onIncrement = [&](ScriptedTask& self) {
    seenInHook = self.peekStatus();
    progressInHook = self.peekProgress();
    inIncrement = true;
    while (!release) {
      std::this_thread::yield();
    }
  };
  std::thread increment([&task] { task.runIncrement(); });
  runBounded("peek during a long increment", [&] {
    while (!inIncrement) {
      std::this_thread::yield();
    }
    EXPECT_EQ(task.peekStatus(), Status::Running);
    EXPECT_EQ(task.peekProgress(), 30);
  });
  release = true;
  increment.join();
  EXPECT_EQ(seenInHook, Status::Running);
  EXPECT_EQ(progressInHook, 30);
  EXPECT_EQ(task.peekStatus(), Status::Completed);
  EXPECT_EQ(task.peekProgress(), 100);

  task.setStatus(Status::Running);
  EXPECT_EQ(task.peekStatus(), Status::Running) << "a setStatus() outside the hooks is published";
}

// A poller races a run loop whose increments pass through a status they do
// not keep (Failed, then back to Running) and a cancel() from a third thread.
// Every value it sees is one the locked getters could have returned: the
// progress never goes back, Failed never shows, and after Cancelled or
// Completed the status never returns to Running.
TEST(VLIncrementalTaskTest, PollerSeesOnlyValuesTheLockedGettersCouldReturn) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const bool cancelled = round % 2 == 1;
    ScriptedTask task;
    task.progress = [&task] { return task.increments.load() / 4; };
    task.onIncrement = [](ScriptedTask& self) {
      self.setStatus(Status::Failed);
      self.setStatus(Status::Running);
    };
    std::atomic<bool> done{false};
    bool wentBack = false;
    bool sawFailed = false;
    bool reopened = false;
    int polls = 0;
    runBounded("poller against a run loop", [&] {
      std::thread poller([&] {
        int lastProgress = 0;
        bool ended = false;
        while (!done || polls < 10) {
          const Status status = task.peekStatus();
          const int progress = task.peekProgress();
          wentBack = wentBack || progress < lastProgress;
          sawFailed = sawFailed || status == Status::Failed;
          reopened = reopened || (ended && status == Status::Running);
          ended = ended || status != Status::Running;
          lastProgress = progress;
          ++polls;
        }
      });
      std::thread loop([&task] { task.runToCompletion(); });
      if (cancelled) {
        waitUntilAtLeast(task.increments, 40 + round);
        task.cancel();
      }
      loop.join();
      done = true;
      poller.join();
    });
    EXPECT_FALSE(wentBack);
    EXPECT_FALSE(sawFailed);
    EXPECT_FALSE(reopened);
    EXPECT_EQ(task.peekStatus(), task.getStatus());
    EXPECT_EQ(task.peekProgress(), task.getProgress());
  }
}

TEST(VLIncrementalTaskTest, StatusNames) {
  struct Row {
    Status status;
    const char* text;
  };
  const Row rows[] = {
      {Status::Running, "Running"},     {Status::Cancelled, "Cancelled"},      {Status::Failed, "Failed"},
      {Status::Completed, "Completed"}, {static_cast<Status>(7), "Status(7)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(toString(row.status), row.text);
    std::ostringstream out;
    out << row.status;
    EXPECT_EQ(out.str(), row.text);
  }
}

// Regression: a fork() child hung when it destroyed a task that a thread of
// the parent was incrementing: the child waited for a lock whose holder it
// does not have. The child now finds the task frozen as last published.
TEST(VLIncrementalTaskTest, ForkChildOfAParentInAnIncrementDoesNotHang) {
#if defined(_WIN32)
  GTEST_SKIP() << "fork() is POSIX";
#else
  EXPECT_SCENARIO_EXITS(
      60,
      {
        auto* task = new ScriptedTask;
        task->progress = [] { return 40; };
        task->runIncrement();
        std::atomic<bool> inIncrement{false};
        std::atomic<bool> release{false};
        task->onIncrement = [&](ScriptedTask&) {
          inIncrement = true;
          while (!release) {
            std::this_thread::yield();
          }
        };
        std::thread increment([task] { task->runIncrement(); });
        while (!inIncrement) {
          std::this_thread::yield();
        }
        const pid_t child = fork();
        if (child == 0) {
          alarm(20);
          const bool frozen = task->getStatus() == Status::Running && task->getProgress() == 40 &&
                              task->peekProgress() == 40 && task->runIncrement() == Status::Running;
          task->cancel();
          task->runToCompletion();
          const bool untouched = task->cancellations == 0 && task->increments == 2;
          delete task;
          // A normal exit, as Python's multiprocessing children finalize.
          std::exit(frozen && untouched ? 0 : 3);  // NOLINT(concurrency-mt-unsafe): the child has one thread
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::fprintf(stderr, "child %s %d\n", WIFEXITED(status) ? "exited" : "signalled",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        release = true;
        increment.join();
        task->cancel();
        std::fprintf(stderr, "parent %s\n", toString(task->getStatus()).c_str());
        delete task;
      },
      "child exited 0\nparent Cancelled");
#endif
}

// Regression: a fork() child hung in its first call on a task that a parent
// thread had just locked, or was just unlocking: the lock's holder marked it
// only after locking and cleared the mark before unlocking.
TEST(VLIncrementalTaskTest, ForkChildOfAParentTakingOrReleasingTheLockDoesNotHang) {
#if defined(_WIN32)
  GTEST_SKIP() << "fork() is POSIX";
#else
  EXPECT_SCENARIO_EXITS(
      120,
      {
        ScriptedTask task;
        std::atomic<bool> stop{false};
        // Short increments and polls: the lock changes hands all the time.
        std::thread loop([&] {
          while (!stop) {
            task.runIncrement();
          }
        });
        std::thread poller([&] {
          while (!stop) {
            static_cast<void>(task.getProgress());
          }
        });
        int hung = 0;
        for (int round = 0; round < 200 && hung == 0; ++round) {
          const pid_t child = fork();
          if (child == 0) {
            alarm(5);
            static_cast<void>(task.getStatus());
            task.runIncrement();
            task.cancel();
            std::_Exit(task.peekStatus() == Status::Failed ? 3 : 0);
          }
          int status = 0;
          waitpid(child, &status, 0);
          hung += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        }
        stop = true;
        loop.join();
        poller.join();
        std::fprintf(stderr, "children that did not finish: %d\n", hung);
      },
      "children that did not finish: 0\n");
#endif
}

#if !defined(_WIN32)
// Busy-waits about `spins` short steps: shifts two threads against each other
// by less than a scheduler tick.
void spinFor(int spins) {
  for (volatile int step = 0; step < spins; step = step + 1) {
  }
}

// Whether `task` works normally: a cancel() ends a runToCompletion() on
// another thread, neither returns at once, and runToCompletion() does not
// return while the task is Running. Waits at most `deadline`.
bool taskWorks(ScriptedTask& task, std::chrono::steady_clock::time_point deadline) {
  task.onIncrement = [](ScriptedTask&) { spinFor(5000); };  // the run loop holds the lock most of the time
  const int before = task.increments;
  std::atomic<bool> returned{false};
  std::atomic<int> statusAtReturn{-1};
  std::thread runner([&] {
    task.runToCompletion();
    statusAtReturn = task.peekStatus();
    returned = true;
  });
  while (task.increments < before + 3 && !returned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  task.cancel();
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (!returned) {
    runner.detach();  // the cancel() was lost; the child ends with the runner still looping
    return false;
  }
  runner.join();
  return task.cancellations == 1 && statusAtReturn == Status::Cancelled && task.getStatus() == Status::Cancelled;
}

constexpr int kNested = 16;

// One round of a fork from a hook: kNested tasks run inside each other's
// increment hooks, and the innermost hook forks. In the child, the forking
// thread holds all their locks and releases them one after the other as the
// hooks return, while a thread that the innermost hook started calls each
// task as soon as it sees the task's progress published, which is just before
// the release. Every task is a race of the child's first call against the
// forking thread's release. True if the child's tasks all worked afterwards.
bool forkFromAHookRound(int round) {
  std::vector<std::unique_ptr<ScriptedTask>> tasks;
  for (int index = 0; index < kNested; ++index) {
    tasks.push_back(std::make_unique<ScriptedTask>());
    tasks.back()->progress = [] { return 10; };
  }
  pid_t child = -1;
  std::thread caller;
  const int callerDelay = round % 41;  // after the publication, a little different each round
  const auto startCaller = [&] {
    alarm(10);
    std::atomic<bool> started{false};
    caller = std::thread([&tasks, &started, callerDelay] {
      started = true;
      for (int task = kNested - 1; task >= 0; --task) {
        // The forking thread publishes the task's progress just before it
        // releases the lock: the call then meets the release.
        for (int spins = 1; tasks[task]->peekProgress() != 10; ++spins) {
          if (spins % 4096 == 0) {
            std::this_thread::yield();
          }
        }
        spinFor(callerDelay);
        static_cast<void>(tasks[task]->getProgress());
      }
    });
    while (!started) {
      std::this_thread::yield();
    }
  };
  for (int index = 0; index < kNested; ++index) {
    tasks[index]->onIncrement = [&, index](ScriptedTask&) {
      if (index + 1 < kNested) {
        tasks[index + 1]->runIncrement();
      } else if ((child = fork()) == 0) {
        startCaller();
      }
    };
  }
  tasks[0]->runIncrement();
  if (child == 0) {
    caller.join();
    const bool works = std::all_of(tasks.begin(), tasks.end(), [](const std::unique_ptr<ScriptedTask>& task) {
      return taskWorks(*task, std::chrono::steady_clock::now() + 1s);
    });
    std::_Exit(works ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The number of rounds whose child had a task that did not work.
int forkFromAHookRounds(int rounds) {
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    failed += forkFromAHookRound(round) ? 0 : 1;
  }
  return failed;
}
#endif

// Regression: a task whose hook forked, with a thread that the hook started
// in the child calling the task while the forking thread finished its
// operation, could stay frozen for good in the child: every later call that
// found the lock held returned at once, so a cancel() was lost and
// runToCompletion() could return while the task was Running. The child's
// first call stored the frozen mark after the forking thread had looked for
// it, or that thread had read the word before the child switched it.
TEST(VLIncrementalTaskTest, ForkFromAHookWithAChildThreadCallingTheTaskWorksOnceTheHookReturned) {
#if defined(_WIN32)
  GTEST_SKIP() << "fork() is POSIX";
#else
  EXPECT_SCENARIO_EXITS(120, std::fprintf(stderr, "children whose task did not work: %d\n", forkFromAHookRounds(400)),
                        "children whose task did not work: 0\n");
#endif
}

// Destroying the VLThread stops the worker, which cancels the task: the
// increment in progress finishes, the thread ends, and a subclass that fails
// the task in cancelWork() keeps it Failed.
TEST(VLIncrementalTaskTest, DestroyingTheVLThreadCancelsTheRunningTask) {
  for (int round = 0; round < kStressRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    for (const bool cancelFails : {false, true}) {
      SCOPED_TRACE(cancelFails ? "cancelWork fails the task" : "plain cancel");
      ScriptedTask task;
      task.onIncrement = [](ScriptedTask&) { std::this_thread::sleep_for(200us); };
      if (cancelFails) {
        task.onCancel = [](ScriptedTask& self) { self.setStatus(Status::Failed); };
      }
      VLIncrementalTaskThreadWorker worker(task);
      auto thread = std::make_unique<VLThread>(&worker);
      thread->start();
      runBounded("destroying the VLThread", [&] {
        waitUntilAtLeast(task.increments, 3);
        thread.reset();
      });
      EXPECT_EQ(task.getStatus(), cancelFails ? Status::Failed : Status::Cancelled);
      EXPECT_EQ(task.cancellations, 1);
      EXPECT_EQ(task.increments, task.incrementsAtCancel);
      std::this_thread::sleep_for(2ms);
      EXPECT_EQ(task.increments, task.incrementsAtCancel) << "no increment after the thread was destroyed";
    }
  }
}

// A subclass with only the two required functions: the base's hooks complete
// and cancel it.
TEST(VLIncrementalTaskTest, TaskWithoutHooksCompletesAndCancelsThroughTheDefaults) {
  class Counter : public VLIncrementalTask {
   public:
    int increments = 0;

   private:
    void incrementWork() override { ++increments; }
    int computeProgress() override { return increments * 50; }
  };

  Counter completing;
  EXPECT_EQ(completing.runIncrement(), VLIncrementalTask::Running);
  EXPECT_EQ(completing.runIncrement(), VLIncrementalTask::Completed);
  EXPECT_EQ(completing.getProgress(), 100);

  Counter cancelled;
  EXPECT_EQ(cancelled.runIncrement(), VLIncrementalTask::Running);
  cancelled.cancel();
  EXPECT_EQ(cancelled.getStatus(), VLIncrementalTask::Cancelled);
  EXPECT_EQ(cancelled.runIncrement(), VLIncrementalTask::Cancelled);
  EXPECT_EQ(cancelled.increments, 1);
  EXPECT_EQ(cancelled.getProgress(), 50);
}

}  // namespace
