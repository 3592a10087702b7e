// orvvl-csv: checks and counts CSV files with VLCSVReader, streaming, so any
// file size runs in the memory of its longest record.
#include <Utility/VLCSVReader.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;
using Orvane::Vistrel::Utility::VLCSVRecordEnds;

constexpr int kOk = 0;
constexpr int kFaults = 1;
constexpr int kUsage = 2;

constexpr const char* kHelp =
    "usage: orvvl-csv check [--delimiter C] [--compat] FILE...\n"
    "       orvvl-csv count [--delimiter C] [--threads N] FILE\n"
    "       orvvl-csv --help\n"
    "\n"
    "Reads CSV files as UTF-8 (a leading byte-order mark is skipped; UTF-16 with\n"
    "a byte-order mark is recognised), one record at a time, in strict mode:\n"
    "fields are separated by the delimiter, may be quoted with '\"' (a doubled\n"
    "quote inside stands for one), and LF, CR LF and a lone CR each end a record.\n"
    "\n"
    "check   Exits 0 when every FILE is well-formed. Otherwise prints, for the\n"
    "        first fault of each faulty file, FILE:LINE:COLUMN: message (line and\n"
    "        column from 1, the column in characters) and exits 1. Faults: a\n"
    "        quote inside an unquoted field, text after a closing quote, a quoted\n"
    "        field not closed at the end, invalid UTF-8.\n"
    "count   Prints \"records N fields M\": the records of FILE and their fields\n"
    "        in all (an empty line is a record without fields). A faulty file is\n"
    "        reported as by check, with exit status 1. The file is read on\n"
    "        every core, or on N threads with --threads N (1: one sequential\n"
    "        reader); the output does not depend on it.\n"
    "\n"
    "--delimiter C   the field delimiter, one ASCII character other than '\"',\n"
    "                CR or LF (default ','); a literal TAB is accepted\n"
    "--compat        record ends as VLCSVParser::parse has them: LF and CR each\n"
    "                end a record, so CR LF is two records\n"
    "\n"
    "Exit status: 0 success, 1 a malformed file, 2 wrong usage, a file that\n"
    "cannot be read or output that cannot be written.\n";

int usage(const char* problem) {
  std::fprintf(stderr, "orvvl-csv: %s\n(orvvl-csv --help describes the usage)\n", problem);
  return kUsage;
}

struct Arguments {
  VLCSVReadOptions options;
  std::vector<std::string> files;
  bool threadsAllowed = false;  // --threads N, for count
  unsigned threads = 0;         // 0: every core
};

// Parses the options after the command; returns kOk or the exit status.
int parseArguments(int argc, char** argv, bool allowCompat, Arguments& arguments) {
  bool optionsDone = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsDone && argument == "--") {
      optionsDone = true;
    } else if (!optionsDone && argument == "--delimiter") {
      if (i + 1 == argc) {
        return usage("--delimiter needs a character");
      }
      const std::string_view value = argv[++i];
      const auto c = value.size() == 1 ? static_cast<unsigned char>(value[0]) : 0U;
      if (c == 0 || c >= 0x80 || c == '"' || c == '\r' || c == '\n') {
        return usage("--delimiter takes one ASCII character other than '\"', CR or LF");
      }
      arguments.options.dialect.delimiter = static_cast<char>(c);
    } else if (!optionsDone && arguments.threadsAllowed && argument == "--threads") {
      const std::string value = i + 1 < argc ? argv[++i] : "";
      const auto digits = value.find_first_not_of("0123456789") == std::string::npos;
      const unsigned long threads = !value.empty() && value.size() < 6 && digits ? std::stoul(value) : 0;
      if (threads == 0) {
        return usage("--threads takes a number of threads, at least 1");
      }
      arguments.threads = static_cast<unsigned>(threads);
    } else if (!optionsDone && allowCompat && argument == "--compat") {
      arguments.options.dialect.recordEnds = VLCSVRecordEnds::Compatible;
    } else if (!optionsDone && argument.size() > 1 && argument[0] == '-') {
      return usage(("unknown option " + std::string(argument)).c_str());
    } else {
      arguments.files.emplace_back(argument);
    }
  }
  return kOk;
}

struct Totals {
  std::uint64_t records = 0;
  std::uint64_t fields = 0;
};

// The records and fields of a file read on `threads` threads (0: every core).
void countInParallel(const std::string& file, const VLCSVReadOptions& options, unsigned threads, Totals& totals) {
  tbb::enumerable_thread_specific<std::uint64_t, tbb::cache_aligned_allocator<std::uint64_t>, tbb::ets_key_per_instance>
      fields(0);
  // More threads than the process may run on would only make oneTBB warn.
  const int cores = tbb::this_task_arena::max_concurrency();
  tbb::task_arena arena(threads == 0 || threads > static_cast<unsigned>(cores) ? cores : static_cast<int>(threads));
  totals.records = arena.execute([&] {
    return VLCSVReader::forEachRecordParallel(
        std::filesystem::path(file), options,
        [&](const VLCSVRecord& record, std::uint64_t) { fields.local() += record.size(); });
  });
  totals.fields = fields.combine([](std::uint64_t a, std::uint64_t b) { return a + b; });
}

// Reads one file to its end; returns the exit status for it. One thread
// reads with one sequential reader.
int readFile(const std::string& file, const VLCSVReadOptions& options, Totals& totals, unsigned threads = 1) {
  try {
    if (threads != 1) {
      countInParallel(file, options, threads, totals);
      return kOk;
    }
    VLCSVReader reader = VLCSVReader::openFile(std::filesystem::path(file), options);
    VLCSVRecord record;
    while (reader.next(record)) {
      ++totals.records;
      totals.fields += record.size();
    }
    return kOk;
  } catch (const VLCSVError& error) {
    std::printf("%s:%llu:%llu: %s\n", file.c_str(), static_cast<unsigned long long>(error.position().line),
                static_cast<unsigned long long>(error.position().column), VLCSVError::message(error.kind()));
    return kFaults;
  } catch (const std::filesystem::filesystem_error& error) {
    std::fprintf(stderr, "orvvl-csv: %s: cannot open: %s\n", file.c_str(), error.code().message().c_str());
    return kUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvvl-csv: %s: %s\n", file.c_str(), error.what());
    return kUsage;
  }
}

int check(int argc, char** argv) {
  Arguments arguments;
  if (const int status = parseArguments(argc, argv, true, arguments); status != kOk) {
    return status;
  }
  if (arguments.files.empty()) {
    return usage("check needs at least one FILE");
  }
  int result = kOk;
  for (const std::string& file : arguments.files) {
    Totals totals;
    const int status = readFile(file, arguments.options, totals);
    result = status > result ? status : result;
  }
  return result;
}

int count(int argc, char** argv) {
  Arguments arguments;
  arguments.threadsAllowed = true;
  if (const int status = parseArguments(argc, argv, false, arguments); status != kOk) {
    return status;
  }
  if (arguments.files.size() != 1) {
    return usage("count needs exactly one FILE");
  }
  Totals totals;
  const int status = readFile(arguments.files.front(), arguments.options, totals, arguments.threads);
  if (status == kOk) {
    std::printf("records %llu fields %llu\n", static_cast<unsigned long long>(totals.records),
                static_cast<unsigned long long>(totals.fields));
  }
  return status;
}

int run(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (command == "check") {
    return check(argc, argv);
  }
  if (command == "count") {
    return count(argc, argv);
  }
  return usage(command.empty() ? "no command" : ("unknown command " + std::string(command)).c_str());
}

}  // namespace

// The output is the result: when it cannot be written (a full disk, a closed
// pipe), success must not be reported.
int main(int argc, char** argv) {
  const int status = run(argc, argv);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fputs("orvvl-csv: writing the output failed\n", stderr);
    return kUsage;
  }
  return status;
}
