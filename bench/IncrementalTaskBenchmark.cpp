// The cost of one runIncrement() of an empty increment (lock, timer check and
// the two hook calls) beside a bare std::mutex lock and unlock.
#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLMutex.h>

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

using Orvane::Vistrel::Utility::Threading::VLIncrementalTask;
using Orvane::Vistrel::Utility::Threading::VLMutex;

// Never completes, so every runIncrement() does a working increment.
class EmptyTask : public VLIncrementalTask {
 public:
  void incrementWork() override {}
  int computeProgress() override { return 0; }
};

void runIncrementOurs(benchmark::State& state) {
  EmptyTask task;
  for (auto _ : state) {
    benchmark::DoNotOptimize(task.runIncrement());
  }
}

void runIncrementStdMutex(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

// The lock that runIncrement() takes, alone: shows what the pimpl costs.
void runIncrementVLMutex(benchmark::State& state) {
  VLMutex mutex;
  for (auto _ : state) {
    std::lock_guard<VLMutex> lock(mutex);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(runIncrementOurs)->Name("RunIncrement:ours");
BENCHMARK(runIncrementStdMutex)->Name("RunIncrement:std_mutex");
BENCHMARK(runIncrementVLMutex)->Name("RunIncrement:VLMutex");

}  // namespace
