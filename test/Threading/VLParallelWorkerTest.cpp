#include <Utility/Threading/VLParallelWorker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::Threading::VLParallelWorker;

// Runs `work` on a thread of its own and waits for it at most `limit`. A hang
// must fail the test, not block the run; the work may still refer to the
// caller's stack, so a timeout ends the process instead of returning.
void runWithDeadline(const std::function<void()>& work, std::chrono::seconds limit = std::chrono::seconds(30)) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
  };
  auto done = std::make_shared<Done>();
  std::thread runner([&work, done] {
    work();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->finished = true;
    done->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->mutex);
  if (!done->changed.wait_for(lock, limit, [&] { return done->finished; })) {
    std::fprintf(stderr, "FAILED: paralell_for did not return within %lld s\n", static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  lock.unlock();
  runner.join();
}

// Per-index call counts of [first, first + size).
class CallRecord {
 public:
  CallRecord(unsigned int first, std::size_t size) : m_first(first), m_calls(size) {}

  void record(unsigned int index) { m_calls.at(index - m_first).fetch_add(1, std::memory_order_relaxed); }
  int calls(unsigned int index) const { return m_calls.at(index - m_first).load(); }
  std::size_t size() const { return m_calls.size(); }

 private:
  unsigned int m_first;
  std::vector<std::atomic<int>> m_calls;
};

TEST(VLParallelWorkerTest, CallsEveryIndexOfTheRangeOnce) {
  struct Case {
    unsigned int first;
    unsigned int end;
  };
  const Case cases[] = {
      {0, 1}, {0, 2}, {7, 8}, {3, 1000}, {0, 100000}, {UINT_MAX - 5000, UINT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.first << ", " << c.end << ")");
    CallRecord record(c.first, c.end - c.first);
    std::atomic<unsigned int> lastIndex{0};
    VLParallelWorker::paralell_for(c.first, c.end, [&](unsigned int index) {
      record.record(index);
      unsigned int seen = lastIndex.load();
      while (seen < index && !lastIndex.compare_exchange_weak(seen, index)) {
      }
    });
    for (std::size_t i = 0; i < record.size(); ++i) {
      ASSERT_EQ(record.calls(c.first + static_cast<unsigned int>(i)), 1) << "index " << c.first + i;
    }
    EXPECT_EQ(lastIndex.load(), c.end - 1);
  }
}

TEST(VLParallelWorkerTest, EmptyAndReversedRangesCallNothing) {
  struct Case {
    unsigned int first;
    unsigned int end;
  };
  const Case cases[] = {{0, 0}, {5, 5}, {10, 3}, {UINT_MAX, UINT_MAX}, {UINT_MAX, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.first << ", " << c.end << ")");
    std::atomic<int> calls{0};
    VLParallelWorker::paralell_for(c.first, c.end, [&](unsigned int) { ++calls; });
    EXPECT_EQ(calls.load(), 0);
    // Never called, so an empty callable raises nothing either.
    EXPECT_NO_THROW(VLParallelWorker::paralell_for(c.first, c.end, std::function<void(unsigned int)>()));
  }
}

TEST(VLParallelWorkerTest, SharedAtomicCounterCountsTheWholeLargeRange) {
  std::atomic<unsigned long long> calls{0};
  std::atomic<unsigned long long> indexSum{0};
  const unsigned int first = 1000;
  const unsigned int end = 4000000;
  VLParallelWorker::paralell_for(first, end, [&](unsigned int index) {
    calls.fetch_add(1, std::memory_order_relaxed);
    indexSum.fetch_add(index, std::memory_order_relaxed);
  });
  EXPECT_EQ(calls.load(), end - first);
  const unsigned long long expectedSum = (static_cast<unsigned long long>(first) + end - 1) * (end - first) / 2;
  EXPECT_EQ(indexSum.load(), expectedSum);
}

// Counts the calls made through this very object (a copy starts at 0, since
// the task library may copy a body that has already run) and adds its count to
// a shared total when destroyed, so the counts of all copies can be summed.
class CountingCallable {
 public:
  explicit CountingCallable(std::shared_ptr<std::atomic<long>> total) : m_total(std::move(total)) {}
  CountingCallable(const CountingCallable& other) : m_total(other.m_total) {}
  CountingCallable& operator=(const CountingCallable&) = delete;
  ~CountingCallable() { m_total->fetch_add(m_calls); }

  void operator()(unsigned int) { ++m_calls; }
  long calls() const { return m_calls; }

 private:
  std::shared_ptr<std::atomic<long>> m_total;
  long m_calls = 0;
};

TEST(VLParallelWorkerTest, EachCopyCountsOnlyItsOwnCallsAndTheCallersObjectIsNeverCalled) {
  auto total = std::make_shared<std::atomic<long>>(0);
  {
    CountingCallable callable(total);
    VLParallelWorker::paralell_for(0, 1000000, callable);
    EXPECT_EQ(callable.calls(), 0);
    // Every copy is gone when the call returns; each counted only its own
    // calls, so together they count the range exactly once.
    EXPECT_EQ(total->load(), 1000000);
  }
}

TEST(VLParallelWorkerTest, ExceptionIsRaisedInTheCallerAndNoIndexIsCalledTwice) {
  const unsigned int size = 2000000;
  for (const unsigned int throwAt : {0u, 12345u, size - 1}) {
    SCOPED_TRACE(testing::Message() << "throw at " << throwAt);
    CallRecord record(0, size);
    bool raised = false;
    runWithDeadline([&] {
      try {
        VLParallelWorker::paralell_for(0, size, [&](unsigned int index) {
          record.record(index);
          if (index == throwAt) {
            throw std::runtime_error("index failed");
          }
        });
      } catch (const std::runtime_error& error) {
        raised = std::string(error.what()) == "index failed";
      }
    });
    EXPECT_TRUE(raised);
    EXPECT_EQ(record.calls(throwAt), 1);
    std::size_t called = 0;
    for (unsigned int i = 0; i < size; ++i) {
      ASSERT_LE(record.calls(i), 1) << "index " << i;
      called += static_cast<std::size_t>(record.calls(i));
    }
    if (throwAt == 0) {
      // The first subrange runs first on the calling thread, so the loop is
      // cancelled long before the other subranges have all begun.
      EXPECT_LT(called, size);
    }
  }
}

TEST(VLParallelWorkerTest, EmptyCallableRaisesBadFunctionCall) {
  EXPECT_THROW(VLParallelWorker::paralell_for(0, 1000, std::function<void(unsigned int)>()), std::bad_function_call);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): callers and rounds in one scenario
TEST(VLParallelWorkerTest, ConcurrentCallsRunIndependentlyAndAFailingOneCancelsNoOther) {
  constexpr int kCallers = 4;
  constexpr unsigned int kSize = 200000;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::atomic<unsigned int> counts[kCallers] = {};
    bool failingRaised = false;
    runWithDeadline([&] {
      std::vector<std::thread> callers;
      callers.reserve(kCallers);
      for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
          std::atomic<unsigned int>& count = counts[caller];
          if (caller == 0) {
            try {
              VLParallelWorker::paralell_for(0, kSize, [&](unsigned int index) {
                count.fetch_add(1, std::memory_order_relaxed);
                if (index == kSize / 2) {
                  throw std::logic_error("cancel this loop");
                }
              });
            } catch (const std::logic_error&) {
              failingRaised = true;
            }
          } else {
            VLParallelWorker::paralell_for(0, kSize,
                                           [&](unsigned int) { count.fetch_add(1, std::memory_order_relaxed); });
          }
        });
      }
      for (std::thread& thread : callers) {
        thread.join();
      }
    });
    EXPECT_TRUE(failingRaised);
    EXPECT_LE(counts[0].load(), kSize);
    for (int caller = 1; caller < kCallers; ++caller) {
      EXPECT_EQ(counts[caller].load(), kSize) << "caller " << caller;
    }
  }
}

}  // namespace

namespace {

constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

TEST(VLParallelWorkerParallelFor, CallsEveryIndexOnceForEveryGrain) {
  struct Case {
    std::size_t first;
    std::size_t end;
  };
  const Case cases[] = {
      {0, 0}, {5, 5}, {10, 3}, {kSizeMax, 0}, {0, 1}, {7, 8}, {3, 1000}, {0, 300000}, {kSizeMax - 5000, kSizeMax}};
  for (const Case& c : cases) {
    for (const std::size_t grain : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000000}}) {
      SCOPED_TRACE(testing::Message() << "[" << c.first << ", " << c.end << "), grain " << grain);
      const std::size_t size = c.first < c.end ? c.end - c.first : 0;
      std::vector<std::atomic<int>> calls(size);
      auto body = [&](std::size_t index) { calls.at(index - c.first).fetch_add(1, std::memory_order_relaxed); };
      runWithDeadline([&] {
        if (grain == 0) {
          VLParallelWorker::parallelFor(c.first, c.end, body);
        } else {
          VLParallelWorker::parallelFor(c.first, c.end, grain, body);
        }
      });
      for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(calls[i].load(), 1) << "index " << c.first + i;
      }
    }
  }
}

// A range no longer than the grain is one chunk: one thread calls every
// index, in order. Each call sleeps a little, so that idle threads would take
// part of a range split finer.
TEST(VLParallelWorkerParallelFor, RangeNoLongerThanTheGrainRunsAsOneChunk) {
  constexpr std::size_t kGrain = 64;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::thread::id>> calls;  // guarded by mutex
    runWithDeadline([&] {
      VLParallelWorker::parallelFor(100, 100 + kGrain, kGrain, [&](std::size_t i) {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          calls.emplace_back(i, std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      });
    });
    ASSERT_EQ(calls.size(), kGrain);
    for (std::size_t k = 0; k < calls.size(); ++k) {
      EXPECT_EQ(calls[k].first, 100 + k) << "call " << k;
      EXPECT_EQ(calls[k].second, calls[0].second) << "index " << calls[k].first << " ran on another thread";
    }
  }
}

TEST(VLParallelWorkerParallelFor, ExceptionIsRaisedInTheCallerAndNoIndexIsCalledTwice) {
  const std::size_t size = 2000000;
  for (const std::size_t throwAt : {std::size_t{0}, std::size_t{12345}, size - 1}) {
    SCOPED_TRACE(testing::Message() << "throw at " << throwAt);
    std::vector<std::atomic<int>> calls(size);
    bool raised = false;
    runWithDeadline([&] {
      try {
        VLParallelWorker::parallelFor(0, size, [&](std::size_t index) {
          calls[index].fetch_add(1, std::memory_order_relaxed);
          if (index == throwAt) {
            throw std::runtime_error("index failed");
          }
        });
      } catch (const std::runtime_error& error) {
        raised = std::string(error.what()) == "index failed";
      }
    });
    EXPECT_TRUE(raised);
    EXPECT_EQ(calls[throwAt].load(), 1);
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_LE(calls[i].load(), 1) << "index " << i;
    }
  }
}

// Concatenation is associative but not commutative: the text shows that the
// chunks are combined in index order, whatever thread reduced which chunk.
// A floating-point sum with a fixed grain comes out bit for bit the same on
// every run.
TEST(VLParallelWorkerParallelReduce, CombinesInIndexOrderAndIsDeterministicWithAFixedGrain) {
  struct Case {
    std::size_t first;
    std::size_t end;
    std::size_t grain;
  };
  const Case cases[] = {{0, 0, 4}, {9, 2, 4}, {0, 1, 4}, {3, 2000, 0}, {3, 2000, 1}, {0, 2000, 7}, {5, 2000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.first << ", " << c.end << "), grain " << c.grain);
    std::string expected = "<";
    for (std::size_t i = c.first; i < c.end; ++i) {
      expected += std::to_string(i) + ",";
    }
    const auto map = [](std::size_t i) { return std::to_string(i) + ","; };
    const auto concatenate = [](std::string a, const std::string& b) {
      a += b;
      return a;
    };
    std::string text;
    runWithDeadline(
        [&] { text = VLParallelWorker::parallelReduce(c.first, c.end, c.grain, std::string(), map, concatenate); });
    EXPECT_EQ("<" + text, expected);
    runWithDeadline([&] { text = VLParallelWorker::parallelReduce(c.first, c.end, std::string(), map, concatenate); });
    EXPECT_EQ("<" + text, expected) << "with the default grain";
  }

  const auto term = [](std::size_t i) { return 1.0 / (1.0 + static_cast<double>(i)); };
  const auto plus = [](double a, double b) { return a + b; };
  double first = 0.0;
  runWithDeadline([&] { first = VLParallelWorker::parallelReduce(0, 1000000, 1000, 0.0, term, plus); });
  for (int run = 0; run < 20; ++run) {
    double again = 0.0;
    runWithDeadline([&] { again = VLParallelWorker::parallelReduce(0, 1000000, 1000, 0.0, term, plus); });
    ASSERT_EQ(again, first) << "run " << run;
  }
}

// The documented reduction, one index after another: fixed chunks of `grain`
// indices from `first` (the last one may be shorter), each reduced from the
// identity in index order, the chunk results combined in index order after
// the identity.
template <class Map>
double fixedChunkModel(std::size_t first, std::size_t end, std::size_t grain, Map map) {
  const std::size_t size = grain;
  double total = 0.0;
  for (std::size_t begin = first; begin < end; begin += size) {
    double chunk = 0.0;
    for (std::size_t i = begin; i < end && i < begin + size; ++i) {
      chunk += map(i);
    }
    total += chunk;
  }
  return total;
}

std::uint64_t bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A floating-point sum whose rounding depends on where the chunks begin: the
// result must match the model bit for bit, for every grain.
TEST(VLParallelWorkerParallelReduce, FloatingPointSumMatchesTheFixedChunkModelBitForBit) {
  // Terms of very different magnitudes and both signs, so that another
  // chunking rounds differently.
  const auto term = [](std::size_t i) {
    const double scale = i % 5 == 0 ? 1e15 : i % 5 == 1 ? -1e15 : 1.0;
    return scale * (1.0 + static_cast<double>((i * 2654435761U) % 1000) / 7.0);
  };
  const auto plus = [](double a, double b) { return a + b; };
  struct Case {
    std::size_t first;
    std::size_t end;
    std::size_t grain;
  };
  const Case cases[] = {{0, 1000, 3}, {3, 1000, 64}, {0, 100000, 1000}, {5, 100005, 333}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.first << ", " << c.end << "), grain " << c.grain);
    double sum = 0.0;
    runWithDeadline([&] { sum = VLParallelWorker::parallelReduce(c.first, c.end, c.grain, 0.0, term, plus); });
    EXPECT_EQ(bitsOf(sum), bitsOf(fixedChunkModel(c.first, c.end, c.grain, term)))
        << sum << " against " << fixedChunkModel(c.first, c.end, c.grain, term);
  }
  // The terms do tell chunkings apart.
  EXPECT_NE(bitsOf(fixedChunkModel(0, 100000, 1000, term)), bitsOf(fixedChunkModel(0, 100000, 1, term)));
}

// A grain of 0 picks the grain from the size of the range, as the overload
// without one does: the same chunks (so a floating-point sum equal bit for
// bit), about 16 per hardware thread, and not one per index. The identity is
// copied once per chunk, so its copies count the chunks.
TEST(VLParallelWorkerParallelReduce, GrainZeroPicksTheGrainItself) {
  struct Counted {
    double value = 0.0;
    std::atomic<long>* copies = nullptr;
    Counted() = default;
    Counted(double v, std::atomic<long>* c) : value(v), copies(c) {}
    Counted(const Counted& other) : value(other.value), copies(other.copies) {
      if (copies != nullptr) {
        copies->fetch_add(1);
      }
    }
    Counted& operator=(const Counted& other) = default;
    Counted(Counted&&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() = default;
  };
  const std::size_t size = 200000;
  const auto term = [](std::size_t i) { return Counted(1.0 / (1.0 + static_cast<double>(i)), nullptr); };
  const auto plus = [](Counted a, const Counted& b) {
    a.value += b.value;
    return a;
  };
  std::atomic<long> zeroGrainCopies{0};
  std::atomic<long> automaticCopies{0};
  Counted zeroGrain;
  Counted automatic;
  runWithDeadline([&] {
    zeroGrain = VLParallelWorker::parallelReduce(0, size, 0, Counted(0.0, &zeroGrainCopies), term, plus);
    automatic = VLParallelWorker::parallelReduce(0, size, Counted(0.0, &automaticCopies), term, plus);
  });
  EXPECT_EQ(zeroGrain.value, automatic.value);
  EXPECT_EQ(zeroGrainCopies.load(), automaticCopies.load());
  const long threads = std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
  EXPECT_LE(zeroGrainCopies.load(), 4 * (16 * threads + 1)) << "more chunks than the automatic grain makes";
  EXPECT_LT(zeroGrainCopies.load(), static_cast<long>(size / 10)) << "about one chunk per index";
}

TEST(VLParallelWorkerParallelReduce, ExceptionFromMapIsRaisedInTheCaller) {
  bool raised = false;
  runWithDeadline([&] {
    try {
      static_cast<void>(VLParallelWorker::parallelReduce(
          0, 100000, 0, 0,
          [](std::size_t i) {
            if (i == 5000) {
              throw std::out_of_range("map failed");
            }
            return 1;
          },
          [](int a, int b) { return a + b; }));
    } catch (const std::out_of_range&) {
      raised = true;
    }
  });
  EXPECT_TRUE(raised);
}

}  // namespace

namespace {

// Regression: a bool result was kept per chunk in a std::vector<bool>, which
// did not compile here and would pack neighbouring chunks' results into one
// word written from several threads, so an any-of could lose its one hit.
TEST(VLParallelWorkerParallelReduce, BoolResultOfEveryChunkIsKept) {
  const std::size_t size = 100000;
  const auto anyOf = [](bool a, bool b) { return a || b; };
  const auto allOf = [](bool a, bool b) { return a && b; };
  for (int round = 0; round < 20; ++round) {
    const std::size_t hit = (static_cast<std::size_t>(round) * 4999) % size;
    SCOPED_TRACE(testing::Message() << "only index " << hit << " differs");
    bool any = false;
    bool all = true;
    runWithDeadline([&] {
      any = VLParallelWorker::parallelReduce(
          0, size, 1, false, [hit](std::size_t i) { return i == hit; }, anyOf);
      all = VLParallelWorker::parallelReduce(
          0, size, 3, true, [hit](std::size_t i) { return i != hit; }, allOf);
    });
    EXPECT_TRUE(any);
    EXPECT_FALSE(all);
  }
}

}  // namespace

namespace {

// Regression: copying a non-const ChunkFunction picked the constructor from a
// callable, so the copy referred to the original and dangled once it was gone.
TEST(VLParallelWorkerChunkFunction, CopyCallsTheCallableAfterTheOriginalIsGone) {
  std::size_t covered = 0;
  auto count = [&covered](std::size_t begin, std::size_t end) { covered += end - begin; };
  std::unique_ptr<VLParallelWorker::ChunkFunction> copy;
  {
    VLParallelWorker::ChunkFunction original(count);
    copy = std::make_unique<VLParallelWorker::ChunkFunction>(original);
  }
  (*copy)(3, 10);
  EXPECT_EQ(covered, 7U);
}

}  // namespace
