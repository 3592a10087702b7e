#include <Utility/Threading/VLReadWriteMutex.h>

#include "support/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

using namespace Orvane::Vistrel::Utility::Threading;
using ScopeLock = VLReadWriteMutex::ScopeLock;

namespace {

constexpr std::chrono::seconds kDeadline(20);

// A lock operation that never returns means the mutex is broken; no thread
// stuck in it can be joined, so the binary ends as failed.
[[noreturn]] void failStuck(const char* what) {
  ADD_FAILURE() << what << " did not finish within " << kDeadline.count() << " s";
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

bool onAnotherThread(const std::function<bool()>& attempt) {
  bool result = false;
  std::thread other([&] { result = attempt(); });
  other.join();
  return result;
}

bool otherCanRead(VLReadWriteMutex& mutex) {
  return onAnotherThread([&] {
    const bool locked = mutex.tryLockRead();
    if (locked) {
      mutex.unlock();
    }
    return locked;
  });
}

bool otherCanWrite(VLReadWriteMutex& mutex) {
  return onAnotherThread([&] {
    const bool locked = mutex.tryLockWrite();
    if (locked) {
      mutex.unlock();
    }
    return locked;
  });
}

// A thread that takes a hold through `acquire`, keeps it until release(), and
// then gives it up through VLReadWriteMutex::unlock().
class Holder {
 public:
  Holder(VLReadWriteMutex& mutex, const std::function<bool(VLReadWriteMutex&)>& acquire)
      : m_thread([this, &mutex, acquire] {
          const bool held = acquire(mutex);
          std::unique_lock<std::mutex> lock(m_lock);
          m_held = held;
          m_acquired = true;
          m_changed.notify_all();
          m_changed.wait_for(lock, kDeadline, [this] { return m_releasing; });
          if (held) {
            mutex.unlock();
          }
        }) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_changed.wait_for(lock, kDeadline, [this] { return m_acquired; })) {
      failStuck("acquiring a hold");
    }
  }

  ~Holder() { release(); }

  bool held() const { return m_held; }

  void release() {
    if (!m_thread.joinable()) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_releasing = true;
      m_changed.notify_all();
    }
    m_thread.join();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_acquired = false;  // guarded by m_lock, as are the two flags below
  bool m_held = false;
  bool m_releasing = false;
  std::thread m_thread;
};

bool lockRead(VLReadWriteMutex& mutex) {
  mutex.lockRead();
  return true;
}

bool lockWrite(VLReadWriteMutex& mutex) {
  mutex.lockWrite();
  return true;
}

bool tryLockRead(VLReadWriteMutex& mutex) { return mutex.tryLockRead(); }

bool tryLockWrite(VLReadWriteMutex& mutex) { return mutex.tryLockWrite(); }

// spin_rw_mutex::unlock() clears only the writer bits: forwarded as is, it
// left a reader's count in place after lockRead(), and writers waited for ever.
TEST(VLReadWriteMutexTest, UnlockReleasesAHoldOfEitherMode) {
  const struct {
    const char* name;
    bool (*acquire)(VLReadWriteMutex&);
    bool admitsReaders;
  } cases[] = {{"lockRead", lockRead, true},
               {"tryLockRead", tryLockRead, true},
               {"lockWrite", lockWrite, false},
               {"tryLockWrite", tryLockWrite, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VLReadWriteMutex mutex;
    for (int round = 0; round < 2; ++round) {
      Holder holder(mutex, c.acquire);
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(otherCanRead(mutex), c.admitsReaders);
      EXPECT_FALSE(otherCanWrite(mutex));
      holder.release();
      EXPECT_TRUE(otherCanWrite(mutex));
      EXPECT_TRUE(otherCanRead(mutex));
    }
  }
}

TEST(VLReadWriteMutexTest, TwoReadersKeepTheWriterOutUntilBothUnlock) {
  VLReadWriteMutex mutex;
  Holder first(mutex, lockRead);
  Holder second(mutex, lockRead);
  EXPECT_FALSE(otherCanWrite(mutex));
  EXPECT_TRUE(otherCanRead(mutex));
  first.release();
  EXPECT_FALSE(otherCanWrite(mutex));
  second.release();
  EXPECT_TRUE(otherCanWrite(mutex));
}

// Waits until `condition` holds; false if the deadline passed first.
bool waitUntil(const std::function<bool()>& condition) {
  const auto giveUpAt = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUpAt) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// Takes a hold, directly or through a ScopeLock, runs `use` in it and
// releases it the same way.
void holdAndUse(VLReadWriteMutex& mutex, bool write, bool scoped, const std::function<void()>& use) {
  if (scoped) {
    const ScopeLock lock(mutex, write);
    use();
    return;
  }
  if (write) {
    mutex.lockWrite();
  } else {
    mutex.lockRead();
  }
  use();
  mutex.unlock();
}

// Destroying a mutex is allowed as soon as the destroying thread has taken
// and released it and nobody else will use it again, also when the others'
// last use was an unlock() that has not returned yet. The releasing thread
// must therefore not touch the mutex after the operation that lets the next
// holder in. Here a waiter sleeps on the word (so the release has a sleeper
// to wake), gets the hold, finds that it was the last user and destroys the
// mutex at once. Under the thread sanitizer a write to the word after the
// release shows as a race with the destruction; under the address sanitizer
// as a use after free when the releaser is descheduled at that point.
TEST(VLReadWriteMutexTest, TheLastHolderMayDestroyTheMutexWhileTheOtherStillReturnsFromUnlock) {
  const struct {
    const char* name;
    bool firstWrite;  // the first holds are the writer's, the waiter a reader
    int firstHolders;
    bool scoped;
  } cases[] = {{"a writer's unlock() to a sleeping reader", true, 1, false},
               {"two readers' unlock() to a sleeping writer", false, 2, false},
               {"a writer ScopeLock to a sleeping reader", true, 1, true},
               {"a reader ScopeLock to a sleeping writer", false, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 20; ++round) {
      auto* mutex = new VLReadWriteMutex;
      std::atomic<int> holders{0};             // how many of the first holds are taken
      std::atomic<int> users{c.firstHolders};  // how many of them are still in use
      std::atomic<bool> waiting{false};
      const auto use = [&] {
        holders.fetch_add(1);
        // Hold until the waiter has had time to go past its spinning.
        static_cast<void>(waitUntil([&] { return waiting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        users.fetch_sub(1);
      };
      std::vector<std::thread> first;
      first.reserve(c.firstHolders);
      for (int h = 0; h < c.firstHolders; ++h) {
        first.emplace_back([&] { holdAndUse(*mutex, c.firstWrite, c.scoped, use); });
      }
      ASSERT_TRUE(waitUntil([&] { return holders.load() == c.firstHolders; }));
      std::atomic<bool> destroyed{false};
      std::thread last([&] {
        waiting = true;
        bool alone = false;
        holdAndUse(*mutex, !c.firstWrite, false, [&] { alone = users.load() == 0; });
        if (alone) {
          delete mutex;
          destroyed = true;
        }
      });
      for (std::thread& thread : first) {
        thread.join();
      }
      last.join();
      EXPECT_TRUE(destroyed.load());
    }
  }
}

TEST(VLReadWriteMutexTest, ReadersNeverSeeAHalfWrittenValue) {
  constexpr int kRounds = 20000;
  VLReadWriteMutex mutex;
  long first = 0;  // plain on purpose: only the mutex orders the accesses
  long second = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  threads.reserve(2);
  for (int writer = 0; writer < 2; ++writer) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        mutex.lockWrite();
        ++first;
        ++second;
        mutex.unlock();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      mutex.lockRead();
      if (first != second) {
        torn.fetch_add(1);
      }
      mutex.unlock();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      ScopeLock lock(mutex, false);
      if (first != second) {
        torn.fetch_add(1);
      }
      if (i % 16 == 0) {
        // The increments read afresh as the writer, so a release on the way does not matter.
        static_cast<void>(lock.upgradeToWriter());
        ++first;
        ++second;
      }
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, 2 * kRounds + (kRounds + 15) / 16);
  EXPECT_EQ(second, first);
}

// Checks which mode the calling thread's hold is in, from other threads.
void expectHeldAs(VLReadWriteMutex& mutex, bool writer) {
  EXPECT_EQ(otherCanRead(mutex), !writer);
  EXPECT_FALSE(otherCanWrite(mutex));
}

// Single-threaded: the other threads only probe the mode, one at a time.
TEST(VLReadWriteMutexTest, ScopeLockUpgradesDowngradesAndReleasesInItsCurrentMode) {
  enum Step { Upgrade, Downgrade };
  const struct {
    const char* name;
    bool write;
    std::vector<Step> steps;
  } cases[] = {{"reader", false, {}},
               {"writer", true, {}},
               {"upgraded reader", false, {Upgrade}},
               {"downgraded writer", true, {Downgrade}},
               {"reader upgraded and downgraded", false, {Upgrade, Downgrade}},
               {"writer downgraded and upgraded", true, {Downgrade, Upgrade}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VLReadWriteMutex mutex;
    {
      ScopeLock lock(mutex, c.write);
      bool writer = c.write;
      expectHeldAs(mutex, writer);
      for (const Step step : c.steps) {
        // Nobody else holds or wants the mutex, so an upgrade keeps the hold.
        EXPECT_TRUE(step == Upgrade ? lock.upgradeToWriter() : lock.downgradeToReader());
        writer = step == Upgrade;
        expectHeldAs(mutex, writer);
      }
    }
    EXPECT_TRUE(otherCanWrite(mutex));
    EXPECT_TRUE(otherCanRead(mutex));
  }
}

// Asking a ScopeLock for the mode it already has changes nothing: a reader's
// downgrade used to add a writer's worth of bits to the lock word and leave it
// looking write-held for ever, and a writer's upgrade waited for ever for
// itself to become the last reader.
TEST(VLReadWriteMutexTest, ScopeLockAskedForItsCurrentModeKeepsTheHold) {
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "writer upgraded" : "reader downgraded");
    VLReadWriteMutex mutex;
    std::atomic<bool> changed{false};
    std::atomic<bool> result{false};
    auto* lock = new ScopeLock(mutex, write);
    std::thread changer([&] {
      result = write ? lock->upgradeToWriter() : lock->downgradeToReader();
      changed = true;
    });
    const auto giveUpAt = std::chrono::steady_clock::now() + kDeadline;
    while (!changed.load()) {
      if (std::chrono::steady_clock::now() > giveUpAt) {
        failStuck("a change to the current mode");
      }
      std::this_thread::yield();
    }
    changer.join();
    EXPECT_TRUE(result.load());
    expectHeldAs(mutex, write);
    delete lock;
    EXPECT_TRUE(otherCanWrite(mutex));
    EXPECT_TRUE(otherCanRead(mutex));
  }
}

TEST(VLReadWriteMutexTest, ScopeLockReaderAdmitsOtherReadersThatUnlock) {
  VLReadWriteMutex mutex;
  auto lock = std::make_unique<ScopeLock>(mutex, false);
  Holder reader(mutex, tryLockRead);
  ASSERT_TRUE(reader.held());
  lock.reset();
  EXPECT_FALSE(otherCanWrite(mutex));
  reader.release();
  EXPECT_TRUE(otherCanWrite(mutex));
}

// Both readers ask to upgrade at once: at most one can keep its hold, the
// other must give it up and wait; each then writes alone.
TEST(VLReadWriteMutexTest, ConcurrentUpgradesBothEndAsWriterOneAfterTheOther) {
  for (int repeat = 0; repeat < 50; ++repeat) {
    SCOPED_TRACE(repeat);
    VLReadWriteMutex mutex;
    std::atomic<int> reading{0};
    std::atomic<int> writing{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> finished{0};
    bool kept[2] = {true, true};
    long data = 0;  // plain on purpose: written only by the writer
    auto upgrader = [&](int index) {
      ScopeLock lock(mutex, false);
      reading.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (reading.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      kept[index] = lock.upgradeToWriter();
      if (writing.fetch_add(1) != 0) {
        overlapped = true;
      }
      ++data;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      writing.fetch_sub(1);
      finished.fetch_add(1);
    };
    std::thread first(upgrader, 0);
    std::thread second(upgrader, 1);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (finished.load() < 2) {
      if (std::chrono::steady_clock::now() > deadline) {
        failStuck("two concurrent upgrades");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first.join();
    second.join();
    ASSERT_EQ(reading.load(), 2);
    EXPECT_FALSE(kept[0] && kept[1]);
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(data, 2);
    EXPECT_TRUE(otherCanWrite(mutex));
  }
}

TEST(VLReadWriteMutexTest, CopiesOfAScopeLockShareOneHoldReleasedAfterTheLast) {
  VLReadWriteMutex mutex;
  auto original = std::make_unique<ScopeLock>(mutex, true);
  auto copy = std::make_unique<ScopeLock>(*original);
  original.reset();
  expectHeldAs(mutex, true);
  EXPECT_TRUE(copy->downgradeToReader());
  expectHeldAs(mutex, false);
  copy.reset();
  EXPECT_TRUE(otherCanWrite(mutex));
}

// An assignment that only shared the source's record left the target's own
// hold in place with nothing to release it: the mutex stayed held for ever.
TEST(VLReadWriteMutexTest, AssignmentGivesUpTheTargetsShareBeforeSharingTheSource) {
  VLReadWriteMutex first;
  VLReadWriteMutex second;
  auto target = std::make_unique<ScopeLock>(first, true);
  auto keeper = std::make_unique<ScopeLock>(*target);
  auto source = std::make_unique<ScopeLock>(second, true);

  *target = *source;
  expectHeldAs(first, true);  // the keeper still shares the first hold
  *target = *target;
  expectHeldAs(second, true);

  keeper.reset();
  EXPECT_TRUE(otherCanWrite(first));

  auto lone = std::make_unique<ScopeLock>(first, false);
  *lone = *target;  // the last share of its read hold on `first`
  EXPECT_TRUE(otherCanWrite(first));

  source.reset();
  target.reset();
  expectHeldAs(second, true);
  lone.reset();
  EXPECT_TRUE(otherCanWrite(second));
}

// createScopeLock() is private and unused by the library. Naming a private
// member in an explicit instantiation is exempt from access checking, which
// lets the test reach it without a friend in the public header.
using CreateScopeLock = ScopeLock* (VLReadWriteMutex::*)(bool);
CreateScopeLock createScopeLockMember();

template <CreateScopeLock Member>
struct CreateScopeLockAccess {
  friend CreateScopeLock createScopeLockMember() { return Member; }
};
template struct CreateScopeLockAccess<&VLReadWriteMutex::createScopeLock>;

TEST(VLReadWriteMutexTest, CreatedScopeLockHoldsUntilDeleted) {
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "writer" : "reader");
    VLReadWriteMutex mutex;
    std::unique_ptr<ScopeLock> lock((mutex.*createScopeLockMember())(write));
    expectHeldAs(mutex, write);
    lock.reset();
    EXPECT_TRUE(otherCanWrite(mutex));
  }
}

// A reader that finds the writer in takes the waiting path: it must stay out
// until the writer unlocks, then get in. The writer unlocks only once the
// reader has been seen (in /proc) using CPU time inside lockRead(), so every
// round has the reader waiting; where there is no /proc, after a short sleep.
TEST(VLReadWriteMutexTest, ReaderThatFindsTheWriterInWaitsForItsUnlock) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    VLReadWriteMutex mutex;
    long value = 0;  // plain on purpose: only the mutex orders the accesses
    std::atomic<bool> trying{false};
    std::atomic<long> seen{-1};
#if defined(__linux__)
    std::atomic<pid_t> readerTid{0};
#endif
    mutex.lockWrite();
    std::thread reader([&] {
#if defined(__linux__)
      readerTid = testsupport::currentTid();
#endif
      trying = true;
      mutex.lockRead();
      seen = value;
      mutex.unlock();
    });
    const auto giveUpAt = std::chrono::steady_clock::now() + kDeadline;
    while (!trying && std::chrono::steady_clock::now() < giveUpAt) {
      std::this_thread::yield();
    }
#if defined(__linux__)
    // Two ticks more than when it said it was trying, or asleep: it spins or
    // sleeps in lockRead(), the only thing it does after that.
    const long atStart = testsupport::threadCpuTicks(readerTid.load());
    ASSERT_GE(atStart, 0);
    while (testsupport::threadCpuTicks(readerTid.load()) < atStart + 2 &&
           testsupport::threadState(readerTid.load()) != 'S' && seen.load() == -1 &&
           std::chrono::steady_clock::now() < giveUpAt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
    EXPECT_EQ(seen.load(), -1) << "a reader got in while the writer held the lock";
    value = round + 1;
    mutex.unlock();
    reader.join();
    EXPECT_EQ(seen.load(), round + 1);
  }
}

}  // namespace

namespace {

// What the holds of the test below promise, checked from inside them.
struct Exclusion {
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};

  void asWriter(bool linger) {
    if (writers.fetch_add(1) != 0 || readers.load() != 0) {
      violations.fetch_add(1);
    }
    if (linger) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    writers.fetch_sub(1);
  }

  void asReader(bool linger) {
    readers.fetch_add(1);
    if (writers.load() != 0) {
      violations.fetch_add(1);
    }
    if (linger) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    readers.fetch_sub(1);
  }
};

// One hold in one of six roles.
void holdInRole(int role, bool linger, VLReadWriteMutex& mutex, Exclusion& exclusion) {
  switch (role) {
    case 0:
      mutex.lockWrite();
      exclusion.asWriter(linger);
      mutex.unlock();
      break;
    case 1:
      mutex.lockRead();
      exclusion.asReader(linger);
      mutex.unlock();
      break;
    case 2:
      if (mutex.tryLockRead()) {
        exclusion.asReader(false);
        mutex.unlock();
      }
      if (mutex.tryLockWrite()) {
        exclusion.asWriter(false);
        mutex.unlock();
      }
      break;
    case 3: {
      ScopeLock lock(mutex, false);
      exclusion.asReader(false);
      static_cast<void>(lock.upgradeToWriter());
      exclusion.asWriter(linger);
      break;
    }
    case 4: {
      ScopeLock lock(mutex, true);
      exclusion.asWriter(false);
      lock.downgradeToReader();
      exclusion.asReader(linger);
      break;
    }
    default: {
      const std::shared_lock<VLReadWriteMutex> lock(mutex);
      exclusion.asReader(linger);
      break;
    }
  }
}

// Many threads on the one lock in every role at once: bare readers and
// writers, try-locks (a failed tryLockRead counts itself for a moment),
// ScopeLock readers that upgrade and writers that downgrade, some holds long
// enough that waiters go past their spinning and sleep. Every hold checks the
// exclusion it was promised, and a lost wake-up shows as a hang, which the
// watchdog turns into a failure.
TEST(VLReadWriteMutexTest, MixedRolesKeepExclusionAndNeverHang) {
  constexpr int kThreads = 8;
  constexpr int kIterations = 3000;
  VLReadWriteMutex mutex;
  Exclusion exclusion;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        holdInRole((i + t) % 6, (i + t) % 64 == 0, mutex, exclusion);
      }
      finished.fetch_add(1);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + kDeadline * 3;
  while (finished.load() != kThreads) {
    if (std::chrono::steady_clock::now() > deadline) {
      failStuck("threads in every role");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(exclusion.violations.load(), 0);
}

}  // namespace
