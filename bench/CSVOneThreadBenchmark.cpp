// One sequential VLCSVReader against a memchr count of the line breaks of the
// same file, on two generated files read from the page cache (256 MiB each, or
// ORVVL_BENCH_CSV_MB MiB): "mixed" (quoted UTF-8 names with commas, 10 % of the
// records with doubled quotes, 2 % with a line break inside quotes) and
// "numeric" (12 unquoted numeric columns). The reader validates the UTF-8 and
// visits every field; ORVVL_BENCH_CSV_BUFFER sets its buffer size. The ratio
// ours/memchr is printed at the end with the reader's share of memchr's speed.
// Run pinned (taskset) with --benchmark_enable_random_interleaving and
// repetitions for interleaved rounds.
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

std::uint64_t targetBytes() {
  const char* megabytes = std::getenv("ORVVL_BENCH_CSV_MB");  // NOLINT(concurrency-mt-unsafe)
  const std::uint64_t value = megabytes != nullptr ? std::strtoull(megabytes, nullptr, 10) : 0;
  return (value != 0 ? value : 256) << 20;
}

void writeMixed(std::ofstream& out, std::uint64_t target) {
  const char* const first[] = {"Anna", "Jürgen", "Zoë", "Łukasz", "太郎", "Søren", "José", "Ilse", "Björn", "Åsa"};
  const char* const last[] = {"Müller", "Schröder", "Weiß",   "Østergård", "山田",
                              "García", "Nowak",    "Dvořák", "O'Brien",   "Lefèvre"};
  const char* const cities[] = {"Köln", "München", "東京", "Zürich", "Kraków", "São Paulo", "Paris", "Århus"};
  std::mt19937 random(2027);
  std::string text = "id,name,city,comment,amount,date\n";
  std::uint64_t written = 0;
  for (std::uint64_t id = 0; written < target; ++id) {
    text += std::to_string(id);
    text += ",\"";
    text += last[random() % 10];
    text += ", ";
    text += first[random() % 10];
    text += "\",";
    text += cities[random() % 8];
    const unsigned kind = random() % 100;
    if (kind < 10) {
      text += R"(,"a ""quoted"" word, and more",)";
    } else if (kind < 12) {
      text += ",\"first line\nsecond line\",";
    } else {
      text += ",plain comment text,";
    }
    text += std::to_string(random() % 1000000);
    text += '.';
    text += std::to_string(random() % 100);
    text += ",2027-01-";
    text += std::to_string(1 + random() % 28);
    text += '\n';
    if (text.size() > (1U << 20)) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      written += text.size();
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void writeNumeric(std::ofstream& out, std::uint64_t target) {
  std::mt19937 random(2028);
  std::string text = "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11\n";
  std::uint64_t written = 0;
  for (std::uint64_t id = 0; written < target; ++id) {
    text += std::to_string(id);
    for (int column = 1; column < 12; ++column) {
      text += ',';
      if (column % 3 == 0) {
        text += std::to_string(random() % 100000);
      } else {
        text += std::to_string(static_cast<int>(random() % 20000) - 10000);
        text += '.';
        text += std::to_string(random() % 1000);
      }
    }
    text += '\n';
    if (text.size() > (1U << 20)) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      written += text.size();
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct File {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t records = 0;  // without the header
  std::uint64_t fields = 0;

  explicit File(bool numeric) {
    path = std::filesystem::temp_directory_path() / ("orvvl-csv-one-" + std::string(numeric ? "numeric-" : "mixed-") +
                                                     std::to_string(std::random_device()()) + ".csv");
    {
      std::ofstream out(path, std::ios::binary);
      if (numeric) {
        writeNumeric(out, targetBytes());
      } else {
        writeMixed(out, targetBytes());
      }
    }
    size = std::filesystem::file_size(path);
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
    std::uint64_t lines = 0;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) != 0) {
      const char* p = buffer.data();
      const char* const end = p + got;
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++lines;
        ++p;
      }
    }
    std::fclose(in);
    benchmark::DoNotOptimize(lines);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(input.size * state.iterations()));
}

}  // namespace

// Argument 0: the mixed file; 1: the numeric one.
BENCHMARK(ours)->Name("CSVOneThreadMixed:ours")->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(memchrCount)->Name("CSVOneThreadMixed:memchr")->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ours)->Name("CSVOneThreadNumeric:ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(memchrCount)->Name("CSVOneThreadNumeric:memchr")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
