#include <Utility/Threading/VLMutex.h>

#include "Threading/detail/CacheLine.h"
#include "Threading/detail/SharedRecord.h"

#include <tbb/spin_mutex.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace Orvane::Vistrel::Utility::Threading {

using detail::kCacheLine;

struct alignas(kCacheLine) VLMutex::Impl {
  std::mutex mutex;
};

VLMutex::VLMutex() : m_impl(new Impl) {}

VLMutex::~VLMutex() { delete m_impl; }

void VLMutex::lock() { m_impl->mutex.lock(); }

bool VLMutex::tryLock() { return m_impl->mutex.try_lock(); }

void VLMutex::unlock() { m_impl->mutex.unlock(); }

struct alignas(kCacheLine) VLSpinMutex::Shared {
  tbb::spin_mutex mutex;
  std::atomic<long> references{1};
};

VLSpinMutex::VLSpinMutex() : m_shared(new Shared) {}

VLSpinMutex::VLSpinMutex(const VLSpinMutex& other) noexcept : m_shared(detail::share(other.m_shared)) {}

VLSpinMutex::~VLSpinMutex() { detail::release(m_shared); }

namespace {

// Out of line so that the uncontended path needs no registers saved for the
// back-off loop. spin_mutex's back-off spins with the processor's spin-wait
// hint (pause on x86, yield on ARM) and yields the time slice elsewhere and
// once the wait grows long.
[[gnu::noinline]] void lockContended(tbb::spin_mutex& mutex) noexcept { mutex.lock(); }

}  // namespace

void VLSpinMutex::lock() noexcept {
  tbb::spin_mutex& mutex = m_shared->mutex;
  if (!mutex.try_lock()) {
    lockContended(mutex);
  }
}

bool VLSpinMutex::tryLock() noexcept { return m_shared->mutex.try_lock(); }

void VLSpinMutex::unlock() noexcept { m_shared->mutex.unlock(); }

}  // namespace Orvane::Vistrel::Utility::Threading
