// A reader-writer spin lock, VLReadWriteMutex, and VLReadWriteMutex::ScopeLock,
// which holds it for a scope and can switch between reader and writer. Reach
// for ScopeLock; the bare lock operations suit code that cannot use a scope.
#ifndef ORVVL_UTILITY_THREADING_VLREADWRITEMUTEX_H
#define ORVVL_UTILITY_THREADING_VLREADWRITEMUTEX_H

#include <Utility/UtilityExport.h>

namespace Orvane::Vistrel::Utility::Threading {

// A non-recursive lock held either by any number of readers or by one writer,
// one word as tbb::spin_rw_mutex is: a waiting writer holds back new readers.
// Waiting threads busy-wait with exponential back-off for about a
// microsecond, then sleep on the word (Linux) or yield their time slice
// (elsewhere), so it suits short critical sections; waiters are granted it in
// no particular order.
//
// Thread safety: every operation may be called from any thread. Acquiring a
// hold has acquire ordering, releasing it release ordering. Once a release
// has let the next holder in, that holder may destroy the mutex at once. A thread that
// holds the mutex, in either mode, does not acquire it again.
// Failure: the constructor throws std::bad_alloc; the lock operations never
// fail.
class ORVVL_UTILITY_EXPORT VLReadWriteMutex {
 public:
  // Holds a VLReadWriteMutex for its lifetime, as a reader or as the writer,
  // and releases the hold in its current mode when the last ScopeLock that
  // shares it is destroyed.
  //
  // Copies share one hold: a copy, or the target of an assignment, refers to
  // the same hold as its source, and upgrade or downgrade through any of them
  // changes it for all.
  // Thread safety: a ScopeLock and its copies belong to one thread at a time.
  // Lifetime: a ScopeLock must not outlive its mutex.
  class ORVVL_UTILITY_EXPORT ScopeLock {
   public:
    // Returns when the caller holds `mutex`: as the writer if `write` is true,
    // as a reader otherwise. Failure: throws std::bad_alloc, taking no hold.
    ScopeLock(VLReadWriteMutex& mutex, bool write);
    ScopeLock(const ScopeLock& other) noexcept;
    // Gives up this lock's own share first (releasing its hold if it was the
    // last), then shares the source's hold.
    ScopeLock& operator=(const ScopeLock& other) noexcept;
    ~ScopeLock();

    // Turns a reader's hold into the writer's hold. Returns true if the hold
    // was never released on the way, false if it had to be released and
    // taken again: another writer may have changed the data in between, so
    // whatever was read must be read again. Either way the caller holds the
    // mutex as the writer afterwards. On a writer's hold it does nothing and
    // returns true.
    [[nodiscard]] bool upgradeToWriter() noexcept;
    // Turns the writer's hold into a reader's hold without releasing it; on a
    // reader's hold it does nothing. Always returns true.
    bool downgradeToReader() noexcept;

   private:
    struct ScopeLockState;
    ScopeLockState* m_state;  // shared with copies; never null
  };

  VLReadWriteMutex();
  // The mutex must not be held, and no ScopeLock on it may remain.
  virtual ~VLReadWriteMutex();

  VLReadWriteMutex(const VLReadWriteMutex&) = delete;
  VLReadWriteMutex& operator=(const VLReadWriteMutex&) = delete;

  // Returns when the caller holds the mutex as a reader, beside other readers.
  void lockRead() noexcept;
  // Returns when the caller holds the mutex as its only holder, the writer.
  void lockWrite() noexcept;
  // One attempt that never waits: true if the caller now holds it as a reader.
  [[nodiscard]] bool tryLockRead() noexcept;
  // One attempt that never waits: true if the caller now holds it as the writer.
  [[nodiscard]] bool tryLockWrite() noexcept;
  // Releases the caller's hold taken by one of the four operations above: the
  // writer's hold if the writer holds it, otherwise one reader's hold. A hold
  // taken through a ScopeLock is released by the ScopeLock, never here.
  void unlock() noexcept;

  // The standard library's names, so that std::unique_lock, std::scoped_lock
  // and std::lock hold it as the writer and std::shared_lock as a reader. Each
  // is the operation it forwards to, with its semantics and cost.
  void lock() noexcept { lockWrite(); }
  [[nodiscard]] bool try_lock() noexcept { return tryLockWrite(); }
  void lock_shared() noexcept { lockRead(); }
  [[nodiscard]] bool try_lock_shared() noexcept { return tryLockRead(); }
  // Releases a reader's hold taken by lock_shared() or try_lock_shared().
  void unlock_shared() noexcept { unlock(); }

 private:
  // A ScopeLock on the free store, holding as the writer if `write` is true;
  // the caller owns it, and deleting it releases the hold.
  // Failure: throws std::bad_alloc, taking no hold.
  ScopeLock* createScopeLock(bool write);

  struct ReadWriteMutexState;
  ReadWriteMutexState* m_state;  // owned; never null
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLREADWRITEMUTEX_H
