// The cost of one runIncrement() of an empty increment (lock, timer check and
// the two hook calls) beside a bare std::mutex lock and unlock; and the cost
// of a poll: peekProgress() against an uncontended getProgress(), alone and
// while another thread runs increments.
#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLMutex.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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

void pollGetProgress(benchmark::State& state) {
  EmptyTask task;
  for (auto _ : state) {
    benchmark::DoNotOptimize(task.getProgress());
  }
}

void pollPeekProgress(benchmark::State& state) {
  EmptyTask task;
  for (auto _ : state) {
    benchmark::DoNotOptimize(task.peekProgress());
  }
}

// Both pollers beside a thread that runs increments of about 1 us each.
class BusyTask : public VLIncrementalTask {
 public:
  void incrementWork() override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  int computeProgress() override { return 0; }
};

template <bool Peek>
void pollWhileRunning(benchmark::State& state) {
  BusyTask task;
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      task.runIncrement();
    }
  });
  for (auto _ : state) {
    benchmark::DoNotOptimize(Peek ? task.peekProgress() : task.getProgress());
  }
  stop = true;
  loop.join();
}

BENCHMARK(runIncrementOurs)->Name("RunIncrement:ours");
BENCHMARK(runIncrementStdMutex)->Name("RunIncrement:std_mutex");
BENCHMARK(runIncrementVLMutex)->Name("RunIncrement:VLMutex");
// The thread of the last two makes the process multithreaded for good, after
// which glibc's locks use atomic instructions: they run last.
BENCHMARK(pollGetProgress)->Name("Poll:getProgress");
BENCHMARK(pollPeekProgress)->Name("Poll:peekProgress");
BENCHMARK(pollWhileRunning<false>)->Name("PollWhileRunning:getProgress");
BENCHMARK(pollWhileRunning<true>)->Name("PollWhileRunning:peekProgress");

}  // namespace
