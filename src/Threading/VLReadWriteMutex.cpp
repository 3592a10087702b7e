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
// - kSleepers: a waiter sleeps on the word (Linux), so whoever changes it in
//   a way that may let a waiter in clears the bit and wakes them all;
// - above them, the number of readers, in steps of kOneReader. A reader that
//   finds the writer in counts itself for a moment and takes itself off again.
constexpr Word kWriter = 1;
constexpr Word kWriterPending = 2;
constexpr Word kUpgrader = 4;
constexpr Word kSleepers = 8;
constexpr Word kOneReader = 16;
constexpr Word kReaders = ~(kOneReader - 1);

// After a change to the word that `previous` was before: wakes the sleepers,
// if there were any.
void wakeIfSleepers(std::atomic<Word>& state, Word previous) noexcept {
#if defined(ORVVL_HAVE_FUTEX)
  if ((previous & kSleepers) != 0) {
    state.fetch_and(~kSleepers, std::memory_order_relaxed);
    detail::futexWakeAll(state);
  }
#else
  static_cast<void>(state);
  static_cast<void>(previous);
#endif
}

// One step of waiting while `blocked(word)`: spin-wait hints with growing
// back-off first; once that is spent, sleep on the word (Linux: the waiter
// marks it, and sleeps only if it is still blocked with the mark on) or
// yield the time slice.
template <typename Blocked>
void waitWhile(std::atomic<Word>& state, detail::Backoff& backoff, Blocked blocked) noexcept {
#if defined(ORVVL_HAVE_FUTEX)
  if (!backoff.spinning()) {
    const Word marked = state.fetch_or(kSleepers, std::memory_order_relaxed) | kSleepers;
    if (blocked(marked)) {
      detail::futexWait(state, marked);
    }
    return;
  }
#else
  static_cast<void>(state);
  static_cast<void>(blocked);
#endif
  backoff.pause();
}

bool writerMayTake(Word s) noexcept { return (s & ~(kWriterPending | kSleepers)) == 0; }

bool readerMayTake(Word s) noexcept { return (s & (kWriter | kWriterPending)) == 0; }

bool tryLockWrite(std::atomic<Word>& state) noexcept {
  Word s = state.load(std::memory_order_relaxed);
  return writerMayTake(s) && state.compare_exchange_strong(s, kWriter | (s & kSleepers), std::memory_order_acquire,
                                                           std::memory_order_relaxed);
}

bool tryLockRead(std::atomic<Word>& state) noexcept {
  if (!readerMayTake(state.load(std::memory_order_relaxed))) {
    return false;
  }
  if ((state.fetch_add(kOneReader, std::memory_order_acquire) & kWriter) == 0) {
    return true;
  }
  // Counted for a moment only: a writer waiting for the readers to leave
  // may have gone to sleep meanwhile.
  wakeIfSleepers(state, state.fetch_sub(kOneReader, std::memory_order_release));
  return false;
}

// The waiting loops stay out of line, so that the uncontended path of the
// exported operations needs no registers saved for them.
[[gnu::noinline]] void lockWriteContended(std::atomic<Word>& state) noexcept {
  detail::Backoff backoff;
  for (;;) {
    Word s = state.load(std::memory_order_relaxed);
    if (writerMayTake(s)) {
      // Taking it clears the pending mark; other waiting writers set it again.
      if (state.compare_exchange_weak(s, kWriter | (s & kSleepers), std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((s & kWriterPending) == 0) {
      state.fetch_or(kWriterPending, std::memory_order_relaxed);
    }
    waitWhile(state, backoff, [](Word w) { return !writerMayTake(w); });
  }
}

[[gnu::noinline]] void lockReadContended(std::atomic<Word>& state) noexcept {
  detail::Backoff backoff;
  do {
    do {
      waitWhile(state, backoff, [](Word w) { return !readerMayTake(w); });
    } while (!readerMayTake(state.load(std::memory_order_relaxed)));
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

// Wakes every thread sleeping on the word, after a release that cleared the
// sleepers' mark or found one that a release must leave in place.
void wakeSleepers(std::atomic<Word>& state) noexcept {
#if defined(ORVVL_HAVE_FUTEX)
  detail::futexWakeAll(state);
#else
  static_cast<void>(state);
#endif
}

// Once a release has let the next holder in, that holder may destroy the
// mutex at once. So a release writes the word only once, clearing the
// sleepers' mark in the same operation, and after it only the wake follows:
// a system call on the address, harmless if the word is gone by then.
void unlockWrite(std::atomic<Word>& state) noexcept {
  if ((state.fetch_and(~(kWriter | kSleepers), std::memory_order_release) & kSleepers) != 0) {
    wakeSleepers(state);
  }
}

void unlockRead(std::atomic<Word>& state) noexcept {
#if defined(ORVVL_HAVE_FUTEX)
  Word s = state.load(std::memory_order_relaxed);
  if ((s & kSleepers) != 0) {
    while (!state.compare_exchange_weak(s, (s - kOneReader) & ~kSleepers, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
    wakeSleepers(state);
    return;
  }
  // A waiter that marks the word between the load and the release is woken
  // too; its mark stays, and a later release clears it.
  if ((state.fetch_sub(kOneReader, std::memory_order_release) & kSleepers) != 0) {
    wakeSleepers(state);
  }
#else
  state.fetch_sub(kOneReader, std::memory_order_release);
#endif
}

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
          if (state.compare_exchange_weak(s, kWriter | (s & kSleepers), std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return true;
          }
          continue;
        }
        waitWhile(state, backoff, [](Word w) { return (w & kReaders) != kOneReader; });
      }
    }
  }
  unlockRead(state);
  lockWrite(state);
  return false;
}

// The writer's hold becomes one reader's: the writer bit off and one reader
// on, in one addition; waiting readers may come in.
void downgrade(std::atomic<Word>& state) noexcept {
  wakeIfSleepers(state, state.fetch_add(kOneReader - kWriter, std::memory_order_release));
}

}  // namespace

struct alignas(kCacheLine) VLReadWriteMutex::ReadWriteMutexState {
  std::atomic<Word> state{0};
  // Whether a writer holds the lock through lockWrite() or tryLockWrite(),
  // so that unlock() knows which hold the caller has. Written only by that
  // writer while it holds the lock alone and read only by a holder, so the
  // lock orders every access; relaxed suffices. On a line of its own, a
  // reader's unlock() reads it from its own cache instead of first fetching
  // the contended word for reading and then again for writing.
  alignas(kCacheLine) std::atomic<bool> writerHolds{false};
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

void VLReadWriteMutex::lockWrite() noexcept {
  Threading::lockWrite(m_state->state);
  m_state->writerHolds.store(true, std::memory_order_relaxed);
}

bool VLReadWriteMutex::tryLockRead() noexcept { return Threading::tryLockRead(m_state->state); }

bool VLReadWriteMutex::tryLockWrite() noexcept {
  if (!Threading::tryLockWrite(m_state->state)) {
    return false;
  }
  m_state->writerHolds.store(true, std::memory_order_relaxed);
  return true;
}

void VLReadWriteMutex::unlock() noexcept {
  ReadWriteMutexState& state = *m_state;
  if (state.writerHolds.load(std::memory_order_relaxed)) {
    state.writerHolds.store(false, std::memory_order_relaxed);
    unlockWrite(state.state);
  } else {
    unlockRead(state.state);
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

// A change to the mode the hold already has is none: changing the word as if
// the hold had the other mode would break it.
bool VLReadWriteMutex::ScopeLock::upgradeToWriter() noexcept {
  ScopeLockState& state = *m_state;
  if (state.writer) {
    return true;
  }
  const bool kept = upgrade(state.state);
  state.writer = true;
  return kept;
}

bool VLReadWriteMutex::ScopeLock::downgradeToReader() noexcept {
  ScopeLockState& state = *m_state;
  if (!state.writer) {
    return true;
  }
  downgrade(state.state);
  state.writer = false;
  return true;
}

}  // namespace Orvane::Vistrel::Utility::Threading
