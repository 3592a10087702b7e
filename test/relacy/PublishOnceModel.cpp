// Model of the double-checked creation through an atomic pointer
// (src/Threading/detail/PublishOnce.h, the library's own text), as the
// background queue is made: three threads want the object at once.
#include "RelacyAdapter.h"

#include "Threading/detail/PublishOnce.h"

namespace {

using OrvVlModel::Atomic;
using OrvVlModel::Mutex;
namespace detail = Orvane::Vistrel::Utility::Threading::detail;

// The orders weakened: each must be caught by Racing.
struct RelaxedPublish {
  static constexpr std::memory_order kPublish = std::memory_order_relaxed;
  static constexpr std::memory_order kObserve = std::memory_order_acquire;
};
struct RelaxedObserve {
  static constexpr std::memory_order kPublish = std::memory_order_release;
  static constexpr std::memory_order kObserve = std::memory_order_relaxed;
};

// What is made: a field its constructor writes.
struct Made {
  rl::var<int> value{7};
};

// Each thread gets the object as the queue's first hand-overs do; all get the
// one object, made once, with its constructor's writes and what was prepared
// with it visible (reading them is no data race). The objects of the threads
// that came second are freed (relacy reports leaks).
template <class Orders>
struct Racing : rl::test_suite<Racing<Orders>, 3> {
  Atomic<Made*> slot{nullptr};
  Mutex mutex;
  rl::var<int> prepared{0};
  rl::var<int> announced{0};
  Made* seen[3] = {nullptr, nullptr, nullptr};

  Made& get() {
    if (Made* const ready = detail::loadPublished<Orders>(slot)) {
      return *ready;
    }
    return detail::publishOnce<Orders>(
        slot, mutex, [] { return std::make_unique<Made>(); }, [this] { prepared($) = prepared($) + 1; },
        [this](Made&) { announced($) = announced($) + 1; });
  }

  void thread(unsigned index) {
    Made& made = get();
    RL_ASSERT(made.value($) == 7);
    RL_ASSERT(prepared($) == 1);
    seen[index] = &made;
  }

  void after() {
    RL_ASSERT(seen[0] == seen[1] && seen[1] == seen[2]);
    RL_ASSERT(prepared($) == 1 && announced($) == 1);
    delete slot.load(std::memory_order_relaxed);
  }
};

template <class Model>
int run() {
  return OrvVlModel::check<Model>(200000, 3);
}

const OrvVlModel::Scenario kScenarios[] = {
    {"Racing", &run<Racing<detail::PublishOnceOrders>>},
    {"Racing.RelaxedPublish", &run<Racing<RelaxedPublish>>},
    {"Racing.RelaxedObserve", &run<Racing<RelaxedObserve>>},
};

}  // namespace

int main(int argc, char** argv) { return OrvVlModel::runScenario(argc, argv, kScenarios); }
