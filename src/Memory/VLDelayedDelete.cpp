#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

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

  void start() override {
    // Deleted on every way out, also when performDelete() throws.
    const std::unique_ptr<IVLDeleteOperation> running = std::move(operation);
    running->performDelete();
  }

  // A deletion that has begun runs to its end.
  void stop() override {}

 private:
  std::unique_ptr<IVLDeleteOperation> operation;  // empty once run
};

}  // namespace

void delayedDelete(std::unique_ptr<IVLDeleteOperation>&& operation) {
  if (!operation) {
    throw std::invalid_argument("delayedDelete: the operation must not be empty");
  }
  std::unique_ptr<Threading::VLIThreadWorker> worker = std::make_unique<DeleteWorker>(std::move(operation));
  Threading::executeTaskLater(std::move(worker));
}

}  // namespace Orvane::Vistrel::Utility::Memory
