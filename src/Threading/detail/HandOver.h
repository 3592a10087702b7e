// The one hand-over behind executeTaskLater, delayedDelete and VLTaskGroup.
#ifndef ORVVL_SRC_THREADING_DETAIL_HANDOVER_H
#define ORVVL_SRC_THREADING_DETAIL_HANDOVER_H

#include <Utility/Threading/VLThread.h>

#include <cstdint>
#include <memory>

namespace Orvane::Vistrel::Utility::Threading::detail {

struct TaskGroupRecord;

// The code behind a polymorphic object's virtual function in `slot`. Under
// the Itanium C++ ABI (GCC and Clang on Linux, MinGW-w64) the object's first
// word points at its virtual functions, the two destructors first (complete
// object, then deleting), then the others in declaration order: for
// VLIThreadWorker, start() is slot 2, and for IVLDeleteOperation
// performDelete() is slot 2.
inline const void* virtualFunction(const void* object, int slot) noexcept {
  const void* const* const table = *static_cast<const void* const* const*>(object);
  return table[slot];
}
constexpr int kDeletingDestructorSlot = 1;
constexpr int kFirstFunctionSlot = 2;

// Queues `worker` for `group`, or, when `group` is null and the call comes
// from a worker running on the queue's thread (or from a parallel loop's body
// that such a worker runs), for that worker's group. The modules of the code
// the queue will call stay loaded until the worker has been deleted: the
// worker's start() and deleting destructor, `code0` and `code1` (further code
// the worker runs; may be null), `caller` (an address in the code that handed
// the work over: the return address of the public entry) and, from inside a
// running worker, that worker's. Failure as executeTaskLater.
void handOver(std::unique_ptr<VLIThreadWorker>&& worker, const void* caller, const void* code0, const void* code1,
              TaskGroupRecord* group);

struct ModulePins;

// What a hand-over from a thread inherits: the group it joins, the pins it
// keeps beside its own and, when it comes from a running worker (also through
// a parallel loop's body), that worker's place in the chain of follow-ups
// counted during the exit drain.
struct Membership {
  TaskGroupRecord* group = nullptr;
  const ModulePins* pins = nullptr;
  std::uint32_t generation = 0;
  bool fromWorker = false;  // a follow-up of a running worker
  bool carried = false;     // set by a parallel loop's body: overrides the thread's own
};

// What a hand-over from this thread would inherit: what a parallel loop's body
// carries here, else the running worker's; empty when none.
Membership currentMembership() noexcept;

// Sets what a parallel loop carries to the calling thread and returns what
// was there, to be put back when the loop's body returns.
Membership exchangeLoopMembership(Membership membership) noexcept;

// The callable's code of a VLSimpleThreadWorker: for a callable object its
// invoker (instantiated in the module that made it); for a std::function the
// module that made the worker (the std::function's invoker) and the plain
// function it holds, if any. Unused entries are null.
void simpleWorkerCode(const VLSimpleThreadWorker& worker, const void* (&code)[2]) noexcept;

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_HANDOVER_H
