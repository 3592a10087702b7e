// Blocking and spinning mutual-exclusion locks. Reach for VLMutex; use
// VLSpinMutex only for critical sections of a few instructions.
#ifndef ORVVL_UTILITY_THREADING_VLMUTEX_H
#define ORVVL_UTILITY_THREADING_VLMUTEX_H

#include <Utility/UtilityExport.h>

namespace Orvane::Vistrel::Utility::Threading {

// A blocking, non-recursive lock. On Linux a waiting thread spins for about a
// microsecond, then sleeps on a futex word of the lock's own; elsewhere it
// waits in a std::mutex. The lock is granted in no particular order. Once
// unlock() has released it, the next holder may destroy it at once. Use it through std::lock_guard;
// try_lock() beside tryLock() makes it a standard Lockable, so std::unique_lock,
// std::scoped_lock and std::lock take it too.
//
// Thread safety: lock(), tryLock() and unlock() may be called from any
// thread; unlock() by the holder only. Acquiring has acquire ordering,
// unlock() release ordering.
// Failure: the constructor throws std::bad_alloc. On Linux nothing else
// fails; elsewhere a failure the system reports in lock(), tryLock() or
// unlock() throws std::system_error.
class ORVVL_UTILITY_EXPORT VLMutex {
 public:
  VLMutex();
  // The mutex must not be held.
  virtual ~VLMutex();

  VLMutex(const VLMutex&) = delete;
  VLMutex& operator=(const VLMutex&) = delete;

  void lock();
  // One attempt that never blocks: true if the caller now holds the mutex.
  [[nodiscard]] bool tryLock();
  void unlock();
  // The standard library's name for tryLock(), for the standard lock helpers.
  [[nodiscard]] bool try_lock() { return tryLock(); }

 private:
  struct Impl;
  Impl* m_impl;  // owned; never null
};

// A busy-waiting, non-recursive lock (test-and-set with exponential back-off,
// as tbb::spin_mutex waits); a long wait yields the time slice. A
// copy refers to the same spin mutex as its source, so
// locking through either excludes the other; the spin mutex is released with
// the last object that refers to it. Like VLMutex, a standard Lockable.
//
// Thread safety: as VLMutex. Failure: the constructor throws std::bad_alloc;
// nothing else fails.
class ORVVL_UTILITY_EXPORT VLSpinMutex {
 public:
  VLSpinMutex();
  VLSpinMutex(const VLSpinMutex& other) noexcept;
  VLSpinMutex& operator=(const VLSpinMutex&) = delete;
  // The spin mutex must not be held when the last sharer is destroyed.
  virtual ~VLSpinMutex();

  void lock() noexcept;
  // One attempt that never waits: true if the caller now holds the lock.
  [[nodiscard]] bool tryLock() noexcept;
  void unlock() noexcept;
  // The standard library's name for tryLock(), for the standard lock helpers.
  [[nodiscard]] bool try_lock() noexcept { return tryLock(); }

 private:
  struct Shared;
  Shared* m_shared;  // shared with copies; never null
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLMUTEX_H
