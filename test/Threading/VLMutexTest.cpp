/*
 * Checks exclusive locking on VLMutex, VLSpinMutex and VLReadWriteMutex with one set of typed
 * tests, then release through std::lock_guard and state shared between copies of a VLSpinMutex.
 * The typed tests lock only through Exclusive, so the read-write mutex is exercised as a writer.
 * Where a second thread has to try the lock, a short-lived thread makes the attempt and hands back
 * its result. The test that blocks a thread waits for it under a deadline before joining.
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

template <>
struct Exclusive<VLReadWriteMutex> {
  static void lock(VLReadWriteMutex& mutex) { mutex.lockWrite(); }
  static bool tryLock(VLReadWriteMutex& mutex) { return mutex.tryLockWrite(); }
  static void unlock(VLReadWriteMutex& mutex) { mutex.unlock(); }
};

// The join comes before the read of `result`, so a plain bool is enough. An attempt that succeeds
// has to unlock by itself, or the mutex stays held after the thread ends.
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
      // _Exit() may skip flushing stdio buffers, so the failure text is written out first.
      std::fflush(stdout);
      std::_Exit(EXIT_FAILURE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread.join();
}

template <typename Lock>
class ExclusiveLockTest : public ::testing::Test {
 protected:
  using Ops = Exclusive<Lock>;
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
      // Without exclusion both threads could read 41 and both store 42, losing one increment and
      // ending below 2000000.
      Ops::lock(this->m_mutex);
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

TYPED_TEST(ExclusiveLockTest, TryLockFailsOnAnotherThreadWhileHeld) {
  using Ops = typename TestFixture::Ops;
  // Undoes its own success, so it can run again on either thread.
  auto attempt = [this] {
    const bool locked = Ops::tryLock(this->m_mutex);
    if (locked) {
      Ops::unlock(this->m_mutex);
    }
    return locked;
  };
  // Fatal on failure, because the unlock below requires that this thread holds the mutex.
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
  // Gives the waiter time to block. If it starts later, the check below still passes, so a slow
  // machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired.load());
  Ops::unlock(this->m_mutex);
  joinWithin(waiter, acquired, "lock() after the holder's unlock()");
}

template <typename Lock>
class GuardedLockTest : public ::testing::Test {};

using GuardedLocks = ::testing::Types<VLMutex, VLSpinMutex>;
TYPED_TEST_SUITE(GuardedLockTest, GuardedLocks);

TYPED_TEST(GuardedLockTest, LockGuardReleasesWhenAnExceptionLeavesTheScope) {
  TypeParam mutex;
  // Unwinding destroys the guard before the macro catches the exception, so the mutex must already
  // be free at the next check.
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
  // Held by pointer so that the test chooses when each object is destroyed.
  auto original = std::make_unique<VLSpinMutex>();
  VLSpinMutex copy(*original);
  auto copyOfCopy = std::make_unique<VLSpinMutex>(copy);
  original->lock();
  EXPECT_FALSE(copy.tryLock());
  EXPECT_FALSE(tryLockOnAnotherThread([&] { return copyOfCopy->tryLock(); }));
  original->unlock();
  // The two remaining copies must still exclude each other.
  original.reset();
  ASSERT_TRUE(copyOfCopy->tryLock());
  EXPECT_FALSE(copy.tryLock());
  copyOfCopy->unlock();
  copyOfCopy.reset();
  EXPECT_TRUE(copy.tryLock());
  copy.unlock();
}

}  // namespace
