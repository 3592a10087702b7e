// Model of an incremental task's published status-and-progress word
// (src/Threading/detail/TaskPublication.h, the library's own text): a worker
// runs increments under the task's lock as VLIncrementalTask does (the hooks
// change status and progress, the operation publishes on release), and
// pollers read the word as peekStatus() and peekProgress() do.
#include "RelacyAdapter.h"

#include "Threading/detail/TaskPublication.h"

namespace {

using OrvVlModel::Atomic;
using OrvVlModel::Mutex;
namespace detail = Orvane::Vistrel::Utility::Threading::detail;

enum Status : std::int32_t { Running = 0, Cancelled = 1, Failed = 2, Completed = 3 };

// The orders weakened: each must be caught by CompletedShowsTheResults.
struct RelaxedPublish {
  static constexpr std::memory_order kPublish = std::memory_order_relaxed;
  static constexpr std::memory_order kPeek = std::memory_order_acquire;
};
struct RelaxedPeek {
  static constexpr std::memory_order kPublish = std::memory_order_release;
  static constexpr std::memory_order kPeek = std::memory_order_relaxed;
};

struct PublishedFromHooks;

template <class Orders>
struct PublicationOf {
  using type = detail::TaskPublication<Atomic, Orders>;
};
template <>
struct PublicationOf<PublishedFromHooks> {
  using type = PublishedFromHooks;
};

// setStatus() publishing also from the hooks: must be caught by
// HookStatusNeverSeen.
struct PublishedFromHooks : detail::TaskPublication<Atomic> {
  void publishUnlessHeld(std::int32_t status, int progress) noexcept {
    publishOnRelease(status, progress);
    hold(1);  // publishOnRelease() also marked the lock free
  }
};

// The task's side: status and progress guarded by the lock, the results the
// hooks compute, and the published word. `Orders` is the orders of the
// library's TaskPublication, or a whole variant of it.
template <class Orders>
struct Task {
  using Publication = typename PublicationOf<Orders>::type;
  Publication published;
  Mutex mutex;
  rl::var<std::int32_t> status{Running};
  rl::var<int> progress{0};
  rl::var<int> results{0};

  // VLIncrementalTask::setStatus().
  void setStatus(Status value) {
    status($) = value;
    published.publishUnlessHeld(status($), progress($));
  }

  // One increment: the hooks run with the lock held, then the operation
  // publishes and unlocks. The last one completes the task; its results
  // are written before.
  void increment(int newProgress) {
    mutex.lock();
    published.hold(1);
    setStatus(Cancelled);  // a hook's passing status: never published
    setStatus(Running);
    progress($) = newProgress;
    if (newProgress >= 100) {
      results($) = 42;  // completeWork()
      setStatus(Completed);
    }
    published.publishOnRelease(status($), progress($));
    mutex.unlock();
  }

  std::uint64_t peek() const { return published.peek(); }
};

// Thread 0 runs the task to completion; the others poll. A poll never sees
// the hooks' passing status.
template <class Orders>
struct HookStatusNeverSeen : rl::test_suite<HookStatusNeverSeen<Orders>, 3> {
  Task<Orders> task;
  void thread(unsigned index) {
    if (index == 0) {
      task.increment(50);
      task.increment(100);
      return;
    }
    for (int poll = 0; poll < 3; ++poll) {
      RL_ASSERT(Task<Orders>::Publication::statusOf(task.peek()) != Cancelled);
    }
  }
};

// Successive polls of one thread never go back: neither the progress nor
// the status (Running, then Completed).
template <class Orders>
struct NeverGoesBack : rl::test_suite<NeverGoesBack<Orders>, 3> {
  Task<Orders> task;
  void thread(unsigned index) {
    if (index == 0) {
      task.increment(30);
      task.increment(60);
      task.increment(100);
      return;
    }
    using Publication = typename Task<Orders>::Publication;
    int lastProgress = 0;
    std::int32_t lastStatus = Running;
    for (int poll = 0; poll < 4; ++poll) {
      const std::uint64_t word = task.peek();
      RL_ASSERT(Publication::progressOf(word) >= lastProgress);
      RL_ASSERT(Publication::statusOf(word) == Running || Publication::statusOf(word) == Completed);
      RL_ASSERT(lastStatus != Completed || Publication::statusOf(word) == Completed);
      lastProgress = Publication::progressOf(word);
      lastStatus = Publication::statusOf(word);
    }
  }
};

// A poll that sees Completed sees the results the hooks wrote before: reading
// them then is no data race and finds them whole.
template <class Orders>
struct CompletedShowsTheResults : rl::test_suite<CompletedShowsTheResults<Orders>, 2> {
  Task<Orders> task;
  void thread(unsigned index) {
    if (index == 0) {
      task.increment(100);
      return;
    }
    for (int poll = 0; poll < 3; ++poll) {
      if (Task<Orders>::Publication::statusOf(task.peek()) == Completed) {
        RL_ASSERT(task.results($) == 42);
        return;
      }
      rl::yield(1, $);
    }
  }
};

template <class Model>
int run() {
  return OrvVlModel::check<Model>(200000, 3);
}

using Shipped = detail::TaskPublicationOrders;

const OrvVlModel::Scenario kScenarios[] = {
    {"HookStatusNeverSeen", &run<HookStatusNeverSeen<Shipped>>},
    {"HookStatusNeverSeen.PublishedFromHooks", &run<HookStatusNeverSeen<PublishedFromHooks>>},
    {"NeverGoesBack", &run<NeverGoesBack<Shipped>>},
    {"CompletedShowsTheResults", &run<CompletedShowsTheResults<Shipped>>},
    {"CompletedShowsTheResults.RelaxedPublish", &run<CompletedShowsTheResults<RelaxedPublish>>},
    {"CompletedShowsTheResults.RelaxedPeek", &run<CompletedShowsTheResults<RelaxedPeek>>},
};

}  // namespace

int main(int argc, char** argv) { return OrvVlModel::runScenario(argc, argv, kScenarios); }
