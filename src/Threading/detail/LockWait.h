// How the library's locks wait: a spin-wait hint, exponential back-off that
// ends in yielding the time slice, and on Linux a futex word to sleep on.
#ifndef ORVVL_SRC_THREADING_DETAIL_LOCKWAIT_H
#define ORVVL_SRC_THREADING_DETAIL_LOCKWAIT_H

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>

#if defined(__SSE2__) || defined(_M_X64) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#define ORVVL_HAVE_FUTEX 1
#endif

namespace Orvane::Vistrel::Utility::Threading::detail {

// Tells the processor that this is a spin-wait loop (pause on x86, yield on
// ARM), so that the core's sibling thread gets the pipeline and leaving the
// loop is not taken for a memory-order violation.
inline void spinPause() noexcept {
#if defined(__SSE2__) || defined(_M_X64) || defined(__x86_64__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield" ::: "memory");
#endif
}

// Back-off for a thread that found a lock held: 1, 2, 4 ... up to
// kSpinLimit spin-wait hints per round, then the time slice yielded each
// round. Waiting longer than the previous round keeps the waiters off the
// lock's cache line, so that the holder releases and takes it again without
// fetching the line back each time.
class Backoff {
 public:
  static constexpr unsigned kSpinLimit = 16;

  void pause() noexcept {
    if (m_count <= kSpinLimit) {
      for (unsigned i = 0; i < m_count; ++i) {
        spinPause();
      }
      m_count *= 2;
    } else {
      std::this_thread::yield();
    }
  }

  // Whether the next pause() yields rather than spins.
  [[nodiscard]] bool spinning() const noexcept { return m_count <= kSpinLimit; }

 private:
  unsigned m_count = 1;
};

#if defined(ORVVL_HAVE_FUTEX)
// Sleeps while `word` holds `expected` (or until a wake or a signal).
inline void futexWait(std::atomic<int>& word, int expected) noexcept {
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is a plain 32-bit word");
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes one thread sleeping on `word`.
inline void futexWakeOne(std::atomic<int>& word) noexcept {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The same for an unsigned 32-bit word: sleeps while it holds `expected`,
// and wakes every thread sleeping on it.
inline void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex is a plain 32-bit word");
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

inline void futexWakeAll(std::atomic<std::uint32_t>& word) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#endif

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_LOCKWAIT_H
