// Model of an incremental task's fork-tagged operation word
// (src/Threading/detail/TaskOperationWord.h, the library's own text) around
// the task's lock. A fork() child is modelled from the moment after the fork:
// the word and the lock start as the parent left them, and the model threads
// are the child's threads. An operation does what VLIncrementalTask's Holding
// does: enter, the work under the lock, release, unlock, leave.
#include "RelacyAdapter.h"

#include "Threading/detail/TaskOperationWord.h"

namespace {

using OrvVlModel::Atomic;
using OrvVlModel::Mutex;
using OrvVlModel::Yield;
using Word = Orvane::Vistrel::Utility::Threading::detail::TaskOperationWord<Atomic, Mutex, Yield>;

// The release as it was before a fork from a hook handed the word over: it
// only cleared kFrozen, and only if the word had already changed generation.
// Must be caught by ForkFromAHook.
class WordWithoutHandOver : public Word {
 public:
  using Word::Word;
  void release(std::uint64_t enteredIn, std::uint64_t) noexcept {
    if (!sameGeneration(atomicWord().load(), enteredIn)) {
      atomicWord().fetch_and(~kFrozen);
    }
  }
};

constexpr std::uint64_t kParent = 1;
constexpr std::uint64_t kChild = 2;

// The task: its operation word, its lock, and the state the lock guards
// (relacy reports two holders at once as a data race on it).
template <class W>
struct Task {
  // The word as the parent left it: `parentOperations` of `generation`
  // counted; `locked`: the lock is held (by a thread of the parent).
  Task(std::uint64_t generation, std::uint64_t parentOperations, bool locked)
      : word(generation, parentOperations), mutex(locked), work(0) {}

  // Whether the operation held the lock (false: the task is frozen).
  bool operate(std::uint64_t generation) {
    if (!word.enter(mutex, generation)) {
      return false;
    }
    work($) = work($) + 1;
    word.release(generation, generation);
    mutex.unlock();
    word.leave(generation);
    return true;
  }

  // The end of the operation that forked from a hook: it entered in the
  // parent and releases in the child.
  void finishForkingOperation() {
    work($) = work($) + 1;
    word.release(kParent, kChild);
    mutex.unlock();
    word.leave(kParent);
  }

  struct StartingWord : W {
    StartingWord(std::uint64_t generation, std::uint64_t count) : W(generation) {
      this->atomicWord().store(W::spanWord(generation) + count, std::memory_order_relaxed);
    }
  };
  StartingWord word;
  Mutex mutex;
  rl::var<int> work;
};

// No fork: three threads of one process, two operations each. Every one
// holds the lock, one at a time, and the word ends empty.
template <class W>
struct NoFork : rl::test_suite<NoFork<W>, 3> {
  Task<W> task{kParent, 0, false};
  void thread(unsigned) {
    RL_ASSERT(task.operate(kParent));
    RL_ASSERT(task.operate(kParent));
  }
  void after() {
    RL_ASSERT(task.word.word() == Word::spanWord(kParent));
    RL_ASSERT(!task.mutex.isLocked());
  }
};

// A child whose parent had a thread in an increment: the lock stays held by
// a thread the child does not have. Every operation of the child returns at
// once without the lock (a wait would never end: relacy reports a livelock).
template <class W>
struct ParentHolderMissing : rl::test_suite<ParentHolderMissing<W>, 3> {
  Task<W> task{kParent, 2, true};  // the holder and a waiter of the parent
  void thread(unsigned) {
    RL_ASSERT(!task.operate(kChild));
    RL_ASSERT(!task.operate(kChild));
  }
  void after() { RL_ASSERT(task.word.word() == (Word::spanWord(kChild) | Word::kFrozen)); }
};

// A child whose parent had an operation counted that did not hold the lock
// (it was about to try it, or had just released it): the task works.
template <class W>
struct ParentCountedNotHolding : rl::test_suite<ParentCountedNotHolding<W>, 3> {
  Task<W> task{kParent, 1, false};
  void thread(unsigned) {
    RL_ASSERT(task.operate(kChild));
    RL_ASSERT(task.operate(kChild));
  }
  void after() {
    RL_ASSERT(task.word.word() == Word::spanWord(kChild));
    RL_ASSERT(!task.mutex.isLocked());
  }
};

// A fork from a hook: in the child, the forking thread (thread 0) still holds
// the lock and finishes its operation, while a thread that the hook started
// (thread 1) calls the task. Once that operation has returned the task works
// normally: every operation, contending with the others, holds the lock.
template <class W>
struct ForkFromAHook : rl::test_suite<ForkFromAHook<W>, 3> {
  Task<W> task{kParent, 1, true};  // the forking thread's operation, holding the lock
  Atomic<bool> hookReturned{false};

  void waitForTheHook() {
    while (!hookReturned.load(std::memory_order_acquire)) {
      Yield()();
    }
  }

  void thread(unsigned index) {
    if (index == 0) {
      task.finishForkingOperation();
      hookReturned.store(true, std::memory_order_release);
      RL_ASSERT(task.operate(kChild));
    } else if (index == 1) {
      static_cast<void>(task.operate(kChild));  // during the hook: may find the task frozen
      waitForTheHook();
      RL_ASSERT(task.operate(kChild));
    } else {
      waitForTheHook();
      RL_ASSERT(task.operate(kChild));
    }
  }
  void after() {
    RL_ASSERT(task.word.word() == Word::spanWord(kChild));
    RL_ASSERT(!task.mutex.isLocked());
  }
};

template <class Model>
int run() {
  return OrvVlModel::check<Model>(200000, 3);
}

const OrvVlModel::Scenario kScenarios[] = {
    {"NoFork", &run<NoFork<Word>>},
    {"ParentHolderMissing", &run<ParentHolderMissing<Word>>},
    {"ParentCountedNotHolding", &run<ParentCountedNotHolding<Word>>},
    {"ForkFromAHook", &run<ForkFromAHook<Word>>},
    {"ForkFromAHook.WithoutHandOver", &run<ForkFromAHook<WordWithoutHandOver>>},
};

}  // namespace

int main(int argc, char** argv) { return OrvVlModel::runScenario(argc, argv, kScenarios); }
