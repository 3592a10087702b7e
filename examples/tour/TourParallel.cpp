/*
 * Times the same loop first limited to one thread and then without that limit, and prints the
 * speed-up. A calibration run first finds how many arithmetic steps fill a microsecond on this
 * machine, and each loop index then does that much work.
 */
#include "Tour.h"

#include <Utility/Threading/VLParallelWorker.h>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tour {

namespace Threading = Orvane::Vistrel::Utility::Threading;

namespace {

volatile std::uint32_t g_calibrationSink;  // keeps the calibration loop alive

// About a microsecond of arithmetic the compiler cannot fold away.
std::uint32_t work(std::uint32_t seed, unsigned int steps) {
  // Setting the lowest bit keeps the state from being zero, which the shifts and xors below would
  // never leave.
  std::uint32_t x = seed | 1u;
  for (unsigned int i = 0; i < steps; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
  }
  return x;
}

unsigned int stepsPerMicrosecond() {
  constexpr int kTrials = 5000;
  // Being volatile, it is read anew for each trial, so the compiler cannot treat the step count as
  // a constant.
  volatile unsigned int steps = 1000;
  std::uint32_t chain = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTrials; ++i) {
    // Each trial starts from the last one's result, so none can be dropped or reordered.
    chain = work(chain + static_cast<std::uint32_t>(i), steps);
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  g_calibrationSink = chain;
  // Total steps divided by microseconds: 5,000,000 steps in 10,000 us give 500.
  return static_cast<unsigned int>(kTrials * 1000.0 / elapsed.count());
}

}  // namespace

void parallel() {
  printSection("Parallel loop");
  constexpr unsigned int kIndices = 100000;
  const unsigned int steps = stepsPerMicrosecond();
  std::atomic<std::uint64_t> indexSum{0};
  std::atomic<std::uint32_t> checksum{0};
  // Relaxed order is enough: the updates commute, and the sum is read only after the loop has
  // returned.
  const auto body = [&](unsigned int index) {
    checksum.fetch_xor(work(index, steps), std::memory_order_relaxed);
    indexSum.fetch_add(index, std::memory_order_relaxed);
  };

  const auto timeLoop = [&] {
    // Without the reset, the sum printed at the end would cover both runs.
    indexSum = 0;
    const auto start = std::chrono::steady_clock::now();
    Threading::VLParallelWorker::paralell_for(0, kIndices, body);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  double oneThread = 0.0;
  {
    // The limit lasts as long as this object, so the block must close before the second timing.
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    oneThread = timeLoop();
  }
  const double allCores = timeLoop();
  const int cores = tbb::this_task_arena::max_concurrency();

  std::printf("paralell_for over %u indices, each about 1 us of work:\n", kIndices);
  std::printf("  1 thread   : %7.1f ms\n", oneThread);
  std::printf("  %-2d threads : %7.1f ms  (speed-up %.1fx)\n", cores, allCores, oneThread / allCores);
  std::printf("sum of the indices seen: %llu (expected %llu)\n", static_cast<unsigned long long>(indexSum.load()),
              static_cast<unsigned long long>(kIndices) * (kIndices - 1) / 2);
}

}  // namespace tour
