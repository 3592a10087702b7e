// One sequential VLCSVReader against a memchr count of the line breaks of the
// same file, on two generated files read from the page cache (256 MiB each, or
// ORVVL_BENCH_CSV_MB MiB): "mixed" (quoted UTF-8 names with commas, 10 % of the
// records with doubled quotes, 2 % with a line break inside quotes) and
// "numeric" (12 unquoted numeric columns). The reader validates the UTF-8 and
// visits every field; ORVVL_BENCH_CSV_BUFFER sets its buffer size. The ratio
// ours/memchr is printed at the end with the reader's share of memchr's speed.
// Run pinned (taskset) with --benchmark_enable_random_interleaving and
// repetitions for interleaved rounds.
//
// On the numeric file two floors go beside them (CSVBareSplit.h): bare
// splitters that do nothing but split. "bare_copy" keeps bounds and text as a
// VLCSVRecord must; "bare_views" keeps 32-bit offsets into the read buffer.
// Their share of memchr is the most a reader with such records can reach on
// the machine.

#include "CSVBareSplit.h"
#include "CSVGeneratedFiles.h"

#include <Utility/VLCSVReader.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;

std::uint64_t targetBytes() { return csvbench::targetBytes(256); }

struct File {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t records = 0;  // without the header
  std::uint64_t fields = 0;
  std::uint64_t lineFeeds = 0;  // the header's included

  explicit File(bool numeric) {
    path = std::filesystem::temp_directory_path() / ("orvvl-csv-one-" + std::string(numeric ? "numeric-" : "mixed-") +
                                                     std::to_string(std::random_device()()) + ".csv");
    {
      std::ofstream out(path, std::ios::binary);
      if (numeric) {
        csvbench::writeNumeric(out, targetBytes());
      } else {
        csvbench::writeMixed(out, targetBytes());
      }
    }
    size = std::filesystem::file_size(path);
    std::vector<char> buffer(std::size_t{64} << 10);
    if (std::FILE* in = std::fopen(path.string().c_str(), "rb")) {
      lineFeeds = csvbench::countLineBreaks(in, buffer);
      std::fclose(in);
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const File& file(bool numeric) {
  static const File mixed(false);
  static const File numbers(true);
  return numeric ? numbers : mixed;
}

void ours(benchmark::State& state) {
  const File& input = file(state.range(0) != 0);
  std::uint64_t records = 0;
  std::uint64_t fields = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    VLCSVReadOptions options;
    options.header = true;
    if (const char* size = std::getenv("ORVVL_BENCH_CSV_BUFFER")) {  // NOLINT(concurrency-mt-unsafe)
      options.bufferSize = std::strtoull(size, nullptr, 10);
    }
    VLCSVReader reader = VLCSVReader::openFile(input.path, options);
    VLCSVRecord record;
    records = 0;
    fields = 0;
    std::size_t bytes = 0;
    while (reader.next(record)) {
      ++records;
      const std::size_t count = record.size();
      for (std::size_t i = 0; i < count; ++i) {
        bytes += record.field(i).size();
      }
      fields += count;
    }
    benchmark::DoNotOptimize(bytes);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const std::uint64_t columns = state.range(0) != 0 ? 12 : 6;
  if (fields != records * columns) {
    state.SkipWithError("wrong number of fields");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(input.size * state.iterations()));
}

// The line breaks of the file counted with memchr, in 64 KiB reads.
void memchrCount(benchmark::State& state) {
  const File& input = file(state.range(0) != 0);
  std::vector<char> buffer(std::size_t{64} << 10);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* in = std::fopen(input.path.string().c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("cannot open the file");
      return;
    }
    const std::uint64_t lines = csvbench::countLineBreaks(in, buffer);
    std::fclose(in);
    benchmark::DoNotOptimize(lines);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(input.size * state.iterations()));
}

// A floor on the numeric file: `split` is one of csvbench's bare splitters.
template <std::uint64_t (*split)(const std::filesystem::path&, std::uint64_t&)>
void bare(benchmark::State& state) {
  if (!csvbench::bareSplitSupported()) {
    state.SkipWithError("needs x86-64 with AVX2 and BMI");
    return;
  }
  const File& input = file(true);
  std::uint64_t records = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    records = 0;
    const std::uint64_t bytes = split(input.path, records);
    benchmark::DoNotOptimize(bytes);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (bytes == csvbench::kBareSplitFailed) {
      state.SkipWithError("the file cannot be read, or is not ASCII");
      return;
    }
  }
  // The file ends with an LF: a record for each, the header's included.
  if (records != input.lineFeeds) {
    state.SkipWithError("wrong number of records");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(input.size * state.iterations()));
}

}  // namespace

// Argument 0: the mixed file; 1: the numeric one.
BENCHMARK(ours)->Name("CSVOneThreadMixed:ours")->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(memchrCount)->Name("CSVOneThreadMixed:memchr")->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ours)->Name("CSVOneThreadNumeric:ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(memchrCount)->Name("CSVOneThreadNumeric:memchr")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(bare<csvbench::bareSplitCopy>)
    ->Name("CSVOneThreadNumeric:bare_copy")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(bare<csvbench::bareSplitViews>)
    ->Name("CSVOneThreadNumeric:bare_views")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
