#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLThread.h>

#include "Threading/detail/HandOver.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace Orvane::Vistrel::Utility::Memory {

IVLDeleteOperation::~IVLDeleteOperation() = default;

namespace {

// Runs one delete operation as a queued worker.
class DeleteWorker : public Threading::VLIThreadWorker {
 public:
  // Takes the operation only once the worker has been allocated, so a failed
  // allocation leaves it with the caller.
  explicit DeleteWorker(std::unique_ptr<IVLDeleteOperation>&& deleteOperation) noexcept
      : operation(std::move(deleteOperation)) {}

  // The operation is deleted with this worker, on every way out (also when
  // performDelete() throws): its destructor then runs where the queue deletes
  // workers, so a hand-over from it is a follow-up made while deleting.
  void start() override { operation->performDelete(); }

  // A deletion that has begun runs to its end.
  void stop() override {}

 private:
  std::unique_ptr<IVLDeleteOperation> operation;
};

// `caller` is the public entry's return address: the module that stays
// loaded is the caller's, not this library's, and with it the modules of the
// operation's code.
void handOverDeletion(std::unique_ptr<IVLDeleteOperation>&& operation, const void* caller,
                      Threading::detail::TaskGroupRecord* group) {
  if (!operation) {
    throw std::invalid_argument("delayedDelete: the operation must not be empty");
  }
  // The operation's code runs: its performDelete() and its deleting destructor.
  const void* const perform =
      Threading::detail::virtualFunction(operation.get(), Threading::detail::kFirstFunctionSlot);
  const void* const destroy =
      Threading::detail::virtualFunction(operation.get(), Threading::detail::kDeletingDestructorSlot);
  auto worker = std::make_unique<DeleteWorker>(std::move(operation));
  Threading::detail::handOver(std::move(worker), caller, perform, destroy, group);
}

}  // namespace

void delayedDelete(std::unique_ptr<IVLDeleteOperation>&& operation) {
  handOverDeletion(std::move(operation), __builtin_return_address(0), nullptr);
}

}  // namespace Orvane::Vistrel::Utility::Memory

namespace Orvane::Vistrel::Utility::Threading {

void VLTaskGroup::delayedDelete(std::unique_ptr<Memory::IVLDeleteOperation>&& operation) {
  Memory::handOverDeletion(std::move(operation), __builtin_return_address(0), m_record);
}

}  // namespace Orvane::Vistrel::Utility::Threading
