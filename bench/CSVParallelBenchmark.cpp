// VLCSVReader::forEachRecordParallel on a generated mixed file (quoted UTF-8
// names with commas, 10 % of the records with doubled quotes, 2 % with a line
// break inside quotes; 1 GiB, or ORVVL_BENCH_CSV_MB MiB) from the page cache:
// against one sequential reader, a memchr count of the line breaks, and
// DuckDB with its default threads through Node (bench/duckdb_csv.mjs, run
// when `node` finds @duckdb/node-api: set ORVVL_DUCKDB_NODE_MODULES to the
// node_modules directory that holds it). Every side visits every record; the
// figure to compare is bytes/s. ORVVL_BENCH_CSV_FILE names an existing file to
// read instead (it is kept). Run with --benchmark_enable_random_interleaving
// and repetitions for interleaved rounds, pinned with taskset
// (bench/run-csv-parallel.sh does both).
#include "CSVGeneratedFiles.h"

#include <Utility/VLCSVReader.h>

#include <benchmark/benchmark.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;

std::uint64_t targetBytes() { return csvbench::targetBytes(1024); }

struct File {
  std::filesystem::path path;
  bool generated = false;
  std::uint64_t size = 0;
  std::uint64_t records = 0;  // without the header
  std::uint64_t fields = 0;

  File() {
    if (const char* given = std::getenv("ORVVL_BENCH_CSV_FILE")) {  // NOLINT(concurrency-mt-unsafe)
      path = given;
    } else {
      path = std::filesystem::temp_directory_path() /
             ("orvvl-csv-parallel-" + std::to_string(std::random_device()()) + ".csv");
      generated = true;
      write();
    }
    size = std::filesystem::file_size(path);
    VLCSVReadOptions options;
    options.header = true;
    VLCSVReader reader = VLCSVReader::openFile(path, options);
    VLCSVRecord record;
    while (reader.next(record)) {
      ++records;
      fields += record.size();
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (generated) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }

  void write() const {
    std::ofstream out(path, std::ios::binary);
    csvbench::writeMixed(out, targetBytes());
  }
};

const File& file() {
  static const File instance;
  return instance;
}

void finish(benchmark::State& state, std::uint64_t records, std::uint64_t fields) {
  if (records != file().records || fields != file().fields) {
    state.SkipWithError("wrong number of records or fields");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file().size * state.iterations()));
  state.counters["threads"] = static_cast<double>(tbb::this_task_arena::max_concurrency());
}

std::uint64_t readInParallel(std::uint64_t& fields) {
  VLCSVReadOptions options;
  options.header = true;
  tbb::enumerable_thread_specific<std::uint64_t, tbb::cache_aligned_allocator<std::uint64_t>, tbb::ets_key_per_instance>
      perThread(0);
  const std::uint64_t records = VLCSVReader::forEachRecordParallel(
      file().path, options, [&](const VLCSVRecord& record, std::uint64_t) { perThread.local() += record.size(); });
  fields = perThread.combine([](std::uint64_t a, std::uint64_t b) { return a + b; });
  return records;
}

// Every core (the default arena), or state.range(0) threads.
void parallel(benchmark::State& state) {
  (void)file();
  std::uint64_t records = 0;
  std::uint64_t fields = 0;
  const auto run = [&] {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      records = readInParallel(fields);
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    finish(state, records, fields);
  };
  if (state.range(0) == 0) {
    run();
    return;
  }
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  arena.execute(run);
}

void sequential(benchmark::State& state) {
  (void)file();
  std::uint64_t records = 0;
  std::uint64_t fields = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    VLCSVReadOptions options;
    options.header = true;
    VLCSVReader reader = VLCSVReader::openFile(file().path, options);
    VLCSVRecord record;
    records = 0;
    fields = 0;
    while (reader.next(record)) {
      ++records;
      fields += record.size();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file().size * state.iterations()));
  if (records != file().records || fields != file().fields) {
    state.SkipWithError("wrong number of records or fields");
  }
}

// The line breaks of the file counted with memchr, in 64 KiB reads.
void memchrCount(benchmark::State& state) {
  (void)file();
  std::vector<char> buffer(std::size_t{64} << 10);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* in = std::fopen(file().path.string().c_str(), "rb");
    const std::uint64_t lines = csvbench::countLineBreaks(in, buffer);
    std::fclose(in);
    benchmark::DoNotOptimize(lines);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file().size * state.iterations()));
}

// DuckDB with its default threads: the time of its query, as the script
// measures it, for each iteration.
void duckdb(benchmark::State& state) {
#if defined(_WIN32)
  state.SkipWithError("DuckDB through Node runs on Linux only here");
#else
  const char* modules = std::getenv("ORVVL_DUCKDB_NODE_MODULES");  // NOLINT(concurrency-mt-unsafe)
  if (modules == nullptr) {
    state.SkipWithError("ORVVL_DUCKDB_NODE_MODULES is not set (npm install @duckdb/node-api)");
    return;
  }
  const std::filesystem::path script = std::filesystem::path(ORVVL_BENCH_DIR) / "duckdb_csv.mjs";
  const std::filesystem::path local = std::filesystem::path(modules).parent_path() / "duckdb_csv.mjs";
  std::filesystem::copy_file(script, local, std::filesystem::copy_options::overwrite_existing);
  (void)file();
  std::uint64_t rows = 0;
  for (auto _ : state) {
    const std::string command = "node '" + local.string() + "' '" + file().path.string() + "' 1";
    std::FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): Node is the peer under test
    char line[128] = {};
    const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    char* end = nullptr;
    const double seconds = std::strtod(line, &end);
    const unsigned long long count = std::strtoull(end, nullptr, 10);
    if (!read || status != 0 || end == line) {
      state.SkipWithError("node or @duckdb/node-api failed");
      return;
    }
    rows = count;
    state.SetIterationTime(seconds);
  }
  if (rows != file().records) {
    state.SkipWithError("DuckDB read another number of records");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file().size * state.iterations()));
#endif
}

}  // namespace

// Default threads: ours against DuckDB and against one sequential reader.
BENCHMARK(parallel)->Name("CSVMixedDefaultThreads:ours")->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(duckdb)->Name("CSVMixedDefaultThreads:duckdb")->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(sequential)
    ->Name("CSVMixedDefaultThreads:sequential")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(memchrCount)->Name("CSVMixedDefaultThreads:memchr")->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
// The scaling.
BENCHMARK(parallel)
    ->Name("CSVMixedThreads:ours")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
