/*
 * Replaces the program's global operator new and delete with versions that can fail one chosen
 * allocation on the calling thread. Each new form goes through allocate(), which asks shouldFail()
 * first and otherwise takes memory from the C runtime. The countdown and the failure flag are
 * thread-local, so arming one thread leaves the others alone. The delete forms must mirror the
 * allocation choice made in allocate(), since on Windows aligned and plain blocks are released
 * differently.
 */
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace faultinjection {

namespace {

// Allocations left before the failure on this thread; 0 when disarmed.
thread_local std::size_t t_countdown = 0;
// Stays set after later successes and after disarm(); only failNthAllocation() clears it.
thread_local bool t_failed = false;

bool shouldFail() noexcept {
  if (t_countdown == 0) {
    return false;
  }
  // With a countdown of 2, the first call leaves 1 and succeeds, the second reaches 0 and fails,
  // and the third finds it disarmed.
  if (--t_countdown == 0) {
    t_failed = true;
    return true;
  }
  return false;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (shouldFail()) {
    return nullptr;
  }
  // malloc(0) may return null, which allocateOrThrow() would take for exhaustion.
  if (size == 0) {
    size = 1;
  }
#if defined(_WIN32)
  // The Windows runtime has no aligned_alloc; what _aligned_malloc returns
  // only _aligned_free releases, so every aligned form takes it.
  return alignment != 0 ? _aligned_malloc(size, alignment) : std::malloc(size);
#else
  // Also catches 0, the mark of a plain new, which must not reach the division below.
  if (alignment <= alignof(std::max_align_t)) {
    return std::malloc(size);
  }
  // C11 aligned_alloc wants a multiple of the alignment: 40 bytes at 32 become 64.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
#endif
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

void failNthAllocation(std::size_t n) {
  t_failed = false;
  t_countdown = n;
}

void disarm() { t_countdown = 0; }

bool failureHappened() { return t_failed; }

Unfailing::Unfailing() : m_countdown(t_countdown) { t_countdown = 0; }

// Overwrites any countdown set during the object's lifetime.
Unfailing::~Unfailing() { t_countdown = m_countdown; }

namespace {

void releaseAligned(void* p) noexcept {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace

}  // namespace faultinjection

using faultinjection::allocate;
using faultinjection::allocateOrThrow;
using faultinjection::releaseAligned;

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}

// Plain forms pass alignment 0 to allocate(), so their blocks come from malloc on every platform.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(p); }
