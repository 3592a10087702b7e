// The locks under the standard library's lock helpers: std::unique_lock,
// std::scoped_lock, std::lock, std::try_lock and, for the reader-writer mutex,
// std::shared_lock. They reach the locks through the standard names
// (try_lock, lock_shared, ...), which must mean what the existing names mean.
#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLReadWriteMutex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Orvane::Vistrel::Utility::Threading;

namespace {

constexpr std::chrono::seconds kDeadline(30);

// Runs `body(index)` on `count` threads and joins them. A thread still
// running at the deadline (a deadlock) cannot be joined or abandoned safely,
// so the test binary then ends as failed.
void runThreadsWithin(int count, const std::function<void(int)>& body, const char* what) {
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) {
    threads.emplace_back([&, index] {
      body(index);
      ++finished;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (finished.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << what << " did not finish within " << kDeadline.count() << " s";
      std::fflush(stdout);
      std::_Exit(EXIT_FAILURE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

// The result of `attempt` run on a thread other than the caller's, which may
// hold locks that the attempt must see as held.
bool onAnotherThread(const std::function<bool()>& attempt) {
  bool result = false;
  std::thread other([&] { result = attempt(); });
  other.join();
  return result;
}

// One exclusive attempt under the library's own name for it.
bool tryLockExisting(VLMutex& mutex) { return mutex.tryLock(); }
bool tryLockExisting(VLSpinMutex& mutex) { return mutex.tryLock(); }
bool tryLockExisting(VLReadWriteMutex& mutex) { return mutex.tryLockWrite(); }

template <typename Lock>
class StandardLockTest : public ::testing::Test {};

using Locks = ::testing::Types<VLMutex, VLSpinMutex, VLReadWriteMutex>;
TYPED_TEST_SUITE(StandardLockTest, Locks);

TYPED_TEST(StandardLockTest, UniqueLockTryToLockOwnsOnlyAFreeLock) {
  TypeParam mutex;
  {
    std::unique_lock<TypeParam> held(mutex, std::try_to_lock);
    ASSERT_TRUE(held.owns_lock());
    EXPECT_FALSE(onAnotherThread([&] { return std::unique_lock<TypeParam>(mutex, std::try_to_lock).owns_lock(); }));
    held.unlock();
    EXPECT_TRUE(onAnotherThread([&] { return std::unique_lock<TypeParam>(mutex, std::try_to_lock).owns_lock(); }));
    held.lock();
    EXPECT_FALSE(onAnotherThread([&] { return mutex.try_lock(); }));
  }
  // The unique_lock released it on the way out: the existing name finds it free.
  ASSERT_TRUE(tryLockExisting(mutex));
  EXPECT_FALSE(onAnotherThread([&] { return mutex.try_lock(); }));
  mutex.unlock();
}

TYPED_TEST(StandardLockTest, ScopedLockReleasesBothLocksWhenAnExceptionLeaves) {
  TypeParam first;
  TypeParam second;
  EXPECT_THROW(
      {
        const std::scoped_lock both(first, second);
        throw std::runtime_error("leaves the scope");
      },
      std::runtime_error);
  EXPECT_TRUE(onAnotherThread([&] {
    const bool took = std::try_lock(first, second) == -1;  // -1: both taken
    if (took) {
      first.unlock();
      second.unlock();
    }
    return took;
  }));
}

// std::try_lock reports the first lock it could not take and leaves the
// others as they were.
TYPED_TEST(StandardLockTest, StdTryLockReportsTheHeldLockAndReleasesTheRest) {
  TypeParam first;
  TypeParam second;
  const std::lock_guard<TypeParam> holdSecond(second);
  EXPECT_TRUE(onAnotherThread([&] { return std::try_lock(first, second) == 1; }));
  EXPECT_TRUE(onAnotherThread([&] {
    const bool free = first.try_lock();
    if (free) {
      first.unlock();
    }
    return free;
  }));
}

// Threads take the same two locks, half of them naming them in the opposite
// order. Locking one after the other that way deadlocks; std::scoped_lock
// (std::lock's back-off) must not. The counters, each guarded by both locks,
// must be exact.
TYPED_TEST(StandardLockTest, ScopedLockOverTwoLocksInOppositeOrdersNeverDeadlocks) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20'000;
  TypeParam first;
  TypeParam second;
  long counter = 0;  // guarded by first and second
  long mirror = 0;   // guarded by first and second
  runThreadsWithin(
      kThreads,
      [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
          if (index % 2 == 0) {
            const std::scoped_lock both(first, second);
            ++counter;
            ++mirror;
          } else {
            const std::scoped_lock both(second, first);
            ++counter;
            ++mirror;
          }
        }
      },
      "std::scoped_lock over two locks");
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_EQ(mirror, counter);
}

// The three kinds together in one std::scoped_lock, taken in rotating orders
// from several threads.
TEST(StandardLockMixTest, ScopedLockOverDifferentLockTypesNeverDeadlocks) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 10'000;
  VLMutex mutex;
  VLSpinMutex spin;
  VLReadWriteMutex readWrite;
  long counter = 0;  // guarded by all three
  runThreadsWithin(
      kThreads,
      [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
          switch (index % 3) {
            case 0: {
              const std::scoped_lock all(mutex, spin, readWrite);
              ++counter;
              break;
            }
            case 1: {
              const std::scoped_lock all(readWrite, mutex, spin);
              ++counter;
              break;
            }
            default: {
              const std::scoped_lock all(spin, readWrite, mutex);
              ++counter;
              break;
            }
          }
        }
      },
      "std::scoped_lock over three lock types");
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// A copy of a VLSpinMutex shares its spin mutex, also under the standard helpers.
TEST(StandardLockMixTest, SpinMutexCopyIsHeldThroughTheStandardHelpers) {
  VLSpinMutex original;
  VLSpinMutex copy(original);
  const std::unique_lock<VLSpinMutex> held(original, std::try_to_lock);
  ASSERT_TRUE(held.owns_lock());
  EXPECT_FALSE(onAnotherThread([&] { return std::unique_lock<VLSpinMutex>(copy, std::try_to_lock).owns_lock(); }));
}

// The reader's side: std::shared_lock takes VLReadWriteMutex as a reader,
// std::unique_lock as the writer.
class ReadWriteStandardLockTest : public ::testing::Test {
 protected:
  bool writerCanEnter() {
    return onAnotherThread(
        [this] { return std::unique_lock<VLReadWriteMutex>(m_mutex, std::try_to_lock).owns_lock(); });
  }
  bool readerCanEnter() {
    return onAnotherThread(
        [this] { return std::shared_lock<VLReadWriteMutex>(m_mutex, std::try_to_lock).owns_lock(); });
  }

  VLReadWriteMutex m_mutex;  // NOLINT(misc-non-private-member-variables-in-classes): the fixture's tests use it
};

TEST_F(ReadWriteStandardLockTest, SharedLocksShareAndKeepTheWriterOut) {
  std::shared_lock<VLReadWriteMutex> firstReader(m_mutex);
  const std::shared_lock<VLReadWriteMutex> secondReader(m_mutex, std::try_to_lock);
  ASSERT_TRUE(secondReader.owns_lock());
  EXPECT_TRUE(readerCanEnter());
  EXPECT_FALSE(writerCanEnter());
  firstReader.unlock();  // unlock_shared() releases one reader's hold only
  EXPECT_FALSE(writerCanEnter());
}

TEST_F(ReadWriteStandardLockTest, UniqueLockKeepsReadersAndWritersOut) {
  {
    const std::unique_lock<VLReadWriteMutex> writer(m_mutex);
    EXPECT_FALSE(readerCanEnter());
    EXPECT_FALSE(writerCanEnter());
  }
  EXPECT_TRUE(readerCanEnter());
  EXPECT_TRUE(writerCanEnter());
}

// The standard names and the existing ones take and release the same holds.
TEST_F(ReadWriteStandardLockTest, StandardAndExistingNamesAreInterchangeable) {
  struct Case {
    const char* what;
    std::function<bool(VLReadWriteMutex&)> take;  // true if it took a hold
    bool asWriter;
    std::function<void(VLReadWriteMutex&)> release;
  };
  const Case cases[] = {
      {"lock_shared, unlock", [](VLReadWriteMutex& m) { return m.lock_shared(), true; }, false,
       [](VLReadWriteMutex& m) { m.unlock(); }},
      {"try_lock_shared, unlock_shared", [](VLReadWriteMutex& m) { return m.try_lock_shared(); }, false,
       [](VLReadWriteMutex& m) { m.unlock_shared(); }},
      {"lockRead, unlock_shared", [](VLReadWriteMutex& m) { return m.lockRead(), true; }, false,
       [](VLReadWriteMutex& m) { m.unlock_shared(); }},
      {"lock, unlock", [](VLReadWriteMutex& m) { return m.lock(), true; }, true,
       [](VLReadWriteMutex& m) { m.unlock(); }},
      {"try_lock, unlock", [](VLReadWriteMutex& m) { return m.try_lock(); }, true,
       [](VLReadWriteMutex& m) { m.unlock(); }},
      {"lockWrite, unlock", [](VLReadWriteMutex& m) { return m.lockWrite(), true; }, true,
       [](VLReadWriteMutex& m) { m.unlock(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.take(m_mutex));
    EXPECT_EQ(readerCanEnter(), !c.asWriter);
    EXPECT_FALSE(writerCanEnter());
    c.release(m_mutex);
    EXPECT_TRUE(writerCanEnter());
  }
}

// Readers under std::shared_lock and writers under std::unique_lock: a
// reader never sees a writer's half-done update, and no update is lost.
TEST_F(ReadWriteStandardLockTest, ReadersNeverSeeAHalfDoneUpdate) {
  constexpr int kWriters = 3;
  constexpr int kReaders = 5;
  constexpr int kRounds = 20'000;
  long first = 0;   // guarded by m_mutex
  long second = 0;  // guarded by m_mutex; equal to first outside a writer's hold
  std::atomic<long> torn{0};
  runThreadsWithin(
      kWriters + kReaders,
      [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
          if (index < kWriters) {
            const std::unique_lock<VLReadWriteMutex> writer(m_mutex);
            ++first;
            ++second;
          } else {
            const std::shared_lock<VLReadWriteMutex> reader(m_mutex);
            if (first != second) {
              ++torn;
            }
          }
        }
      },
      "readers and writers under the standard helpers");
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, long{kWriters} * kRounds);
  EXPECT_EQ(second, first);
}

}  // namespace
