// The one hand-over behind executeTaskLater, delayedDelete and VLTaskGroup.
#ifndef ORVVL_SRC_THREADING_DETAIL_HANDOVER_H
#define ORVVL_SRC_THREADING_DETAIL_HANDOVER_H

#include <Utility/Threading/VLThread.h>

#include <memory>

namespace Orvane::Vistrel::Utility::Threading::detail {

struct TaskGroupRecord;

// Queues `worker` for `group`, or, when `group` is null and the call comes
// from a worker running on the queue's thread, for that worker's group.
// `caller` is an address in the code that handed the work over (the return
// address of the public entry), whose module stays loaded until the worker
// has been deleted, and so does the module of `type` (an address in the code
// the worker runs; null: the worker's own type). Failure as executeTaskLater.
void handOver(std::unique_ptr<VLIThreadWorker>&& worker, const void* caller, const void* type, TaskGroupRecord* group);

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_HANDOVER_H
