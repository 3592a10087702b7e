// Deletion on the background task queue: derive from IVLDeleteOperation and
// hand the operation to delayedDelete, which runs it later on the queue's
// background thread instead of on the caller's.
#ifndef ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H
#define ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H

#include <Utility/UtilityExport.h>

#include <memory>

namespace Orvane::Vistrel::Utility::Memory {

// A deletion to be run later. performDelete() releases whatever the operation
// stands for; the library calls it at most once per operation and deletes the
// operation through this interface right after it.
class ORVVL_UTILITY_EXPORT IVLDeleteOperation {
 public:
  IVLDeleteOperation() = default;
  IVLDeleteOperation(const IVLDeleteOperation&) = default;
  IVLDeleteOperation& operator=(const IVLDeleteOperation&) = default;
  virtual ~IVLDeleteOperation();

  virtual void performDelete() = 0;
};

// Hands `operation` to the background task queue and returns without waiting.
// Later, on the queue's background thread and after every worker handed to the
// queue earlier has finished, performDelete() is called once and the
// operation is deleted.
//
// Thread safety: may be called from any thread, also from a queued worker
// (it then joins that worker's VLTaskGroup, if any) and from a thread_local
// destructor of the queue's thread. Whatever the operation deletes must no
// longer be used by other threads.
// Lifetime: takes ownership; `operation` is empty on return. The modules of
// the operation's performDelete() and destructor (through its virtual table)
// and the calling module stay loaded until the operation has been deleted,
// as for executeTaskLater(); an operation may close the last handle of its
// own plug-in. A module being unloaded (its static destructors running)
// cannot be kept loaded: it must not hand an operation over then (the
// operation pins nothing of it, and is neither performed nor deleted, and
// reported, if its code is gone when its turn comes).
// Exit, thread end and fork(): as for executeTaskLater(): return from main()
// or exit() first performs what is queued (not on Windows, where process exit
// neither performs nor deletes a queued operation: wait before main()
// returns); the fork() child neither performs nor deletes the parent's.
// Failure: throws std::invalid_argument for an empty `operation` and queues
// nothing. std::bad_alloc before the operation is queued deletes it on the
// caller's thread without performDelete(), except when allocating the wrapper
// fails, which leaves it with the caller. An exception from starting the
// background thread reaches the caller with the operation queued, as for
// executeTaskLater. An exception from performDelete() is reported to VLLog
// and the operation is still deleted.
ORVVL_UTILITY_EXPORT void delayedDelete(std::unique_ptr<IVLDeleteOperation>&& operation);

}  // namespace Orvane::Vistrel::Utility::Memory

#endif  // ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H
