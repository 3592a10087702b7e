// executeTaskLater: hands a worker to the library's one background queue,
// which runs the queued workers later, one at a time and in hand-over order,
// on a thread of its own.
#ifndef ORVVL_UTILITY_THREADING_VLTASKQUEUE_H
#define ORVVL_UTILITY_THREADING_VLTASKQUEUE_H

#include <Utility/Threading/VLThread.h>
#include <Utility/UtilityExport.h>

#include <memory>

namespace Orvane::Vistrel::Utility::Threading {

// Appends `worker` to the process-wide background queue and returns without
// waiting for it. Later, on the queue's background thread and after every
// worker handed over earlier has finished, the worker's start() is called
// exactly once and the worker is then deleted there; its stop() is never
// called. The background thread exists only while there is work: it ends when
// it finds the queue empty, and the next hand-over starts a new one.
//
// Thread safety: may be called from any thread, also from a worker running on
// the background thread; that worker's hand-over runs after it has returned.
// Workers never overlap, so a slow worker delays every later one.
// Lifetime: takes ownership; `worker` is left empty once it is queued.
// Unloading the library (dlclose or process exit) waits until the queue has
// drained.
// Failure: throws std::invalid_argument for an empty `worker` and queues
// nothing. std::bad_alloc while queuing leaves the worker with the caller.
// std::system_error or std::bad_alloc from starting the background thread
// reaches the caller with the worker queued; the next hand-over starts a
// thread that runs it. An exception escaping a worker's start() is reported
// once to VLLog; that worker is deleted and the queue goes on.
ORVVL_UTILITY_EXPORT void executeTaskLater(std::unique_ptr<VLIThreadWorker>&& worker);

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLTASKQUEUE_H
