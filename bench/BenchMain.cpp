// Shared main of the benchmark binaries. Besides the usual console output it
// prints, at the end, the ratio of every side-by-side pair.
//
// Naming: "<group>:<side>[/<arguments>]". The side "ours" is compared with
// every other side of the same group and arguments, e.g.
//   "MutexLockUnlock:ours/threads:4" against "MutexLockUnlock:std/threads:4"
// prints  MutexLockUnlock/threads:4  ours/std = 1.05
// A ratio above 1 means ours takes longer per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Side {
  std::string side;
  double seconds;  // real time per iteration
};

class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, pair the medians; otherwise the single run.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(single || median)) {
        continue;
      }
      std::string name = run.benchmark_name();
      if (median) {
        name = name.substr(0, name.rfind("_median"));
      }
      const std::size_t slash = name.find('/');
      const std::string head = name.substr(0, slash);
      const std::string arguments = slash == std::string::npos ? "" : name.substr(slash);
      const std::size_t colon = head.rfind(':');
      if (colon == std::string::npos) {
        continue;
      }
      const std::string key = head.substr(0, colon) + arguments;
      if (m_groups.find(key) == m_groups.end()) {
        m_order.push_back(key);
      }
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      m_groups[key].push_back({head.substr(colon + 1), seconds});
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const std::string& key : m_order) {
      const std::vector<Side>& sides = m_groups[key];
      const Side* ours = nullptr;
      for (const Side& side : sides) {
        if (side.side == "ours") {
          ours = &side;
        }
      }
      if (ours == nullptr) {
        continue;
      }
      for (const Side& side : sides) {
        if (&side == ours || side.seconds <= 0.0) {
          continue;
        }
        if (!header) {
          std::printf("\nSide-by-side ratios (time per iteration; above 1 means ours is slower)\n");
          header = true;
        }
        std::printf("  %-60s ours/%-12s = %6.3f", key.c_str(), side.side.c_str(), ours->seconds / side.seconds);
        if (side.side == "memchr") {
          // A memchr count is a ceiling: ours as a share of its speed.
          std::printf("  (%.1f %% of memchr)", 100.0 * side.seconds / ours->seconds);
        }
        std::printf("\n");
      }
    }
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> m_order;
  std::map<std::string, std::vector<Side>> m_groups;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
