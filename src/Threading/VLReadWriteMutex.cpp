#include <Utility/Threading/VLReadWriteMutex.h>

#include "Threading/detail/CacheLine.h"
#include "Threading/detail/LockWait.h"
#include "Threading/detail/SharedRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Orvane::Vistrel::Utility::Threading {

using detail::kCacheLine;

namespace {

using Word = std::uint32_t;

// The lock is one word, so that a hold is taken and released with one atomic
// operation on one cache line:
// - kWriter: the writer holds it, alone;
// - kWriterPending: a writer (or an upgrading reader) waits; new readers
//   hold back so that writers are not starved;
// - kUpgrader: a reader that holds it is turning its hold into the
//   writer's; no other reader may start an upgrade, no writer may take it;
// - above them, the number of readers, in steps of kOneReader. A reader that
//   finds the writer in counts itself for a moment and takes itself off again.
constexpr Word kWriter = 1;
constexpr Word kWriterPending = 2;
constexpr Word kUpgrader = 4;
constexpr Word kOneReader = 8;
constexpr Word kReaders = ~(kOneReader - 1);

bool tryLockWrite(std::atomic<Word>& state) noexcept {
  Word s = state.load(std::memory_order_relaxed);
  return (s & ~kWriterPending) == 0 &&
         state.compare_exchange_strong(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
}

bool tryLockRead(std::atomic<Word>& state) noexcept {
  if ((state.load(std::memory_order_relaxed) & (kWriter | kWriterPending)) != 0) {
    return false;
  }
  if ((state.fetch_add(kOneReader, std::memory_order_acquire) & kWriter) == 0) {
    return true;
  }
  state.fetch_sub(kOneReader, std::memory_order_relaxed);
  return false;
}

// The waiting loops stay out of line, so that the uncontended path of the
// exported operations needs no registers saved for them.
[[gnu::noinline]] void lockWriteContended(std::atomic<Word>& state) noexcept {
  detail::Backoff backoff;
  for (;;) {
    Word s = state.load(std::memory_order_relaxed);
    if ((s & ~kWriterPending) == 0) {
      // Taking it clears the pending mark; other waiting writers set it again.
      if (state.compare_exchange_weak(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((s & kWriterPending) == 0) {
      state.fetch_or(kWriterPending, std::memory_order_relaxed);
    }
    backoff.pause();
  }
}

[[gnu::noinline]] void lockReadContended(std::atomic<Word>& state) noexcept {
  detail::Backoff backoff;
  do {
    do {
      backoff.pause();
    } while ((state.load(std::memory_order_relaxed) & (kWriter | kWriterPending)) != 0);
  } while (!tryLockRead(state));
}

void lockWrite(std::atomic<Word>& state) noexcept {
  Word expected = 0;
  if (!state.compare_exchange_strong(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
    lockWriteContended(state);
  }
}

void lockRead(std::atomic<Word>& state) noexcept {
  if (!tryLockRead(state)) {
    lockReadContended(state);
  }
}

void unlockWrite(std::atomic<Word>& state) noexcept { state.fetch_and(~kWriter, std::memory_order_release); }

void unlockRead(std::atomic<Word>& state) noexcept { state.fetch_sub(kOneReader, std::memory_order_release); }

// Turns the caller's reader hold into the writer's. Unless another upgrade
// is under way, the hold is kept: mark the upgrade (which holds back new
// readers and every writer), wait until the caller is the last reader, then
// become the writer in one step. Otherwise release and take it as a writer.
bool upgrade(std::atomic<Word>& state) noexcept {
  Word s = state.load(std::memory_order_relaxed);
  while ((s & kUpgrader) == 0) {
    if (state.compare_exchange_weak(s, s | kUpgrader | kWriterPending, std::memory_order_relaxed,
                                    std::memory_order_relaxed)) {
      detail::Backoff backoff;
      for (;;) {
        s = state.load(std::memory_order_relaxed);
        if ((s & kReaders) == kOneReader) {
          if (state.compare_exchange_weak(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
            return true;
          }
          continue;
        }
        backoff.pause();
      }
    }
  }
  unlockRead(state);
  lockWrite(state);
  return false;
}

// The writer's hold becomes one reader's: the writer bit off and one reader
// on, in one addition.
void downgrade(std::atomic<Word>& state) noexcept { state.fetch_add(kOneReader - kWriter, std::memory_order_release); }

}  // namespace

struct alignas(kCacheLine) VLReadWriteMutex::ReadWriteMutexState {
  std::atomic<Word> state{0};
};

struct VLReadWriteMutex::ScopeLock::ScopeLockState {
  ScopeLockState(std::atomic<Word>& lockState, bool write) : state(lockState), writer(write) {
    if (write) {
      Threading::lockWrite(state);
    } else {
      Threading::lockRead(state);
    }
  }
  ScopeLockState(const ScopeLockState&) = delete;
  ScopeLockState& operator=(const ScopeLockState&) = delete;
  ~ScopeLockState() {
    if (writer) {
      unlockWrite(state);
    } else {
      unlockRead(state);
    }
  }

  std::atomic<Word>& state;
  bool writer;  // the hold's current mode
  std::atomic<long> references{1};
};

VLReadWriteMutex::VLReadWriteMutex() : m_state(new ReadWriteMutexState) {}

VLReadWriteMutex::~VLReadWriteMutex() { delete m_state; }

void VLReadWriteMutex::lockRead() noexcept { Threading::lockRead(m_state->state); }

void VLReadWriteMutex::lockWrite() noexcept { Threading::lockWrite(m_state->state); }

bool VLReadWriteMutex::tryLockRead() noexcept { return Threading::tryLockRead(m_state->state); }

bool VLReadWriteMutex::tryLockWrite() noexcept { return Threading::tryLockWrite(m_state->state); }

// The writer bit is set exactly while a writer holds the lock, and then no
// reader holds it: so the caller, who holds it, is the writer if the bit is
// set and a reader otherwise.
void VLReadWriteMutex::unlock() noexcept {
  std::atomic<Word>& state = m_state->state;
  if ((state.load(std::memory_order_relaxed) & kWriter) != 0) {
    unlockWrite(state);
  } else {
    unlockRead(state);
  }
}

VLReadWriteMutex::ScopeLock* VLReadWriteMutex::createScopeLock(bool write) { return new ScopeLock(*this, write); }

VLReadWriteMutex::ScopeLock::ScopeLock(VLReadWriteMutex& mutex, bool write)
    : m_state(new ScopeLockState(mutex.m_state->state, write)) {}

VLReadWriteMutex::ScopeLock::ScopeLock(const ScopeLock& other) noexcept : m_state(detail::share(other.m_state)) {}

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): a self-assignment is caught as the same state
VLReadWriteMutex::ScopeLock& VLReadWriteMutex::ScopeLock::operator=(const ScopeLock& other) noexcept {
  if (m_state != other.m_state) {
    detail::release(m_state);
    m_state = detail::share(other.m_state);
  }
  return *this;
}

VLReadWriteMutex::ScopeLock::~ScopeLock() { detail::release(m_state); }

bool VLReadWriteMutex::ScopeLock::upgradeToWriter() noexcept {
  ScopeLockState& state = *m_state;
  const bool kept = upgrade(state.state);
  state.writer = true;
  return kept;
}

bool VLReadWriteMutex::ScopeLock::downgradeToReader() noexcept {
  ScopeLockState& state = *m_state;
  downgrade(state.state);
  state.writer = false;
  return true;
}

}  // namespace Orvane::Vistrel::Utility::Threading
