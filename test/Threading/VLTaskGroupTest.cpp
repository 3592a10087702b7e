#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLParallelWorker.h>
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "support/Recording.h"
#include "support/TaskQueueNames.h"
#include "support/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::Memory::delayedDelete;
using Orvane::Vistrel::Utility::Memory::IVLDeleteOperation;
using testsupport::Gate;
using testsupport::waitFor;
using testsupport::worker;

class CountingDelete : public IVLDeleteOperation {
 public:
  explicit CountingDelete(std::atomic<int>& deleted) : m_deleted(deleted) {}
  ~CountingDelete() override { ++m_deleted; }
  void performDelete() override {}

 private:
  std::atomic<int>& m_deleted;
};

// A worker whose destructor hands over a follow-up, then says so.
class HandsOverWhenDeleted : public VLIThreadWorker {
 public:
  HandsOverWhenDeleted(std::atomic<int>& ran, std::atomic<bool>& handedOver) : m_ran(ran), m_handedOver(handedOver) {}
  ~HandsOverWhenDeleted() override {
    executeTaskLater(worker([&ran = m_ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++ran;
    }));
    m_handedOver = true;
  }
  void start() override {}
  void stop() override {}

 private:
  std::atomic<int>& m_ran;
  std::atomic<bool>& m_handedOver;
};

// Follow-ups used to escape a plug-in's wait: a worker's own hand-overs ran
// after the wait had returned. Each way of handing over from inside a
// group's worker joins the group; work handed over by others does not.
TEST(VLTaskGroup, WaitCoversFollowUpsOfItsWorkersAndNotOtherWork) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    VLTaskGroup group;
    std::atomic<int> followUps{0};
    std::atomic<int> deleted{0};
    std::atomic<bool> handedOver{false};
    group.executeTaskLater(worker([&] {
      executeTaskLater(worker([&followUps] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++followUps;
      }));
      delayedDelete(std::make_unique<CountingDelete>(deleted));
      executeTaskLater(std::make_unique<HandsOverWhenDeleted>(followUps, handedOver));
    }));
    group.delayedDelete(std::make_unique<CountingDelete>(deleted));
    // The group's last hand-over is queued: unrelated work goes behind it.
    ASSERT_TRUE(waitFor([&] { return handedOver.load(); }));
    Gate unrelated;
    std::atomic<bool> unrelatedRan{false};
    executeTaskLater(worker([&] {
      unrelated.waitOpen();
      unrelatedRan = true;
    }));
    group.wait();
    EXPECT_EQ(followUps.load(), 2);
    EXPECT_EQ(deleted.load(), 2);
    EXPECT_FALSE(unrelatedRan.load());
    unrelated.open();
    waitForQueuedTasks();
  }
}

// A group's worker runs the library's parallel loops, whose bodies hand work
// over on oneTBB's threads: that work joins the group, so wait() covers all
// of it (it used to return with some of it not run).
TEST(VLTaskGroup, HandOversFromTheBodiesOfParallelLoopsJoinTheGroup) {
  using Orvane::Vistrel::Utility::Threading::VLParallelWorker;
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> ran{0};
    auto slowCount = [&ran] {
      executeTaskLater(worker([&ran] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++ran;
      }));
    };
    VLTaskGroup group;
    group.executeTaskLater(worker([&slowCount] {
      VLParallelWorker::paralell_for(0, 64, [&slowCount](unsigned int) { slowCount(); });
      VLParallelWorker::parallelFor(0, 64, [&slowCount](std::size_t) { slowCount(); });
      const int reduced = VLParallelWorker::parallelReduce(
          0, 64, 1, 0,
          [&slowCount](std::size_t) {
            slowCount();
            return 1;
          },
          [](int a, int b) { return a + b; });
      EXPECT_EQ(reduced, 64);
    }));
    group.wait();
    EXPECT_EQ(ran.load(), 192) << "round " << round;
    waitForQueuedTasks();
  }
}

TEST(VLTaskGroup, DestroyingAGroupWaitsForItsWork) {
  std::atomic<int> ran{0};
  {
    VLTaskGroup group;
    for (int i = 0; i < 3; ++i) {
      group.executeTaskLater(worker([&ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++ran;
      }));
    }
  }
  EXPECT_EQ(ran.load(), 3);
}

// Inside a worker the queue's thread cannot wait for work queued behind it:
// the group's own wait throws, a wait for an empty group returns.
TEST(VLTaskGroup, WaitFromInsideAWorkerThrowsOnlyWithWorkToWaitFor) {
  VLTaskGroup group;
  VLTaskGroup empty;
  std::atomic<int> outcome{0};  // 1: logic_error for the own group, then the empty group returned
  group.executeTaskLater(worker([&] {
    try {
      group.wait();
    } catch (const std::logic_error&) {
      empty.wait();
      outcome = 1;
    }
  }));
  group.wait();
  EXPECT_EQ(outcome.load(), 1);
}

// A group destroyed by its own worker cannot wait there; its queued work
// keeps what it needs and still runs, counted by no one.
TEST(VLTaskGroup, GroupDestroyedInsideItsOwnWorkerLeavesItsWorkToRun) {
  std::atomic<int> ran{0};
  Gate bothHandedOver;
  auto* group = new VLTaskGroup;
  group->executeTaskLater(worker([&group, &bothHandedOver] {
    bothHandedOver.waitOpen();
    delete group;
  }));
  group->executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
  bothHandedOver.open();
  EXPECT_TRUE(waitFor([&] { return ran.load() == 1; }));
  waitForQueuedTasks();
}

// The group's callable overload: results, exceptions and move-only callables
// reach their futures, and wait() covers the callables, so every future is
// ready once it returns. Worker pointers still take the worker overload.
TEST(VLTaskGroup, CallablesReturnFuturesCountedInTheGroup) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    VLTaskGroup group;
    Gate release;
    std::atomic<int> ran{0};
    std::future<bool> first = group.executeTaskLater([&release] { return release.waitOpen(); });
    std::future<int> owned = group.executeTaskLater([value = std::make_unique<int>(42)] { return *value; });
    std::future<std::string> failing =
        group.executeTaskLater([]() -> std::string { throw std::runtime_error("disk full"); });
    std::vector<std::future<void>> slow;
    slow.reserve(4);
    for (int i = 0; i < 4; ++i) {
      slow.push_back(group.executeTaskLater([&ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      }));
    }
    group.executeTaskLater(std::make_unique<testsupport::CountingWorker>(ran));
    EXPECT_EQ(owned.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.open();
    group.wait();
    for (auto& future : slow) {
      ASSERT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    }
    EXPECT_EQ(ran.load(), 5);
    EXPECT_TRUE(first.get());
    EXPECT_EQ(owned.get(), 42);
    EXPECT_THROW(failing.get(), std::runtime_error);
  }
}

}  // namespace
