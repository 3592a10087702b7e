// Fault injection for memory exhaustion: this test binary replaces the global
// allocation functions with ones that can be told to fail (throw
// std::bad_alloc, or return null for the nothrow forms) on the Nth allocation
// made by the calling thread. Other threads are never failed, so that a
// background consumer runs normally while the caller's path is tested.
#ifndef ORVVL_TEST_RELIABILITY_FAILINGALLOCATOR_H
#define ORVVL_TEST_RELIABILITY_FAILINGALLOCATOR_H

#include <cstddef>

namespace faultinjection {

// The calling thread's nth allocation from now fails (n >= 1); later ones
// succeed again.
void failNthAllocation(std::size_t n);
// Stops a pending failure on the calling thread.
void disarm();
// True once the armed failure has happened (and so was consumed).
bool failureHappened();

// Allocations of the calling thread made while it lives neither fail nor
// count towards a pending failure: for a test's own bookkeeping.
class Unfailing {
 public:
  Unfailing();
  ~Unfailing();
  Unfailing(const Unfailing&) = delete;
  Unfailing& operator=(const Unfailing&) = delete;

 private:
  std::size_t m_countdown;
};

// Runs `operation` with allocation n failing, for n = 1, 2, ... until a run
// completes without the failure striking. `onFailure(n)` runs after each run
// that ended in std::bad_alloc, `onSuccess(n)` after the final run. Returns
// the number of failures injected.
template <typename Operation, typename OnFailure, typename OnSuccess>
std::size_t forEachAllocation(Operation operation, OnFailure onFailure, OnSuccess onSuccess);

}  // namespace faultinjection

#include "FailingAllocator.inl"

#endif  // ORVVL_TEST_RELIABILITY_FAILINGALLOCATOR_H
