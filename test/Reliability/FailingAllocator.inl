// Template part of FailingAllocator.h.
#include <gtest/gtest.h>

#include <new>

namespace faultinjection {

template <typename Operation, typename OnFailure, typename OnSuccess>
std::size_t forEachAllocation(Operation operation, OnFailure onFailure, OnSuccess onSuccess) {
  constexpr std::size_t kLimit = 100000;  // no operation under test allocates this often
  for (std::size_t n = 1; n < kLimit; ++n) {
    bool threw = false;
    failNthAllocation(n);
    try {
      operation();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool struck = failureHappened();
    disarm();
    if (threw != struck) {
      ADD_FAILURE() << "allocation " << n
                    << (struck ? " failed but no std::bad_alloc reached the caller"
                               : " did not fail, yet std::bad_alloc was raised");
      return n;
    }
    if (!struck) {
      onSuccess(n);
      return n - 1;
    }
    onFailure(n);
  }
  ADD_FAILURE() << "the operation never completed";
  return kLimit;
}

}  // namespace faultinjection
