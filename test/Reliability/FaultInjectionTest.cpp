// Memory exhaustion at every allocation of an operation: for N = 1, 2, ...
// the Nth allocation of the calling thread fails, until the operation
// completes. Each failure must reach the caller as std::bad_alloc and leave
// nothing behind: no leak (LeakSanitizer in the asan build), no lock held,
// no worker lost.
#include "FailingAllocator.h"
#include "support/Recording.h"

#include <SolidModeling/VLSolidBody.h>
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Output/VLSolidBodyOutput.h>
#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLReadWriteMutex.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>
#include <Utility/VLCSVParser.h>
#include <Utility/VLVersionComparer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Threading = Orvane::Vistrel::Utility::Threading;
namespace SolidModeling = Orvane::Vistrel::SolidModeling;
namespace Memory = Orvane::Vistrel::Utility::Memory;
using Orvane::Vistrel::Utility::VersionComparison;
using Orvane::Vistrel::Utility::VLCSVParser;
using Orvane::Vistrel::Utility::VLVersionComparer;
using Table = std::vector<std::vector<std::wstring>>;

void noFailureCheck(std::size_t /*n*/) {}

// Prints how many faults an operation met, for the record of a run.
std::size_t report(const char* operation, std::size_t faults) {
  std::printf("[ faults   ] %s: %zu injected\n", operation, faults);
  return faults;
}

using testsupport::CountingWorker;
using testsupport::waitFor;

TEST(FaultInjectionTest, LockConstructorsRaiseBadAllocAndLeaveNothing) {
  EXPECT_GE(report("VLMutex()",
                   faultinjection::forEachAllocation([] { Threading::VLMutex mutex; }, noFailureCheck, noFailureCheck)),
            1U);
  EXPECT_GE(report("VLSpinMutex()", faultinjection::forEachAllocation([] { Threading::VLSpinMutex mutex; },
                                                                      noFailureCheck, noFailureCheck)),
            1U);
}

TEST(FaultInjectionTest, ReadWriteMutexAndScopeLockRaiseBadAllocWithoutAHold) {
  EXPECT_GE(report("VLReadWriteMutex()", faultinjection::forEachAllocation([] { Threading::VLReadWriteMutex mutex; },
                                                                           noFailureCheck, noFailureCheck)),
            1U);
  Threading::VLReadWriteMutex mutex;
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "writer" : "reader");
    const auto released = [&](std::size_t n) {
      // A failed construction must not have taken a hold.
      EXPECT_TRUE(mutex.tryLockWrite()) << "held after failed allocation " << n;
      mutex.unlock();
    };
    EXPECT_GE(report(write ? "ScopeLock(write)" : "ScopeLock(read)",
                     faultinjection::forEachAllocation(
                         [&] {
                           Threading::VLReadWriteMutex::ScopeLock lock(mutex, write);
                           // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is under test
                           Threading::VLReadWriteMutex::ScopeLock copy(lock);
                         },
                         released, released)),
              1U);
  }
}

TEST(FaultInjectionTest, FailedThreadStartLeavesTheThreadRestartable) {
  std::atomic<int> runs{0};
  Threading::VLSimpleThreadWorker worker([&runs] { ++runs; });
  Threading::VLThread thread(&worker);
  const std::size_t failures = faultinjection::forEachAllocation(
      [&] { thread.start(); },
      [&](std::size_t n) { EXPECT_FALSE(thread.isRunning()) << "after failed allocation " << n; }, noFailureCheck);
  EXPECT_GE(report("VLThread::start", failures), 1U);
  thread.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(FaultInjectionTest, ParseAndComposeRaiseBadAllocAndSucceedAfterwards) {
  const std::wstring text = L"a,\"b,c\",d\n\"x\"\"y\",,\"long field that needs the heap\"\r\ne";
  const Table expected = {{L"a", L"b,c", L"d"}, {L"x\"y", L"", L"long field that needs the heap"}, {L""}, {L"e"}};
  Table parsed;
  EXPECT_GE(report("VLCSVParser::parse",
                   faultinjection::forEachAllocation([&] { parsed = VLCSVParser::parse(text); }, noFailureCheck,
                                                     [&](std::size_t) { EXPECT_EQ(parsed, expected); })),
            1U);
  std::wstring composed;
  EXPECT_GE(
      report("VLCSVParser::compose", faultinjection::forEachAllocation(
                                         [&] { composed = VLCSVParser::compose(expected); }, noFailureCheck,
                                         [&](std::size_t) { EXPECT_EQ(VLCSVParser::parse(composed), expected); })),
      1U);
}

TEST(FaultInjectionTest, VersionComparerRaisesBadAllocOrCompares) {
  const std::wstring candidate = L"  10.0.19045.3803 with a long suffix that does not fit inline  ";
  const std::wstring reference = L"10.0.19045.3693";
  VersionComparison result = VersionComparison::InvalidVersion;
  report("VLVersionComparer",
         faultinjection::forEachAllocation([&] { result = VLVersionComparer(candidate, reference).getComparison(); },
                                           noFailureCheck,
                                           [&](std::size_t) { EXPECT_EQ(result, VersionComparison::PatchUpdate); }));
}

TEST(FaultInjectionTest, StatisticsOfASmallModelRaiseBadAllocAndLeaveTheRecord) {
  SolidModeling::VLSolidBody solid;
  SolidModeling::Body& body = solid.model.addBody();
  auto* a = body.addVertex(0, 0, 0);
  auto* b = body.addVertex(1, 0, 0);
  auto* c = body.addVertex(0, 1, 0);
  auto* d = body.addVertex(0, 0, 1);
  body.addFace({a, c, b});
  body.addFace({a, b, d});
  body.addFace({a, d, c});
  body.addFace({b, c, d});
  SolidModeling::VLSolidBodyStatistics statistics;
  const std::size_t failures = faultinjection::forEachAllocation(
      [&] {
        // Fresh faces each round, so that every plane record is created again.
        for (SolidModeling::Face& face : body.faces) {
          face.plane.reset();
        }
        solid.model.computeStatistics(statistics);
      },
      [&](std::size_t) { EXPECT_EQ(statistics.faceCount, 0) << "a failed computation must not fill the record"; },
      [&](std::size_t) {
        EXPECT_EQ(statistics.faceCount, 4);
        EXPECT_NEAR(statistics.volume, 1.0 / 6.0, 1e-12);
      });
  EXPECT_GE(report("SolidModel::computeStatistics", failures), 4U);  // a plane record per face at least
}

// A hand-over that fails while the worker is appended leaves the worker with
// the caller; one that fails while the background thread is made leaves it
// queued, and the next successful hand-over runs it.
TEST(FaultInjectionTest, FailedHandOversLoseNoWorker) {
  std::atomic<int> runs{0};
  int leftTheCaller = 0;
  std::unique_ptr<Threading::VLIThreadWorker> worker;
  const std::size_t failures = faultinjection::forEachAllocation(
      [&] {
        {
          faultinjection::Unfailing bookkeeping;
          worker = std::make_unique<CountingWorker>(runs);
        }
        Threading::executeTaskLater(std::move(worker));
      },
      [&](std::size_t) {
        if (worker) {
          worker.reset();  // the append failed: the worker stayed with the caller
        } else {
          ++leftTheCaller;  // queued, but no thread could be made for it
        }
      },
      [&](std::size_t) { ++leftTheCaller; });
  report("executeTaskLater", failures);
  EXPECT_TRUE(waitFor([&] { return runs.load() == leftTheCaller; }))
      << runs.load() << " of " << leftTheCaller << " queued workers ran";
  EXPECT_GE(failures, 2U);
}

struct DeleteLedger {
  std::atomic<int> performed{0};
  std::atomic<int> deleted{0};
};

class CountingDelete : public Memory::IVLDeleteOperation {
 public:
  explicit CountingDelete(DeleteLedger& ledger) : m_ledger(ledger) {}
  ~CountingDelete() override { ++m_ledger.deleted; }
  void performDelete() override { ++m_ledger.performed; }

 private:
  DeleteLedger& m_ledger;
};

// Each failure leaves the operation in one of three places: with the caller
// (its worker could not be made), destroyed unperformed on the caller's
// thread (the append failed), or queued (the thread could not be made), in
// which case it is performed and deleted later on the background thread.
TEST(FaultInjectionTest, FailedDelayedDeletionsAreKeptDestroyedOrRunLater) {
  std::vector<std::unique_ptr<DeleteLedger>> ledgers;
  std::vector<bool> expectPerformed;
  std::unique_ptr<Memory::IVLDeleteOperation> operation;
  const std::size_t failures = faultinjection::forEachAllocation(
      [&] {
        {
          faultinjection::Unfailing bookkeeping;
          ledgers.push_back(std::make_unique<DeleteLedger>());
          expectPerformed.push_back(false);
          operation = std::make_unique<CountingDelete>(*ledgers.back());
        }
        Memory::delayedDelete(std::move(operation));
      },
      [&](std::size_t) {
        faultinjection::Unfailing bookkeeping;
        DeleteLedger& ledger = *ledgers.back();
        if (operation) {
          EXPECT_EQ(ledger.deleted.load(), 0) << "an operation kept by the caller must be whole";
          operation.reset();
        } else if (ledger.deleted.load() == 1) {
          EXPECT_EQ(ledger.performed.load(), 0) << "a failed append must not perform the deletion";
        } else {
          expectPerformed.back() = true;
        }
      },
      [&](std::size_t) { expectPerformed.back() = true; });
  report("delayedDelete", failures);
  EXPECT_TRUE(waitFor([&] {
    for (std::size_t i = 0; i < ledgers.size(); ++i) {
      if (expectPerformed[i] && ledgers[i]->deleted.load() == 0) {
        return false;
      }
    }
    return true;
  }));
  for (std::size_t i = 0; i < ledgers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ledgers[i]->deleted.load(), 1);
    EXPECT_EQ(ledgers[i]->performed.load(), expectPerformed[i] ? 1 : 0);
  }
  EXPECT_GE(failures, 2U);
}

}  // namespace
