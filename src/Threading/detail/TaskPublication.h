// The published status-and-progress word of an incremental task, which
// peekStatus() and peekProgress() read without the task's lock.
//
// A template over the atomic: the library uses std::atomic; the relacy models
// under test/relacy check this same text with relacy's atomics.
#ifndef ORVVL_SRC_THREADING_DETAIL_TASKPUBLICATION_H
#define ORVVL_SRC_THREADING_DETAIL_TASKPUBLICATION_H

#include <atomic>
#include <cstdint>

namespace Orvane::Vistrel::Utility::Threading::detail {

// Publishing releases what the operation wrote before it; a peek acquires
// it, so a poll that sees a value sees the task's state as that operation
// left it.
struct TaskPublicationOrders {
  static constexpr std::memory_order kPublish = std::memory_order_release;
  static constexpr std::memory_order kPeek = std::memory_order_acquire;
};

// Status and progress packed into one word, so that a poll reads both from
// the same moment. Written by the operation that holds the task's lock, as
// it releases the lock, and by setStatus() outside the hooks; a setStatus()
// in a hook is published only by the release of the operation that ran it.
template <template <class> class Atomic, class Orders = TaskPublicationOrders>
class TaskPublication {
 public:
  static constexpr std::uint64_t pack(std::int32_t status, int progress) noexcept {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(status)) << 32U) |
           static_cast<std::uint32_t>(progress);
  }
  static constexpr std::int32_t statusOf(std::uint64_t word) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32U));
  }
  static constexpr int progressOf(std::uint64_t word) noexcept {
    return static_cast<int>(static_cast<std::uint32_t>(word));
  }

  TaskPublication() noexcept : m_word(pack(0, 0)), m_holder(0) {}

  TaskPublication(const TaskPublication&) = delete;
  TaskPublication& operator=(const TaskPublication&) = delete;

  // Just after locking, by the operation of fork generation `generation`
  // (never 0). Read only by the holder itself, hence relaxed.
  void hold(std::uint64_t generation) noexcept { m_holder.store(generation, std::memory_order_relaxed); }

  // Just before unlocking: publishes what the operation leaves.
  void publishOnRelease(std::int32_t status, int progress) noexcept {
    m_word.store(pack(status, progress), Orders::kPublish);
    m_holder.store(0, std::memory_order_relaxed);
  }

  // setStatus(): publishes unless an operation holds the lock, that is, unless
  // called from a hook, whose operation publishes on release.
  void publishUnlessHeld(std::int32_t status, int progress) noexcept {
    if (m_holder.load(std::memory_order_relaxed) == 0) {
      m_word.store(pack(status, progress), Orders::kPublish);
    }
  }

  std::uint64_t peek() const noexcept { return m_word.load(Orders::kPeek); }

 private:
  Atomic<std::uint64_t> m_word;
  Atomic<std::uint64_t> m_holder;  // the fork generation of the holding operation, 0 while the lock is free
};

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_TASKPUBLICATION_H
