// Reading a generated 100 MB UTF-8 CSV file (German and Japanese names,
// quoted fields with commas and doubled quotes, CR LF record ends, a header)
// from the page cache: VLCSVReader against libcsv's streaming parser fed in
// 64 KiB reads and against Debian's fast C++ CSV parser (fccp, io::CSVReader
// with its own reading thread). Each side visits every field; the counter
// records/s is the figure to compare. The file lives in the temporary
// directory while the benchmark runs and is deleted at exit.
#include <Utility/VLCSVReader.h>

#include <benchmark/benchmark.h>
#include <csv.h>
#include <libfccp/csv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVRecord;

// Counts the bytes of the data records only; the header comes on top.
constexpr std::uint64_t kTargetBytes = std::uint64_t{100} << 20;
constexpr int kColumns = 8;

// Owns the generated file: the constructor writes it and the destructor deletes it. Copying is
// disabled because a second owner would delete the same path again.
struct File {
  std::filesystem::path path;
  std::uint64_t records = 0;  // without the header
  File() {
    // A random number in the name keeps benchmark processes running side by side off each other's
    // file.
    path =
        std::filesystem::temp_directory_path() / ("orvvl-csv-bench-" + std::to_string(std::random_device()()) + ".csv");
    // Binary mode keeps each CR LF as written, so line.size() is what a record takes on disk.
    std::ofstream out(path, std::ios::binary);
    const char* const names[] = {"Müller",   "Schröder", "Weiß",  "Ærøskøbing",
                                 "山田太郎", "佐藤花子", "Smith", "O'Brien"};
    const char* const cities[] = {"Köln", "München", "東京", "大阪", "Zürich", "Paris", "New York", "Łódź"};
    // The fixed seed repeats the same records from run to run; only the file name varies.
    std::mt19937 random(2026);
    std::string line;
    out << "id,name,city,comment,price,date,code,note\r\n";
    std::uint64_t bytes = 0;
    // The size is checked before each record, so the file ends with a whole record, at or just
    // past the target.
    while (bytes < kTargetBytes) {
      line.clear();
      line += std::to_string(records) + ',';
      line += names[random() % 8];
      line += ',';
      line += cities[random() % 8];
      // Both literals bring the comma before and after the field. The first one reads back as the
      // single field: Pipe 3" long, steel.
      line += random() % 3 == 0 ? R"(,"Pipe 3"" long, steel",)" : ",\"plain, comma\",";
      line += std::to_string(random() % 100000) + '.' + std::to_string(random() % 100) + ',';
      line += "2026-12-" + std::to_string(1 + random() % 28) + ',';
      line += "X" + std::to_string(random()) + ',';
      line += random() % 2 == 0 ? "ok" : "nachgeprüft";
      line += "\r\n";
      out << line;
      bytes += line.size();
      ++records;
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    // The overload with an error code does not throw, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// The file is written on the first call and shared by all benchmarks of the process.
const File& file() {
  static const File instance;
  return instance;
}

// Takes the counts of one pass, not the sum over all iterations. The header counts as a record
// here, hence the + 1, and it has kColumns fields like the others.
void report(benchmark::State& state, std::uint64_t records, std::uint64_t fields) {
  if (records != file().records + 1 || fields != records * kColumns) {
    state.SkipWithError("wrong number of records or fields");
    return;
  }
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(file().path)) * state.iterations());
}

void readOurs(benchmark::State& state) {
  std::uint64_t records = 0;
  std::uint64_t fields = 0;
  for (auto _ : state) {
    // Starting over in each iteration leaves the counts of the last pass for report().
    records = 0;
    fields = 0;
    std::size_t size = 0;
    VLCSVReader reader = VLCSVReader::openFile(file().path);
    VLCSVRecord record;
    while (reader.next(record)) {
      ++records;
      for (std::size_t i = 0; i < record.size(); ++i) {
        size += record.field(i).size();
      }
      fields += record.size();
    }
    benchmark::DoNotOptimize(size);
  }
  report(state, records, fields);
}

struct LibcsvCounts {
  std::uint64_t records = 0;
  std::uint64_t fields = 0;
  std::size_t size = 0;
};

// Called by libcsv at the end of each field; data is the LibcsvCounts handed to csv_parse().
void libcsvField(void*, std::size_t length, void* data) {
  auto* counts = static_cast<LibcsvCounts*>(data);
  ++counts->fields;
  counts->size += length;
}

void libcsvRecord(int, void* data) { ++static_cast<LibcsvCounts*>(data)->records; }

void readLibcsv(benchmark::State& state) {
  LibcsvCounts counts;
  std::vector<char> buffer(std::size_t{64} << 10);
  for (auto _ : state) {
    counts = LibcsvCounts();
    csv_parser parser;
    if (csv_init(&parser, CSV_APPEND_NULL) != 0) {
      std::abort();
    }
    std::FILE* in = std::fopen(file().path.string().c_str(), "rb");
    if (in == nullptr) {
      std::abort();
    }
    std::size_t got = 0;
    // The parser keeps its state between calls, so a field or record cut by the end of a 64 KiB
    // block continues in the next one.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) != 0) {
      if (csv_parse(&parser, buffer.data(), got, libcsvField, libcsvRecord, &counts) != got) {
        std::abort();
      }
    }
    // Would deliver a last record without a line end; it has to come before csv_free().
    csv_fini(&parser, libcsvField, libcsvRecord, &counts);
    csv_free(&parser);
    std::fclose(in);
    benchmark::DoNotOptimize(counts.size);
  }
  report(state, counts.records, counts.fields);
}

void readFccp(benchmark::State& state) {
  std::uint64_t records = 0;
  for (auto _ : state) {
    io::CSVReader<kColumns, io::trim_chars<>, io::double_quote_escape<',', '"'>> in(file().path.string());
    // Names the columns without consuming a line, so the header row arrives as an ordinary record
    // and the count matches report().
    in.set_header("id", "name", "city", "comment", "price", "date", "code", "note");
    char* c[kColumns] = {};
    records = 0;
    std::size_t first = 0;
    // The pointers lead into the reader's own buffer and hold only until the next row is read.
    while (in.read_row(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7])) {
      ++records;
      first += static_cast<unsigned char>(c[3][0]);
    }
    benchmark::DoNotOptimize(first);
  }
  // The field count is computed, since read_row() throws on a row with too few or too many
  // columns.
  report(state, records, records * kColumns);
}

// The shared group name makes the reporter print ours against libcsv and fccp. MinTime is the same
// for all three, so their keys still match.
BENCHMARK(readOurs)->Name("CSVReadFile:ours")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(readLibcsv)->Name("CSVReadFile:libcsv")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(readFccp)->Name("CSVReadFile:fccp")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
