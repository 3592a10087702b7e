#include <Utility/Threading/VLReadWriteMutex.h>

#include "Threading/detail/CacheLine.h"
#include "Threading/detail/SharedRecord.h"

#include <tbb/spin_rw_mutex.h>

#include <atomic>
#include <cstddef>

namespace Orvane::Vistrel::Utility::Threading {

using detail::kCacheLine;

struct alignas(kCacheLine) VLReadWriteMutex::ReadWriteMutexState {
  tbb::spin_rw_mutex mutex;
  // Whether a writer holds `mutex` through lockWrite() or tryLockWrite().
  // spin_rw_mutex::unlock() releases only a writer's hold, so unlock() must
  // know which hold the caller has. Written only by that writer while it holds
  // the mutex alone and read only by a holder, so the mutex orders every
  // access; relaxed suffices. On a line of its own, a reader's unlock() reads
  // it from its own cache instead of first fetching the contended lock word
  // for reading and then again for writing.
  alignas(kCacheLine) std::atomic<bool> writerHolds{false};
};

struct VLReadWriteMutex::ScopeLock::ScopeLockState {
  ScopeLockState(tbb::spin_rw_mutex& mutex, bool write) : scopedLock(mutex, write) {}

  tbb::spin_rw_mutex::scoped_lock scopedLock;  // releases the hold when destroyed
  std::atomic<long> references{1};
};

namespace {

// The waiting loops stay out of line, so that the uncontended path of the
// exported operations needs no registers saved for them.
[[gnu::noinline]] void lockReadContended(tbb::spin_rw_mutex& mutex) noexcept { mutex.lock_shared(); }

[[gnu::noinline]] void lockWriteContended(tbb::spin_rw_mutex& mutex) noexcept { mutex.lock(); }

}  // namespace

VLReadWriteMutex::VLReadWriteMutex() : m_state(new ReadWriteMutexState) {}

VLReadWriteMutex::~VLReadWriteMutex() { delete m_state; }

void VLReadWriteMutex::lockRead() noexcept {
  tbb::spin_rw_mutex& mutex = m_state->mutex;
  if (!mutex.try_lock_shared()) {
    lockReadContended(mutex);
  }
}

void VLReadWriteMutex::lockWrite() noexcept {
  ReadWriteMutexState& state = *m_state;
  if (!state.mutex.try_lock()) {
    lockWriteContended(state.mutex);
  }
  state.writerHolds.store(true, std::memory_order_relaxed);
}

bool VLReadWriteMutex::tryLockRead() noexcept { return m_state->mutex.try_lock_shared(); }

bool VLReadWriteMutex::tryLockWrite() noexcept {
  ReadWriteMutexState& state = *m_state;
  if (!state.mutex.try_lock()) {
    return false;
  }
  state.writerHolds.store(true, std::memory_order_relaxed);
  return true;
}

void VLReadWriteMutex::unlock() noexcept {
  ReadWriteMutexState& state = *m_state;
  if (state.writerHolds.load(std::memory_order_relaxed)) {
    state.writerHolds.store(false, std::memory_order_relaxed);
    state.mutex.unlock();
  } else {
    state.mutex.unlock_shared();
  }
}

VLReadWriteMutex::ScopeLock* VLReadWriteMutex::createScopeLock(bool write) { return new ScopeLock(*this, write); }

VLReadWriteMutex::ScopeLock::ScopeLock(VLReadWriteMutex& mutex, bool write)
    : m_state(new ScopeLockState(mutex.m_state->mutex, write)) {}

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

bool VLReadWriteMutex::ScopeLock::upgradeToWriter() noexcept { return m_state->scopedLock.upgrade_to_writer(); }

bool VLReadWriteMutex::ScopeLock::downgradeToReader() noexcept { return m_state->scopedLock.downgrade_to_reader(); }

}  // namespace Orvane::Vistrel::Utility::Threading
