// Peak memory of reading a large CSV file whose third line opens a quote that
// is never closed (no later line has one), beside the same file without it: each reading runs in a
// child process whose maximum resident set size the parent takes from
// wait4(). Read with VLCSVReader in strict and tolerant mode at the default
// record limit and, when its path is given, with `orvvl-csv check`. The files
// (1 GiB by default; ORVVL_CSV_MEMORY_BYTES sets the size) are written to the
// temporary directory and deleted at the end.
//
//   bench_csv_reader_memory [path/to/orvvl-csv]
#include <Utility/VLCSVReader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;

void writeFile(const std::filesystem::path& path, std::uint64_t bytes, bool strayQuote) {
  std::ofstream out(path, std::ios::binary);
  out << "id,name,city,amount\n1,Müller,Köln,12.5\n";
  out << (strayQuote ? "2,\"Schröder,München,7\n" : "2,Schröder,München,7\n");
  std::mt19937 random(28);
  std::string line;
  std::uint64_t written = 0;
  for (std::uint64_t id = 3; written < bytes; ++id) {
    line = std::to_string(id) + ",Weiß Anna,Zürich," + std::to_string(random() % 100000) + "\n";
    out << line;
    written += line.size();
  }
}

#if defined(__linux__)
// Runs `work` in a child; its peak resident set in MiB, or -1.
template <typename Work>
double peakMiB(Work work, int& status) {
  const pid_t child = fork();
  if (child == 0) {
    const int code = work();
    std::fflush(stdout);
    _exit(code);
  }
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

int readWithReader(const std::filesystem::path& path, VLCSVMode mode) {
  VLCSVReadOptions options;
  options.mode = mode;
  std::uint64_t records = 0;
  try {
    VLCSVReader reader = VLCSVReader::openFile(path, options);
    VLCSVRecord record;
    while (reader.next(record)) {
      ++records;
    }
  } catch (const VLCSVError& error) {
    std::printf("    stopped after %llu records: %s\n", static_cast<unsigned long long>(records), error.what());
    return 2;
  }
  std::printf("    read %llu records\n", static_cast<unsigned long long>(records));
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__linux__)
  std::uint64_t bytes = std::uint64_t{1} << 30;
  if (const char* size = std::getenv("ORVVL_CSV_MEMORY_BYTES")) {  // NOLINT(concurrency-mt-unsafe)
    bytes = std::strtoull(size, nullptr, 10);
  }
  const std::string tool = argc > 1 ? argv[1] : "";
  const auto dir = std::filesystem::temp_directory_path() / ("orvvl-csv-memory-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("peak resident memory, files of %.0f MiB, default record limit of %zu MiB\n",
              static_cast<double>(bytes) / 1048576.0, VLCSVReadOptions{}.maxRecordBytes >> 20);
  for (const bool stray : {false, true}) {
    const auto path = dir / (stray ? "stray-quote.csv" : "good.csv");
    writeFile(path, bytes, stray);
    const char* const what = stray ? "stray quote on line 3" : "good file";
    for (const VLCSVMode mode : {VLCSVMode::Strict, VLCSVMode::Tolerant}) {
      std::printf("  VLCSVReader %s, %s:\n", mode == VLCSVMode::Strict ? "strict" : "tolerant", what);
      std::fflush(stdout);
      int status = 0;
      const double peak = peakMiB([&] { return readWithReader(path, mode); }, status);
      std::printf("    peak %.1f MiB\n", peak);
    }
    if (!tool.empty()) {
      std::printf("  orvvl-csv check, %s:\n", what);
      std::fflush(stdout);
      int status = 0;
      const double peak = peakMiB(
          [&] {
            execl(tool.c_str(), tool.c_str(), "check", path.c_str(), static_cast<char*>(nullptr));
            return 127;
          },
          status);
      std::printf("    exit %d, peak %.1f MiB\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, peak);
    }
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
  return 0;
#else
  (void)argc;
  (void)argv;
  std::printf("bench_csv_reader_memory measures through wait4() and runs on Linux only\n");
  return 0;
#endif
}
