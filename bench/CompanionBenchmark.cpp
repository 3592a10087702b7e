// The companion stand-ins on the library's hot paths: the incremental task
// checks its timer on every increment.
#include <DevTools/VLTimer.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Orvane::Vistrel::Utility::Time::VLTimer;

void timerIsRunning(benchmark::State& state) {
  VLTimer timer;
  timer.start();
  for (auto _ : state) {
    benchmark::DoNotOptimize(timer.isRunning());
  }
}
BENCHMARK(timerIsRunning)->Name("TimerIsRunning");

void timerElapsed(benchmark::State& state) {
  VLTimer timer;
  timer.start();
  for (auto _ : state) {
    benchmark::DoNotOptimize(timer.getElapsedTimeInMilliSec());
  }
}
BENCHMARK(timerElapsed)->Name("TimerElapsed:ours");

void steadyClockNow(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  }
}
BENCHMARK(steadyClockNow)->Name("TimerElapsed:steady_clock");

}  // namespace
