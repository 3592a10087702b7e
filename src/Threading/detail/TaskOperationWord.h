// The fork-tagged operation word of an incremental task: which operations
// are inside the task, so that a fork() child can tell whether the task's
// lock may be held by a thread it does not have.
//
// A template over the atomic, the mutex and the yield: the library uses
// std::atomic, VLMutex and std::this_thread::yield; the relacy models under
// test/relacy check this same text with relacy's atomics and scheduler.
#ifndef ORVVL_SRC_THREADING_DETAIL_TASKOPERATIONWORD_H
#define ORVVL_SRC_THREADING_DETAIL_TASKOPERATIONWORD_H

#include <atomic>
#include <cstdint>

namespace Orvane::Vistrel::Utility::Threading::detail {

// The operations inside the task, from before they try its lock until after
// they have released it, waiting ones included: the fork generation they
// belong to (its low 32 bits) and their count, with two flags. A fork()
// child whose first operation finds a count of its parent's threads there
// knows that the lock may be held by a thread it does not have; a flag on the
// lock alone would miss a fork() between locking and marking. That first
// operation tries the lock while the others wait (kSwitching): if it is
// held, the task is frozen (kFrozen). Only one thread of the parent can still
// hold it in the child: the one that called fork() from a hook of this task.
// When that operation releases the lock it moves the word to the child's
// generation and clears the flag, so that the task then works normally;
// otherwise the task stays frozen for good.
//
// Atomic<T> is std::atomic<T> or a type with its members; Mutex has tryLock(),
// lock() and unlock(); Yield() gives the processor away.
template <template <class> class Atomic, class Mutex, class Yield>
class TaskOperationWord {
 public:
  static constexpr std::uint64_t kFrozen = std::uint64_t{1} << 31U;
  static constexpr std::uint64_t kSwitching = std::uint64_t{1} << 30U;
  static constexpr std::uint64_t kCount = kSwitching - 1;

  explicit TaskOperationWord(std::uint64_t generation) noexcept : m_word(spanWord(generation)) {}

  TaskOperationWord(const TaskOperationWord&) = delete;
  TaskOperationWord& operator=(const TaskOperationWord&) = delete;

  // Takes `mutex` for an operation of `generation`, the fork generation of
  // the calling process; false, counting nothing, when the task is frozen.
  // Passes on what the mutex throws.
  bool enter(Mutex& mutex, std::uint64_t generation) {
    std::uint64_t current = m_word.load();
    for (;;) {
      if (!sameGeneration(current, generation)) {
        if (m_word.compare_exchange_weak(current, spanWord(generation) | kSwitching)) {
          return enterFirstInChild(mutex, generation, (current & (kCount | kFrozen | kSwitching)) != 0);
        }
      } else if ((current & kSwitching) != 0) {
        Yield()();
        current = m_word.load();
      } else if (m_word.compare_exchange_weak(current, current + 1)) {
        break;
      }
    }
    try {
      if (mutex.tryLock()) {
        return true;
      }
      if ((m_word.load() & kFrozen) != 0) {
        leave(generation);
        return false;
      }
      mutex.lock();
      return true;
    } catch (...) {
      leave(generation);
      throw;
    }
  }

  // Just before unlocking, by an operation that entered in `enteredIn` and
  // releases in `generation`. They differ only on the thread that called
  // fork() from a hook: the other threads of the parent are not in the child.
  // The operation then hands the task over to the child's generation. The
  // parent's count goes: those operations are not here, and none of them
  // holds the lock, which this one has. A child's first operation that is
  // still trying the lock is waited for; its kFrozen is cleared. Operations
  // of the child that come in afterwards wait for the lock as usual.
  void release(std::uint64_t enteredIn, std::uint64_t generation) noexcept {
    if (enteredIn == generation) {
      return;
    }
    std::uint64_t current = m_word.load();
    for (;;) {
      if (!sameGeneration(current, generation)) {
        if (m_word.compare_exchange_weak(current, spanWord(generation))) {
          return;
        }
      } else if ((current & kSwitching) != 0) {
        Yield()();
        current = m_word.load();
      } else if ((current & kFrozen) == 0 || m_word.compare_exchange_weak(current, current & ~kFrozen)) {
        return;
      }
    }
  }

  // After unlocking, or when the lock was not taken, with the generation the
  // operation entered in.
  void leave(std::uint64_t generation) noexcept {
    std::uint64_t current = m_word.load();
    while (sameGeneration(current, generation) && (current & kCount) != 0 &&
           !m_word.compare_exchange_weak(current, current - 1)) {
    }
  }

  // For checks: the word as it is now.
  std::uint64_t word() const noexcept { return m_word.load(); }

  static constexpr std::uint64_t spanWord(std::uint64_t generation) noexcept { return generation << 32U; }
  static constexpr bool sameGeneration(std::uint64_t word, std::uint64_t generation) noexcept {
    return (word >> 32U) == (generation & 0xFFFFFFFFU);
  }

 protected:
  // For a model's variant of the protocol.
  Atomic<std::uint64_t>& atomicWord() noexcept { return m_word; }

 private:
  // The first operation of a child: the others wait while it tries the lock.
  bool enterFirstInChild(Mutex& mutex, std::uint64_t generation, bool parentInside) {
    bool locked = false;
    try {
      locked = mutex.tryLock();
    } catch (...) {
      m_word.store(spanWord(generation));
      throw;
    }
    if (!locked && parentInside) {
      m_word.store(spanWord(generation) | kFrozen);
      return false;
    }
    m_word.store(spanWord(generation) + 1);
    if (!locked) {
      try {
        mutex.lock();
      } catch (...) {
        leave(generation);
        throw;
      }
    }
    return true;
  }

  Atomic<std::uint64_t> m_word;
};

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_TASKOPERATIONWORD_H
