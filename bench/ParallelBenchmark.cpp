// The parallel loops against raw tbb::parallel_for, side by side in one run:
// "ours" is parallelFor(), "paralell_for" the loop that calls a
// std::function per index, "tbb_lambda" a hand-written oneTBB loop. Also the
// speed-up from one thread to all cores, parallelReduce() against
// tbb::parallel_deterministic_reduce with the same grain, and the memory query
// against a bare sysinfo() call.
#include <Utility/Memory/VLMemoryStats.h>
#include <Utility/Threading/VLParallelWorker.h>

#include <benchmark/benchmark.h>
#include <sys/sysinfo.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::Memory::getMemoryStats;
using Orvane::Vistrel::Utility::Memory::VLMemoryStats;
using Orvane::Vistrel::Utility::Threading::VLParallelWorker;
using IndexRange = tbb::blocked_range<unsigned int>;

// A dependent chain of xorshift steps the compiler cannot fold.
inline std::uint32_t spin(std::uint32_t seed, unsigned int steps) {
  // Zero is a fixed point of xorshift: every shift and xor of it gives zero again. Setting the
  // lowest bit keeps x nonzero, at the price that seeds 4 and 5 run the same chain.
  std::uint32_t x = seed | 1u;
  for (unsigned int i = 0; i < steps; ++i) {
    // From x = 1 the first round gives 8193, then still 8193 as the right shift yields 0, then
    // 270369.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
  }
  return x;
}

struct Calibration {
  unsigned int steps;  // spin() steps that take about 1 us on one core
  double nanoseconds;  // what they took when calibrated
};

// Runs the calibration on the first call and hands out the same result afterwards. MicrosecondBody
// calls it when constructed, which the loops do before their timing starts, so the calibration is
// not part of a measurement.
const Calibration& oneMicrosecond() {
  static const Calibration calibration = [] {
    // Each trial seeds the next, so the trials cannot overlap (or be
    // vectorised) the way independent calls would.
    volatile unsigned int trialSteps = 1000;
    constexpr int kTrials = 20000;
    std::uint32_t chain = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTrials; ++i) {
      chain = spin(chain + static_cast<std::uint32_t>(i), trialSteps);
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(chain);
    // The trials make 20000 * 1000 = 20 million steps in all. If they take 15 ms, perStep is 0.75
    // ns, steps is 1333 after the cast drops the fraction, and nanoseconds is 999.75, the length
    // of the body rather than the round 1000.
    const double perStep = elapsed.count() / (static_cast<double>(kTrials) * trialSteps);
    const auto steps = static_cast<unsigned int>(1000.0 / perStep);
    return Calibration{steps, steps * perStep};
  }();
  return calibration;
}

// An empty body would let the compiler delete the loop. Forcing the index to exist costs next to
// nothing, which leaves the loop overhead.
struct TrivialBody {
  void operator()(unsigned int index) const { benchmark::DoNotOptimize(index); }
};

struct MicrosecondBody {
  unsigned int steps = oneMicrosecond().steps;
  void operator()(unsigned int index) const { benchmark::DoNotOptimize(spin(index, steps)); }
};

// Called after the timed loop, when state.iterations() is final. Items are indices: 5 iterations
// over 1000000 count as 5000000. The if constexpr keeps the trivial runs from starting a
// calibration.
template <typename Body>
void setCounters(benchmark::State& state) {
  state.counters["cores"] = tbb::this_task_arena::max_concurrency();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  if constexpr (std::is_same_v<Body, MicrosecondBody>) {
    state.counters["body_ns"] = oneMicrosecond().nanoseconds;
  }
}

template <typename Body>
void parallelForLoop(benchmark::State& state) {
  const auto end = static_cast<std::size_t>(state.range(0));
  const Body body;
  for (auto _ : state) {
    // The lambda holds body by reference, so body has to outlive the loop. The cast loses nothing
    // while end stays below 2^32; the largest argument registered is 10^7.
    VLParallelWorker::parallelFor(0, end, [&body](std::size_t i) { body(static_cast<unsigned int>(i)); });
  }
  setCounters<Body>(state);
}

template <typename Body>
void paralellForLoop(benchmark::State& state) {
  const auto end = static_cast<unsigned int>(state.range(0));
  // Wrapped once before the loop, so the timing has the calls through the std::function but not
  // its construction.
  const std::function<void(unsigned int)> function = Body();
  for (auto _ : state) {
    VLParallelWorker::paralell_for(0, end, function);
  }
  setCounters<Body>(state);
}

template <typename Body>
void tbbLambdaLoop(benchmark::State& state) {
  const auto end = static_cast<unsigned int>(state.range(0));
  const Body body;
  for (auto _ : state) {
    // A grain size of 1 only sets the smallest chunk allowed; auto_partitioner picks larger ones
    // as it sees how the work is stolen. body is called by its own type here, so it can be inlined
    // into the chunk loop.
    tbb::parallel_for(
        IndexRange(0, end, 1),
        [&body](const IndexRange& range) {
          for (unsigned int i = range.begin(); i < range.end(); ++i) {
            body(i);
          }
        },
        tbb::auto_partitioner());
  }
  setCounters<Body>(state);
}

template <typename Body>
void tbbFunctionLoop(benchmark::State& state) {
  const auto end = static_cast<unsigned int>(state.range(0));
  std::function<void(unsigned int)> function = Body();
  // Opaque, as it is to the library: otherwise the compiler may see which
  // callable the wrapper holds and call it directly.
  benchmark::DoNotOptimize(function);
  for (auto _ : state) {
    tbb::parallel_for(
        IndexRange(0, end, 1),
        [&function](const IndexRange& range) {
          for (unsigned int i = range.begin(); i < range.end(); ++i) {
            function(i);
          }
        },
        tbb::auto_partitioner());
  }
  setCounters<Body>(state);
}

// UseRealTime matters because the default is the CPU time of the calling thread, which leaves out
// what the other threads do.
#define ORVVL_LOOP_BENCHMARK(function, name) \
  BENCHMARK(function)->Name(name)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime()

ORVVL_LOOP_BENCHMARK(parallelForLoop<TrivialBody>, "ParallelForTrivial:ours");
ORVVL_LOOP_BENCHMARK(paralellForLoop<TrivialBody>, "ParallelForTrivial:paralell_for");
ORVVL_LOOP_BENCHMARK(tbbLambdaLoop<TrivialBody>, "ParallelForTrivial:tbb_lambda");
ORVVL_LOOP_BENCHMARK(tbbFunctionLoop<TrivialBody>, "ParallelForTrivial:tbb_function");
// paralell_for() as "ours" against oneTBB calling the same std::function, so
// that the shared main prints the ratio of the std::function loop itself
// (the groups above pair parallelFor() with the others).
ORVVL_LOOP_BENCHMARK(paralellForLoop<TrivialBody>, "ParalellForTrivial:ours");
ORVVL_LOOP_BENCHMARK(tbbFunctionLoop<TrivialBody>, "ParalellForTrivial:tbb_function");
ORVVL_LOOP_BENCHMARK(parallelForLoop<MicrosecondBody>, "ParallelFor1us:ours");
ORVVL_LOOP_BENCHMARK(paralellForLoop<MicrosecondBody>, "ParallelFor1us:paralell_for");
ORVVL_LOOP_BENCHMARK(tbbLambdaLoop<MicrosecondBody>, "ParallelFor1us:tbb_lambda");
ORVVL_LOOP_BENCHMARK(tbbFunctionLoop<MicrosecondBody>, "ParallelFor1us:tbb_function");

// a[i] = i * 0.5 over 10^7 doubles: a body the compiler vectorises once it
// is inlined into the loop over a chunk.
struct StoreArray {
  // The round brackets ask for ten million elements; braces would make a vector of one. Filling
  // the 80000000 bytes with zeros touches the memory before timing starts.
  std::vector<double> values = std::vector<double>(10000000);
};

void storeParallelFor(benchmark::State& state) {
  StoreArray array;
  double* const a = array.values.data();
  for (auto _ : state) {
    VLParallelWorker::parallelFor(0, array.values.size(), [a](std::size_t i) { a[i] = static_cast<double>(i) * 0.5; });
    // Makes the stores count as observed; otherwise the compiler could drop them, since the array
    // is never read.
    benchmark::ClobberMemory();
  }
}

void storeParalellFor(benchmark::State& state) {
  StoreArray array;
  double* const a = array.values.data();
  const auto end = static_cast<unsigned int>(array.values.size());
  for (auto _ : state) {
    VLParallelWorker::paralell_for(0, end, [a](unsigned int i) { a[i] = static_cast<double>(i) * 0.5; });
    benchmark::ClobberMemory();
  }
}

void storeTbbLambda(benchmark::State& state) {
  StoreArray array;
  double* const a = array.values.data();
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, array.values.size()),
                      [a](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i < range.end(); ++i) {
                          a[i] = static_cast<double>(i) * 0.5;
                        }
                      });
    benchmark::ClobberMemory();
  }
}

BENCHMARK(storeParallelFor)->Name("ParallelForStore:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storeParalellFor)->Name("ParallelForStore:paralell_for")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storeTbbLambda)->Name("ParallelForStore:tbb_lambda")->Unit(benchmark::kMillisecond)->UseRealTime();

// The sum of 1/(1+i) over 10^7 indices, both deterministic and with the same
// grain (the one parallelReduce() picks without one): ours cuts fixed chunks
// of `grain` indices, oneTBB's deterministic reduce splits the range down to
// at most `grain` indices with its simple partitioner.
constexpr std::size_t kReduceSize = 10000000;

void reduceOurs(benchmark::State& state) {
  const std::size_t grain = VLParallelWorker::defaultReduceGrain(kReduceSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VLParallelWorker::parallelReduce(
        0, kReduceSize, grain, 0.0, [](std::size_t i) { return 1.0 / (1.0 + static_cast<double>(i)); },
        [](double x, double y) { return x + y; }));
  }
  state.counters["grain"] = static_cast<double>(grain);
}

void reduceTbbDeterministic(benchmark::State& state) {
  const std::size_t grain = VLParallelWorker::defaultReduceGrain(kReduceSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tbb::parallel_deterministic_reduce(
        tbb::blocked_range<std::size_t>(0, kReduceSize, grain), 0.0,
        [](const tbb::blocked_range<std::size_t>& range, double value) {
          for (std::size_t i = range.begin(); i < range.end(); ++i) {
            value += 1.0 / (1.0 + static_cast<double>(i));
          }
          return value;
        },
        [](double x, double y) { return x + y; }));
  }
  state.counters["grain"] = static_cast<double>(grain);
}

BENCHMARK(reduceOurs)->Name("ParallelReduce:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reduceTbbDeterministic)
    ->Name("ParallelReduce:tbb_deterministic")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Speed-up on the 1 us body: ours/one_thread is 1 / speed-up. The one-thread
// side runs first and leaves its time for the all-cores side's counters.
double g_oneThreadSeconds = 0.0;

void speedUpOneThread(benchmark::State& state) {
  // Holds for the scope of this function, so the limit is lifted again before speedUpAllCores
  // runs.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  const auto end = static_cast<unsigned int>(state.range(0));
  const std::function<void(unsigned int)> function = MicrosecondBody();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    VLParallelWorker::paralell_for(0, end, function);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // Seconds per iteration. The library may call this function several times with growing iteration
  // counts; each call overwrites the value, and the last one stays.
  g_oneThreadSeconds = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["threads"] = 1;
}

void speedUpAllCores(benchmark::State& state) {
  const auto end = static_cast<unsigned int>(state.range(0));
  const std::function<void(unsigned int)> function = MicrosecondBody();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    VLParallelWorker::paralell_for(0, end, function);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const int cores = tbb::this_task_arena::max_concurrency();
  state.counters["threads"] = cores;
  // Still zero when a filter leaves out the one-thread run; both ratios are then omitted rather
  // than reported as 0.
  if (g_oneThreadSeconds > 0.0) {
    // With 1.0 s on one thread and 0.16 s here on 8 cores, speed_up is 6.25 and per_core 0.78.
    const double speedUp = g_oneThreadSeconds / (elapsed.count() / static_cast<double>(state.iterations()));
    state.counters["speed_up"] = speedUp;
    state.counters["per_core"] = speedUp / cores;
  }
}

// Registered before the all-cores run because benchmarks run in registration order, and with the
// same argument, without which the ratio would compare different amounts of work.
BENCHMARK(speedUpOneThread)->Name("SpeedUp1us:one_thread")->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(speedUpAllCores)->Name("SpeedUp1us:ours")->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void memoryStatsOurs(benchmark::State& state) {
  VLMemoryStats stats;
  for (auto _ : state) {
    getMemoryStats(stats);
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(memoryStatsOurs)->Name("MemoryStats:ours")->Unit(benchmark::kMicrosecond);

void memoryStatsSysinfo(benchmark::State& state) {
  // The keyword struct is needed because the function sysinfo hides the type of the same name.
  struct sysinfo info {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::sysinfo(&info));
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(memoryStatsSysinfo)->Name("MemoryStats:sysinfo")->Unit(benchmark::kMicrosecond);

}  // namespace
