// The types the library's private lock-free templates are instantiated with
// in the relacy models: relacy's atomics behind std::atomic's members, a
// mutex built on them, and relacy's yield. Include it first in a model, then
// the private headers under src/Threading/detail that the library ships.
//
// relacy.hpp defines macros named memory_order_*, new, delete, malloc, free,
// assert and errno, which break the standard headers and `= delete`; they are
// taken away here. Its replaced operator new stays (it records every
// allocation of a model thread). Models build with -fno-sized-deallocation:
// relacy does not replace the sized operator delete.
#ifndef ORVVL_TEST_RELACY_RELACYADAPTER_H
#define ORVVL_TEST_RELACY_RELACYADAPTER_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <relacy/relacy.hpp>

#undef memory_order_relaxed
#undef memory_order_consume
#undef memory_order_acquire
#undef memory_order_release
#undef memory_order_acq_rel
#undef memory_order_seq_cst
#undef new
#undef delete
#undef malloc
#undef calloc
#undef realloc
#undef free
#undef assert
#undef errno

namespace OrvVlModel {

// The caller's place, for relacy's histories: filled in where a member of
// the adapter is called, that is, in the library's own lines.
struct Here : rl::debug_info {
  Here(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
       unsigned line = __builtin_LINE())
      : rl::debug_info(function, file, line) {}
};

inline rl::memory_order toRelacy(std::memory_order order) {
  switch (order) {
    case std::memory_order_relaxed:
      return rl::mo_relaxed;
    case std::memory_order_consume:
      return rl::mo_consume;
    case std::memory_order_acquire:
      return rl::mo_acquire;
    case std::memory_order_release:
      return rl::mo_release;
    case std::memory_order_acq_rel:
      return rl::mo_acq_rel;
    case std::memory_order_seq_cst:
      break;
  }
  return rl::mo_seq_cst;
}

// The members of std::atomic<T> that the private headers use.
template <class T>
class Atomic {
 public:
  Atomic(T value = T(), Here here = Here()) { m_atomic.store(value, rl::mo_relaxed, here); }

  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  T load(std::memory_order order = std::memory_order_seq_cst, Here here = Here()) const {
    return m_atomic.load(toRelacy(order), here);
  }
  void store(T value, std::memory_order order = std::memory_order_seq_cst, Here here = Here()) {
    m_atomic.store(value, toRelacy(order), here);
  }
  T exchange(T value, std::memory_order order = std::memory_order_seq_cst, Here here = Here()) {
    return m_atomic.exchange(value, toRelacy(order), here);
  }
  bool compare_exchange_weak(T& expected, T desired, std::memory_order order = std::memory_order_seq_cst,
                             Here here = Here()) {
    return m_atomic.compare_exchange_weak(expected, desired, toRelacy(order), here);
  }
  bool compare_exchange_strong(T& expected, T desired, std::memory_order order = std::memory_order_seq_cst,
                               Here here = Here()) {
    return m_atomic.compare_exchange_strong(expected, desired, toRelacy(order), here);
  }
  T fetch_add(T value, std::memory_order order = std::memory_order_seq_cst, Here here = Here()) {
    return m_atomic.fetch_add(value, toRelacy(order), here);
  }
  T fetch_and(T value, std::memory_order order = std::memory_order_seq_cst, Here here = Here()) {
    return m_atomic.fetch_and(value, toRelacy(order), here);
  }

 private:
  mutable rl::atomic<T> m_atomic;
};

// The processor given away: a spinning model thread lets the others run.
struct Yield {
  void operator()(Here here = Here()) const { rl::yield(1, here); }
};

// A mutex with VLMutex's and std::mutex's members. tryLock() does not fail
// spuriously (as glibc's). A mutex made `locked` starts held, as by a thread
// of a parent before fork(): a model thread unlocks it, or none, the thread
// that the child does not have. Waiting for that never ends, which relacy
// reports as a livelock.
class Mutex {
 public:
  explicit Mutex(bool locked = false) : m_state(locked ? 1 : 0) {}

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool tryLock(Here here = Here()) {
    int expected = 0;
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, here);
  }
  void lock(Here here = Here()) {
    while (!tryLock(here)) {
      Yield()(here);
    }
  }
  void unlock(Here here = Here()) { m_state.store(0, std::memory_order_release, here); }

  bool isLocked() const { return m_state.load(std::memory_order_relaxed) != 0; }

 private:
  Atomic<int> m_state;
};

// Runs one model: the random scheduler for `iterations`, then the
// context-bound exhaustive search with `bound` preemptions. Returns 0 when
// relacy found nothing, 1 otherwise (its history is on standard output).
template <class Model>
int check(rl::iteration_t iterations, unsigned bound) {
  rl::test_params random;
  random.iteration_count = iterations;
  random.search_type = rl::random_scheduler_type;
  if (!rl::simulate<Model>(random) || random.test_result != rl::test_result_success) {
    return 1;
  }
  rl::test_params bounded;
  bounded.search_type = rl::fair_context_bound_scheduler_type;
  bounded.context_bound = bound;
  if (!rl::simulate<Model>(bounded) || bounded.test_result != rl::test_result_success) {
    return 1;
  }
  return 0;
}

struct Scenario {
  const char* name;
  int (*run)();
};

// main() of a model program: runs the scenario named by the one argument.
// An unknown name aborts, so that a test that must fail cannot pass by it.
template <std::size_t N>
int runScenario(int argc, char** argv, const Scenario (&scenarios)[N]) {
  if (argc == 2) {
    for (const Scenario& scenario : scenarios) {
      if (std::strcmp(argv[1], scenario.name) == 0) {
        return scenario.run();
      }
    }
  }
  std::cerr << "usage: " << argv[0] << " SCENARIO, one of:";
  for (const Scenario& scenario : scenarios) {
    std::cerr << ' ' << scenario.name;
  }
  std::cerr << '\n';
  std::abort();
}

}  // namespace OrvVlModel

#endif  // ORVVL_TEST_RELACY_RELACYADAPTER_H
