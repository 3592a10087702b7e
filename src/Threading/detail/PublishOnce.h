// Double-checked creation through an atomic pointer: the first caller makes
// the object under a mutex and publishes it; every later one reads the
// pointer without the mutex. The background queue is made this way.
//
// A template over the atomic and the mutex: the library uses std::atomic and
// std::mutex; the relacy models under test/relacy check this same text with
// relacy's atomics.
#ifndef ORVVL_SRC_THREADING_DETAIL_PUBLISHONCE_H
#define ORVVL_SRC_THREADING_DETAIL_PUBLISHONCE_H

#include <atomic>
#include <memory>

namespace Orvane::Vistrel::Utility::Threading::detail {

// Publishing releases the made object and what was prepared with it; a
// reader acquires them.
struct PublishOnceOrders {
  static constexpr std::memory_order kPublish = std::memory_order_release;
  static constexpr std::memory_order kObserve = std::memory_order_acquire;
};

// The published object, or null before it is made.
template <class Orders = PublishOnceOrders, class T, template <class> class Atomic>
T* loadPublished(const Atomic<T*>& slot) noexcept {
  return slot.load(Orders::kObserve);
}

// The slow path of the first callers. `make()` returns the object as a
// std::unique_ptr<T>, allocated before the mutex is taken (a fork handler may
// hold the mutex across fork(), and the allocator's lock must not be taken
// under it). Under the mutex the pointer is checked again; the first caller
// runs `prepare()`, publishes the object, then runs `announce(object)`, all
// before the mutex is released. A caller that comes second drops its object.
// Passes on what make() or prepare() throw; nothing is published then.
template <class Orders = PublishOnceOrders, class T, template <class> class Atomic, class Mutex, class Make,
          class Prepare, class Announce>
T& publishOnce(Atomic<T*>& slot, Mutex& mutex, Make&& make, Prepare&& prepare, Announce&& announce) {
  std::unique_ptr<T> fresh = make();
  mutex.lock();
  struct Unlock {
    Mutex& mutex;
    ~Unlock() { mutex.unlock(); }
  } const unlock{mutex};
  if (T* const made = slot.load(Orders::kObserve)) {
    return *made;
  }
  prepare();
  T* const object = fresh.release();
  slot.store(object, Orders::kPublish);
  announce(*object);
  return *object;
}

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_PUBLISHONCE_H
