#include <Utility/Threading/VLMutex.h>

#include "Threading/detail/CacheLine.h"
#include "Threading/detail/LockWait.h"
#include "Threading/detail/SharedRecord.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace Orvane::Vistrel::Utility::Threading {

using detail::kCacheLine;

#if defined(ORVVL_HAVE_FUTEX)

// A futex lock: 0 free, 1 held, 2 held and a thread may sleep on it. Taking
// it uncontended is one compare-and-swap, releasing it one exchange, with no
// call into the C library; only a release that finds 2 makes a system call.
// A waiter first spins for a while with back-off: the usual critical section
// ends sooner than a sleep and a wake would take.
struct alignas(kCacheLine) VLMutex::Impl {
  std::atomic<int> state{0};
};

namespace {

constexpr int kFree = 0;
constexpr int kHeld = 1;
constexpr int kHeldWithSleepers = 2;

[[gnu::noinline]] void lockContended(std::atomic<int>& state) noexcept {
  detail::Backoff backoff;
  while (backoff.spinning()) {
    int expected = kFree;
    if (state.load(std::memory_order_relaxed) == kFree &&
        state.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    backoff.pause();
  }
  // From here on the holder must wake someone: mark the lock, and sleep
  // while it stays marked and held.
  while (state.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
    detail::futexWait(state, kHeldWithSleepers);
  }
}

}  // namespace

VLMutex::VLMutex() : m_impl(new Impl) {}

VLMutex::~VLMutex() { delete m_impl; }

void VLMutex::lock() {
  std::atomic<int>& state = m_impl->state;
  int expected = kFree;
  if (!state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
    lockContended(state);
  }
}

bool VLMutex::tryLock() {
  int expected = kFree;
  return m_impl->state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
}

void VLMutex::unlock() {
  std::atomic<int>& state = m_impl->state;
  if (state.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) {
    detail::futexWakeOne(state);
  }
}

#else

struct alignas(kCacheLine) VLMutex::Impl {
  std::mutex mutex;
};

VLMutex::VLMutex() : m_impl(new Impl) {}

VLMutex::~VLMutex() { delete m_impl; }

void VLMutex::lock() { m_impl->mutex.lock(); }

bool VLMutex::tryLock() { return m_impl->mutex.try_lock(); }

void VLMutex::unlock() { m_impl->mutex.unlock(); }

#endif

// A test-and-set spin lock with exponential back-off between attempts, as
// tbb::spin_mutex waits. The back-off, not a read of the flag before each
// attempt, keeps the waiters off the holder's cache line: a waiter that
// tries the exchange straight after its pause takes the line once when the
// lock is released, where a read first would fetch it shared and then again
// to write it (measured: four contending threads hand the lock on faster, two
// no slower).
struct alignas(kCacheLine) VLSpinMutex::Shared {
  std::atomic<bool> locked{false};
  std::atomic<long> references{1};
};

VLSpinMutex::VLSpinMutex() : m_shared(new Shared) {}

VLSpinMutex::VLSpinMutex(const VLSpinMutex& other) noexcept : m_shared(detail::share(other.m_shared)) {}

VLSpinMutex::~VLSpinMutex() { detail::release(m_shared); }

namespace {

// Out of line so that the uncontended path needs no registers saved for the
// back-off loop.
[[gnu::noinline]] void lockSpinContended(std::atomic<bool>& locked) noexcept {
  detail::Backoff backoff;
  do {
    backoff.pause();
  } while (locked.exchange(true, std::memory_order_acquire));
}

}  // namespace

void VLSpinMutex::lock() noexcept {
  std::atomic<bool>& locked = m_shared->locked;
  if (locked.exchange(true, std::memory_order_acquire)) {
    lockSpinContended(locked);
  }
}

bool VLSpinMutex::tryLock() noexcept {
  std::atomic<bool>& locked = m_shared->locked;
  return !locked.load(std::memory_order_relaxed) && !locked.exchange(true, std::memory_order_acquire);
}

void VLSpinMutex::unlock() noexcept { m_shared->locked.store(false, std::memory_order_release); }

}  // namespace Orvane::Vistrel::Utility::Threading
