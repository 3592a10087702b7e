// Cancellation switched off for a scope: a noexcept function that may reach a
// cancellation point (a write to the log, a wait at exit, a module's static
// destructors) would otherwise end in std::terminate when cancelled there.
#ifndef ORVVL_SRC_THREADING_DETAIL_CANCELLATIONOFF_H
#define ORVVL_SRC_THREADING_DETAIL_CANCELLATIONOFF_H

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace Orvane::Vistrel::Utility::Threading::detail {

#if defined(_WIN32)
// winpthreads has no cancellation that unwinds: nothing to switch off. (Not
// trivial, so that its scoped objects count as used.)
class CancellationOff {
 public:
  CancellationOff() noexcept {}
  ~CancellationOff() {}
  CancellationOff(const CancellationOff&) = delete;
  CancellationOff& operator=(const CancellationOff&) = delete;
};
#else
class CancellationOff {
 public:
  CancellationOff() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous); }
  ~CancellationOff() { pthread_setcancelstate(m_previous, nullptr); }
  CancellationOff(const CancellationOff&) = delete;
  CancellationOff& operator=(const CancellationOff&) = delete;

 private:
  int m_previous = PTHREAD_CANCEL_ENABLE;
};
#endif

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_CANCELLATIONOFF_H
