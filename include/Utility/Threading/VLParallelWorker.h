// VLParallelWorker: runs a function over a range of indices in parallel on
// the task library's worker threads.
#ifndef ORVVL_UTILITY_THREADING_VLPARALLELWORKER_H
#define ORVVL_UTILITY_THREADING_VLPARALLELWORKER_H

#include <Utility/UtilityExport.h>

#include <functional>

namespace Orvane::Vistrel::Utility::Threading {

// A holder of the parallel loop; it has no state.
class ORVVL_UTILITY_EXPORT VLParallelWorker {
 public:
  // Calls `function` once for every index i with first <= i < end, in
  // parallel, and returns when every call has returned. The calling thread
  // takes part in the work. An empty range (first >= end) calls nothing and
  // returns at once; end may be the largest unsigned value, the loop never
  // wraps.
  //
  // Every task calls its own copy of `function`, with increasing indices
  // within the subrange it was given; the order across tasks is not fixed.
  // State the callable holds by value is therefore per task, state it refers
  // to is shared by all of them. The object the caller passed in is never
  // called.
  //
  // Thread safety: the callable must be safe to call concurrently with itself
  // for different indices. paralell_for may be called from several threads
  // at once; each call runs in a task-group context of its own, so a failure
  // in one loop cancels no other. The scheduler's defaults (number of worker
  // threads and so on) are left as they are.
  // Unload: oneTBB's worker threads outlive a loop, so once this library is
  // loaded it keeps oneTBB loaded for the rest of the process; unloading the
  // library never unmaps oneTBB under its threads. A loop run by a worker that
  // the unload drains needs nothing from the dynamic loader.
  // fork(): oneTBB does not support a child of a process whose loops started
  // its worker threads; run loops in such a child only after an exec.
  // Failure: an exception raised by the callable abandons the rest of its
  // subrange, cancels the subranges not yet begun (those already begun run to
  // their end) and is raised again here; no index is called twice. An empty
  // callable raises std::bad_function_call the same way, unless the range is
  // empty.
  static void paralell_for(unsigned int first, unsigned int end, std::function<void(unsigned int)> function);
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLPARALLELWORKER_H
