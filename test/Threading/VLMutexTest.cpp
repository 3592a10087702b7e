/*
 * Checks mutual exclusion, wake-up, try-locking and release by running the same scenarios against
 * several lock types, with VLReadWriteMutex driven through its writer side. The typed tests reach
 * the fixture's lock through Exclusive, so one body serves types whose method names differ.
 * Threads report through counters and atomic flags, which the test thread judges after a join or
 * while polling. Where a wait has a deadline, passing it ends the whole process, because a blocked
 * thread still refers to the test's stack.
 */
#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLReadWriteMutex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Orvane::Vistrel::Utility::Threading;

namespace {

constexpr std::chrono::seconds kDeadline(20);

// Exclusive locking under one set of names: lock/tryLock/unlock, or the
// writer's operations of VLReadWriteMutex.
template <typename Lock>
struct Exclusive {
  static void lock(Lock& mutex) { mutex.lock(); }
  static bool tryLock(Lock& mutex) { return mutex.tryLock(); }
  static void unlock(Lock& mutex) { mutex.unlock(); }
};

// Must stay ahead of the first use of Exclusive<VLReadWriteMutex>, which would otherwise
// instantiate the primary template.
template <>
struct Exclusive<VLReadWriteMutex> {
  static void lock(VLReadWriteMutex& mutex) { mutex.lockWrite(); }
  static bool tryLock(VLReadWriteMutex& mutex) { return mutex.tryLockWrite(); }
  static void unlock(VLReadWriteMutex& mutex) { mutex.unlock(); }
};

// The join makes the plain bool safe to read afterwards. An attempt that may succeed has to unlock
// on that same thread, which is gone once this returns.
bool tryLockOnAnotherThread(const std::function<bool()>& attempt) {
  bool result = false;
  std::thread other([&] { result = attempt(); });
  other.join();
  return result;
}

// Joins `thread` once `done` is set; a thread still blocked at the deadline
// cannot be joined or abandoned safely, so the test binary ends as failed.
void joinWithin(std::thread& thread, const std::atomic<bool>& done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done.load()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << what << " did not finish within " << kDeadline.count() << " s";
      // _Exit does not promise to flush stdio buffers, so the failure text could be lost without
      // this.
      std::fflush(stdout);
      std::_Exit(EXIT_FAILURE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The flag may be set before the thread's last steps, such as an unlock, so the join still waits
  // for those.
  thread.join();
}

template <typename Lock>
class ExclusiveLockTest : public ::testing::Test {
 protected:
  using Ops = Exclusive<Lock>;
  // GoogleTest builds a new fixture for each test, so no lock state carries over between tests.
  Lock m_mutex;
};

using ExclusiveLocks = ::testing::Types<VLMutex, VLSpinMutex, VLReadWriteMutex>;
TYPED_TEST_SUITE(ExclusiveLockTest, ExclusiveLocks);

TYPED_TEST(ExclusiveLockTest, TwoThreadsCountToTwoMillion) {
  using Ops = typename TestFixture::Ops;
  constexpr long kIncrements = 1'000'000;
  long counter = 0;  // plain on purpose: only the lock orders the increments
  auto count = [&] {
    for (long i = 0; i < kIncrements; ++i) {
      Ops::lock(this->m_mutex);
      // Without exclusion both threads could read 5 and both write 6, losing one increment and
      // leaving the total below 2,000,000.
      ++counter;
      Ops::unlock(this->m_mutex);
    }
  };
  std::thread first(count);
  std::thread second(count);
  first.join();
  second.join();
  EXPECT_EQ(counter, 2 * kIncrements);
}

// Many threads, some holds long enough that the waiters stop spinning and
// sleep: every waiter is woken in the end (a lost wake-up hangs, and the
// deadline turns that into a failure), and the holds exclude each other.
TYPED_TEST(ExclusiveLockTest, SleepingWaitersAreAllWokenAndExcluded) {
  using Ops = typename TestFixture::Ops;
  constexpr int kThreads = 12;
  constexpr int kIterations = 2000;
  long counter = 0;  // plain on purpose: only the lock orders the increments
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        Ops::lock(this->m_mutex);
        // fetch_add returns the count before this thread entered, so anything but 0 means another
        // holder is inside.
        if (inside.fetch_add(1) != 0) {
          overlaps.fetch_add(1);
        }
        ++counter;
        // The offset t staggers the long holds: thread 0 sleeps at i = 0, 97, 194, thread 1 at i =
        // 96, 193.
        if ((i + t) % 97 == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Has to come before the unlock, or the next holder could still see 1 and count an overlap
        // that never happened.
        inside.fetch_sub(1);
        Ops::unlock(this->m_mutex);
      }
      finished.fetch_add(1);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 3 * kDeadline;
  while (finished.load() != kThreads) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waiters were not all woken within " << 3 * kDeadline.count() << " s";
      std::fflush(stdout);
      std::_Exit(EXIT_FAILURE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, long{kThreads} * kIterations);
}

TYPED_TEST(ExclusiveLockTest, TryLockFailsOnAnotherThreadWhileHeld) {
  using Ops = typename TestFixture::Ops;
  auto attempt = [this] {
    const bool locked = Ops::tryLock(this->m_mutex);
    if (locked) {
      Ops::unlock(this->m_mutex);
    }
    return locked;
  };
  // Fatal on failure, since the unlock below is only valid if this thread holds the lock.
  ASSERT_TRUE(Ops::tryLock(this->m_mutex));
  EXPECT_FALSE(tryLockOnAnotherThread(attempt));
  Ops::unlock(this->m_mutex);
  EXPECT_TRUE(tryLockOnAnotherThread(attempt));
  EXPECT_TRUE(attempt());
}

TYPED_TEST(ExclusiveLockTest, LockWaitsUntilTheHolderUnlocks) {
  using Ops = typename TestFixture::Ops;
  Ops::lock(this->m_mutex);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    Ops::lock(this->m_mutex);
    acquired = true;
    Ops::unlock(this->m_mutex);
  });
  // Gives the waiter time to block. One that starts late also leaves the flag false, so slow
  // scheduling cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired.load());
  Ops::unlock(this->m_mutex);
  joinWithin(waiter, acquired, "lock() after the holder's unlock()");
}

// std::lock_guard calls lock() and unlock() on the type itself, without Exclusive in between, so
// the suite lists only locks used under those names.
template <typename Lock>
class GuardedLockTest : public ::testing::Test {};

using GuardedLocks = ::testing::Types<VLMutex, VLSpinMutex>;
TYPED_TEST_SUITE(GuardedLockTest, GuardedLocks);

TYPED_TEST(GuardedLockTest, LockGuardReleasesWhenAnExceptionLeavesTheScope) {
  TypeParam mutex;
  EXPECT_THROW(
      {
        std::lock_guard<TypeParam> guard(mutex);
        throw std::runtime_error("leaving the scope");
      },
      std::runtime_error);
  ASSERT_TRUE(tryLockOnAnotherThread([&] {
    const bool locked = mutex.tryLock();
    if (locked) {
      mutex.unlock();
    }
    return locked;
  }));
}

// ASan reports a spin mutex released while a copy still refers to it, or
// released twice.
TEST(VLSpinMutexTest, CopiesShareOneSpinMutexReleasedAfterTheLast) {
  // Held by pointer so that the test chooses when each object dies: the original first, then
  // copyOfCopy, with copy left as the last user.
  auto original = std::make_unique<VLSpinMutex>();
  VLSpinMutex copy(*original);
  auto copyOfCopy = std::make_unique<VLSpinMutex>(copy);
  original->lock();
  EXPECT_FALSE(copy.tryLock());
  EXPECT_FALSE(tryLockOnAnotherThread([&] { return copyOfCopy->tryLock(); }));
  original->unlock();
  original.reset();
  ASSERT_TRUE(copyOfCopy->tryLock());
  EXPECT_FALSE(copy.tryLock());
  copyOfCopy->unlock();
  copyOfCopy.reset();
  EXPECT_TRUE(copy.tryLock());
  copy.unlock();
}

}  // namespace
