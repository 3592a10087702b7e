// orvvl-csv: checks, counts and converts CSV files with VLCSVReader and
// VLCSVWriter, streaming, so any file size runs in the memory of its longest
// record, which --max-record-bytes bounds.
#include <Utility/VLCSVReader.h>
#include <Utility/VLCSVWriter.h>
#include <Utility/VLVersion.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

using Orvane::Vistrel::Utility::VLCSVEncoding;
using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVLineEnd;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVPosition;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;
using Orvane::Vistrel::Utility::VLCSVRecordEnds;
using Orvane::Vistrel::Utility::VLCSVWriteOptions;
using Orvane::Vistrel::Utility::VLCSVWriter;

// The numbers rank by severity as well as being exit statuses: check keeps the largest one it
// meets with std::max, so a file that cannot be read (2) outweighs a malformed one (1), and both
// outweigh success. A new status has to fit this order.
constexpr int kOk = 0;
constexpr int kFaults = 1;
constexpr int kTrouble = 2;  // wrong usage, an unreadable input, a failed write, no memory

// parseArguments and run implement what this text promises, so change them together. Of the
// defaults it names, parseArguments sets just the LF line end; the delimiter, the record limit and
// the encoding stay as VLCSVReadOptions and VLCSVWriteOptions construct them unless an option
// replaces them.
constexpr const char* kHelp =
    "usage: orvvl-csv check [READING OPTIONS] FILE...\n"
    "       orvvl-csv count [READING OPTIONS] [--threads N] FILE\n"
    "       orvvl-csv convert [READING OPTIONS] [--out-delimiter C] [--crlf] IN OUT\n"
    "       orvvl-csv --help | --version\n"
    "\n"
    "Reads CSV files one record at a time: fields are separated by the delimiter,\n"
    "may be quoted with '\"' (a doubled quote inside stands for one), and LF,\n"
    "CR LF and a lone CR each end a record. A FILE or IN of - is standard input.\n"
    "\n"
    "check    Exits 0 when every FILE is well-formed. Otherwise prints, for the\n"
    "         first fault of each faulty file, FILE:LINE:COLUMN: message (line and\n"
    "         column from 1, the column in characters) and exits 1. Faults: a\n"
    "         quote inside an unquoted field, text after a closing quote, a quoted\n"
    "         field not closed at the end, a record longer than the limit, invalid\n"
    "         text in the encoding.\n"
    "count    Prints \"records N fields M\": the records of FILE and their fields\n"
    "         in all (an empty line is a record without fields). A faulty file is\n"
    "         reported as by check, with exit status 1. A file is read on every\n"
    "         core, or on N threads with --threads N (1: one sequential reader);\n"
    "         the output does not depend on it.\n"
    "convert  Reads IN and writes its records to OUT (- is standard output) as\n"
    "         UTF-8, quoting only the fields that need it, each record ended by LF.\n"
    "         With --mode tolerant it repairs a messy file. At a fault OUT holds\n"
    "         the records before it and the exit status is 1.\n"
    "\n"
    "Reading options (every command):\n"
    "  --delimiter C         the field delimiter: one ASCII character other than\n"
    "                        '\"', CR or LF, or \\t or tab for TAB (default ',')\n"
    "  --compat              LF and CR each end a record, so CR LF is two, as\n"
    "                        VLCSVParser::parse reads text\n"
    "  --mode M              strict (default): stop at the first malformed quote;\n"
    "                        lenient: repair as VLCSVParser::parse does;\n"
    "                        tolerant: read as Python's csv module does, keeping\n"
    "                        all text. Repairs are counted and the first is shown.\n"
    "  --encoding E          utf-8, utf-16le, utf-16be, latin1 or windows-1252\n"
    "                        (default: UTF-16 after its byte-order mark, else\n"
    "                        UTF-8; a UTF-8 byte-order mark is skipped)\n"
    "  --max-record-bytes N  stop at a record longer than N bytes (a K, M or G\n"
    "                        suffix multiplies by 1024, 1024^2, 1024^3; 0 means\n"
    "                        no limit; default 64M); a record counts its text\n"
    "                        and 16 bytes per field; it bounds the memory used\n"
    "Options of convert:\n"
    "  --out-delimiter C     the delimiter written (default ',')\n"
    "  --crlf                end each record written with CR LF\n"
    "\n"
    "Diagnostics go to standard error, results to standard output.\n"
    "Exit status: 0 success, 1 a fault in the input, 2 wrong usage, a file that\n"
    "cannot be read, output that cannot be written or memory that ran out.\n";

// --- Output -----------------------------------------------------------------

// Writes UTF-8 text; a Windows console gets it as UTF-16, so that file names
// and fields in any script show as they are.
void writeText(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  // GetConsoleMode succeeds only for a console handle, so output redirected to a file or a pipe
  // falls through to fwrite below and keeps its UTF-8 bytes. Empty text goes that way too, because
  // MultiByteToWideChar rejects a length of 0, and so does text whose size does not fit the int
  // that call takes.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD consoleMode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &consoleMode) != 0 && !text.empty() &&
      text.size() < static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    const int length = static_cast<int>(text.size());
    // The first call, given no buffer, returns the number of UTF-16 units needed; the second one
    // fills the string sized from it.
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), static_cast<int>(wide.size()));
    // WriteConsoleW bypasses the stdio buffer, so text still held there must go out first or it
    // would appear after this text.
    std::fflush(stream);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  // The result is not looked at here: a failure leaves the error flag set on the stream, and
  // finish tests that flag for standard output before it reports success.
  std::fwrite(text.data(), 1, text.size(), stream);
}

void error(const std::string& text) { writeText(stderr, "orvvl-csv: " + text + "\n"); }

// Returns the status as well as printing, so that a caller can report and leave in one statement:
// return usage("...").
int usage(const std::string& problem) {
  error(problem + "\n(orvvl-csv --help describes the usage)");
  return kTrouble;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// --- Arguments ----------------------------------------------------------------

enum class Command { Check, Count, Convert };

// Filled by run (the command) and parseArguments (the rest), then passed as const to check, count
// or convert. run checks the number of files before it calls them, so count may use files.front()
// and convert files[0] and files[1] unchecked.
struct Arguments {
  Command command = Command::Check;
  VLCSVReadOptions options;
  VLCSVWriteOptions writeOptions;
  std::vector<std::string> files;  // UTF-8
  unsigned threads = 0;            // count --threads N; 0: every core
};

// A delimiter: one ASCII character other than the quote, CR or LF; "\t" and
// "tab" stand for TAB, since a literal TAB is awkward to type in a shell.
std::optional<char> parseDelimiter(std::string_view value) {
  if (value == "\\t" || value == "tab") {
    return '\t';
  }
  // A value that is not exactly one byte long becomes 0, which the next test rejects together with
  // a real NUL. The cast to unsigned char matters where char is signed: the byte 0xE9 would
  // otherwise be negative and pass the test for >= 0x80. A non-ASCII character in UTF-8 has
  // several bytes and already fails on its size.
  const auto c = value.size() == 1 ? static_cast<unsigned char>(value[0]) : 0U;
  if (c == 0 || c >= 0x80 || c == '"' || c == '\r' || c == '\n') {
    return std::nullopt;
  }
  return static_cast<char>(c);
}

// Changes ASCII letters only and ignores the locale, so option values such as UTF-8 or Strict
// match the same names on every system. Other bytes pass through unchanged.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

std::optional<VLCSVMode> parseMode(std::string_view value) {
  const std::string name = lowerCase(value);
  if (name == "strict") {
    return VLCSVMode::Strict;
  }
  if (name == "lenient") {
    return VLCSVMode::Lenient;
  }
  if (name == "tolerant") {
    return VLCSVMode::Tolerant;
  }
  return std::nullopt;
}

// Returns nullopt for an unknown name, which the caller turns into a usage error. That differs
// from leaving out the option: then options.encoding is not assigned at all and the reader picks
// the encoding itself.
std::optional<VLCSVEncoding> parseEncoding(std::string_view value) {
  const std::string name = lowerCase(value);
  if (name == "utf-8") {
    return VLCSVEncoding::Utf8;
  }
  if (name == "utf-16le") {
    return VLCSVEncoding::Utf16LittleEndian;
  }
  if (name == "utf-16be") {
    return VLCSVEncoding::Utf16BigEndian;
  }
  if (name == "latin1") {
    return VLCSVEncoding::Latin1;
  }
  if (name == "windows-1252") {
    return VLCSVEncoding::Windows1252;
  }
  return std::nullopt;
}

// Decimal digits with an optional K, M or G (binary multiples).
std::optional<std::size_t> parseByteCount(std::string_view value) {
  // A multiplier of 1 doubles as the mark for "no suffix", so the last character is removed only
  // when it was one. "64M" becomes the digits 64 and the multiplier 1048576, which gives 67108864.
  std::size_t multiplier = 1;
  if (!value.empty()) {
    switch (value.back()) {
      case 'k':
      case 'K':
        multiplier = std::size_t{1} << 10;
        break;
      case 'm':
      case 'M':
        multiplier = std::size_t{1} << 20;
        break;
      case 'g':
      case 'G':
        multiplier = std::size_t{1} << 30;
        break;
      default:
        break;
    }
    if (multiplier != 1) {
      value.remove_suffix(1);
    }
  }
  // Catches an empty value and also a lone suffix: "K" has no digits left once the suffix is
  // removed.
  if (value.empty()) {
    return std::nullopt;
  }
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently to a small limit.
    // number * 10 + digit fits exactly when number <= (kMax - digit) / 10. With a 64-bit size_t,
    // 1844674407370955161 may still be followed by 5, which gives the maximum itself, but not by
    // 6.
    if (number > (kMax - digit) / 10) {
      return std::nullopt;
    }
    number = number * 10 + digit;
  }
  // The same guard for the suffix. With a 32-bit size_t, kMax / 2^30 is 3, so 3G is accepted and
  // 4G is refused rather than wrapping to 0, which would mean no limit.
  if (number > kMax / multiplier) {
    return std::nullopt;
  }
  return number * multiplier;
}

// Parses the options and operands after the command, the same reading options
// for every command; returns kOk or the exit status. An option's value
// follows it or is joined to it by '=' (--mode=tolerant).
int parseArguments(const std::vector<std::string>& argv, Arguments& arguments) {
  // Set before the loop so that --crlf can replace it; without the option convert ends its records
  // with LF on every platform.
  arguments.writeOptions.lineEnd = VLCSVLineEnd::Lf;
  bool optionsDone = false;
  // Starts at 2 because argv[0] is the program and argv[1] the command that run has already
  // matched. Options and files may be mixed in any order, and a repeated option overwrites the
  // earlier value.
  for (std::size_t i = 2; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    // A lone "-" is a file operand (standard input or output), not an option. After "--" every
    // argument is an operand, which is how a file whose name begins with '-' can be given.
    if (optionsDone || argument == "-" || argument.size() < 2 || argument[0] != '-') {
      arguments.files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsDone = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> joined;
    // Splits at the first '=' only, so a value may contain one: "--delimiter==" gives the name
    // --delimiter and the value "=". Arguments with a single dash are not split.
    if (const std::size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      joined = argument.substr(equals + 1);
    }
    // Decides whether the next argument is consumed, so an option that takes a value must be
    // listed here as well as in the chain below. Those of a single command count only for that
    // command.
    const bool takesValue = name == "--delimiter" || name == "--mode" || name == "--encoding" ||
                            name == "--max-record-bytes" ||
                            (arguments.command == Command::Convert && name == "--out-delimiter") ||
                            (arguments.command == Command::Count && name == "--threads");
    if (!takesValue && joined) {
      return usage(name + " takes no value");
    }
    std::string value;
    if (takesValue) {
      // A joined value is used even when it is empty: "--mode=" does not take the next argument
      // but fails in parseMode. A separate value is taken whatever it looks like, and ++i keeps
      // the loop from reading it again as an option or a file.
      if (joined) {
        value = *joined;
      } else if (i + 1 < argv.size()) {
        value = argv[++i];
      } else {
        return usage(name + " needs a value");
      }
    }
    if (name == "--delimiter" || name == "--out-delimiter") {
      const std::optional<char> delimiter = parseDelimiter(value);
      if (!delimiter) {
        return usage(name + " takes one ASCII character other than '\"', CR or LF, or \\t or tab");
      }
      (name == "--delimiter" ? arguments.options.dialect.delimiter : arguments.writeOptions.dialect.delimiter) =
          *delimiter;
    } else if (name == "--compat") {
      arguments.options.dialect.recordEnds = VLCSVRecordEnds::Compatible;
    } else if (name == "--mode") {
      const std::optional<VLCSVMode> mode = parseMode(value);
      if (!mode) {
        return usage("--mode takes strict, lenient or tolerant, not " + value);
      }
      arguments.options.mode = *mode;
    } else if (name == "--encoding") {
      const std::optional<VLCSVEncoding> encoding = parseEncoding(value);
      if (!encoding) {
        return usage("--encoding takes utf-8, utf-16le, utf-16be, latin1 or windows-1252, not " + value);
      }
      arguments.options.encoding = encoding;
    } else if (name == "--max-record-bytes") {
      const std::optional<std::size_t> limit = parseByteCount(value);
      if (!limit) {
        return usage("--max-record-bytes takes a number of bytes (such as 1048576 or 1M), not " + value);
      }
      arguments.options.maxRecordBytes = *limit;
    } else if (arguments.command == Command::Count && name == "--threads") {
      // At most five digits are accepted, so std::stoul gets at most 99999 and cannot throw.
      // Anything else becomes 0 and shares the error of a literal 0; the internal 0 for "every
      // core" can thus be had only by leaving the option out.
      const bool digits =
          !value.empty() && value.size() < 6 && value.find_first_not_of("0123456789") == std::string::npos;
      const unsigned long threads = digits ? std::stoul(value) : 0;
      if (threads == 0) {
        return usage("--threads takes a number of threads, at least 1, not " + value);
      }
      arguments.threads = static_cast<unsigned>(threads);
    } else if (arguments.command == Command::Convert && name == "--crlf") {
      arguments.writeOptions.lineEnd = VLCSVLineEnd::CrLf;
    } else {
      return usage("unknown option " + name);
    }
  }
  return kOk;
}

// --- Input --------------------------------------------------------------------

// The file name as the system takes it: UTF-8 on Windows, bytes elsewhere.
std::filesystem::path toPath(const std::string& name) {
#ifdef _WIN32
  // The names are UTF-8 because wmain converted them; the path constructor for narrow strings
  // would read them in the ANSI code page instead.
  return std::filesystem::u8path(name);
#else
  return std::filesystem::path(name);
#endif
}

// A stream buffer over a C stream that counts the bytes it hands out, so that
// a failure can say how far the reading got, and keeps the error of a failed
// read, which a stream would only show as its end. Reads go straight into the
// reader's buffer.
class InputBuffer final : public std::streambuf {
 public:
  // With `owned` true the destructor closes the file. openInput passes false for stdin, which this
  // class did not open and must leave open.
  InputBuffer(std::FILE* file, bool owned) : m_file(file), m_owned(owned) {}
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() override {
    if (m_owned) {
      std::fclose(m_file);
    }
  }

  // Counts what fread delivered, including bytes that still wait in m_small, so it may run ahead
  // of what the reader has consumed by up to the size of that buffer.
  [[nodiscard]] std::uint64_t bytesRead() const noexcept { return m_bytesRead; }
  // The errno of a failed read; 0 while none failed.
  [[nodiscard]] int readError() const noexcept { return m_readError; }

 protected:
  // Serves reads of single characters through the small buffer; bulk reads go to xsgetn. An end of
  // file and a failed read both return eof here, and only readError tells them apart.
  int_type underflow() override {
    const std::size_t got = readSome(m_small, sizeof m_small);
    if (got == 0) {
      return traits_type::eof();
    }
    setg(m_small, m_small, m_small + got);
    // to_int_type maps the byte 0xFF to 255; returning the plain char could give -1 where char is
    // signed, which equals eof and would end the input early.
    return traits_type::to_int_type(m_small[0]);
  }

  std::streamsize xsgetn(char* to, std::streamsize count) override {
    std::streamsize done = 0;
    // Bytes that underflow fetched and nobody has taken yet come first in the input, so they are
    // handed over before the file is read further. At most 512 can be held, so the cast for gbump
    // cannot overflow.
    if (const std::streamsize held = egptr() - gptr(); held > 0) {
      done = held < count ? held : count;
      std::memcpy(to, gptr(), static_cast<std::size_t>(done));
      gbump(static_cast<int>(done));
    }
    // Continues until `count` bytes are there or a read delivers nothing, so a result below
    // `count` means the end of the input or a failure.
    while (done < count) {
      const std::size_t got = readSome(to + done, static_cast<std::size_t>(count - done));
      if (got == 0) {
        break;
      }
      done += static_cast<std::streamsize>(got);
    }
    return done;
  }

 private:
  std::size_t readSome(char* to, std::size_t size) {
    // A failure is final: later calls deliver nothing, so no data from beyond the gap can follow
    // and the first error is the one kept.
    if (m_readError != 0) {
      return 0;
    }
    // fread need not set errno when it fails. Clearing it first keeps a stale value from an
    // earlier call out of the message, and EIO stands in if it is still 0. Bytes that arrived
    // before the failure are still counted and returned.
    errno = 0;
    const std::size_t got = std::fread(to, 1, size, m_file);
    if (got < size && std::ferror(m_file) != 0) {
      m_readError = errno != 0 ? errno : EIO;
    }
    m_bytesRead += got;
    return got;
  }

  std::FILE* m_file;
  bool m_owned;
  std::uint64_t m_bytesRead = 0;
  int m_readError = 0;
  char m_small[512];
};

// Lowers the first letter because the text follows a colon in the diagnostics: "Permission denied"
// becomes "permission denied".
std::string reason(int errorNumber) {
  std::string text = std::strerror(errorNumber);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// An input opened for reading.
struct Input {
  // For a named file this is also the operand itself, which count and countInParallel turn into a
  // path again; decorating it for display would break them.
  std::string name;  // as diagnostics show it
  std::unique_ptr<InputBuffer> buffer;
};

// Reports its own failures and returns kOk or kTrouble; `input.buffer` is set only with kOk, and
// readInput relies on it being there.
int openInput(const std::string& file, Input& input) {
  if (file == "-") {
    input.name = "<stdin>";
#ifdef _WIN32
    // In text mode the C runtime would turn CR LF into LF and stop at a Ctrl-Z byte, which would
    // change record ends, byte counts and UTF-16 text.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    input.buffer = std::make_unique<InputBuffer>(stdin, false);
    return kOk;
  }
  input.name = file;
  const std::filesystem::path path = toPath(file);
  std::error_code code;
  // On POSIX systems fopen can open a directory for reading and only the first read fails, so the
  // directory is caught here with a clear message. With an error code the query does not throw; if
  // it fails it returns false and fopen below gives the reason.
  if (std::filesystem::is_directory(path, code)) {
    error(file + ": is a directory, not a file");
    return kTrouble;
  }
#ifdef _WIN32
  std::FILE* handle = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* handle = std::fopen(path.c_str(), "rb");
#endif
  if (handle == nullptr) {
    // Saved at once, because building and printing a message can change errno.
    const int errorNumber = errno;
    if (errorNumber == ENOENT) {
      error(file + ": no such file");
    } else if (errorNumber == EACCES || errorNumber == EPERM) {
      error(file + ": cannot be read: permission denied");
    } else {
      error(file + ": cannot be opened: " + reason(errorNumber));
    }
    return kTrouble;
  }
  input.buffer = std::make_unique<InputBuffer>(handle, true);
  return kOk;
}

// --- Reading --------------------------------------------------------------------

std::string place(const std::string& name, const VLCSVPosition& position) {
  return name + ":" + decimal(position.line) + ":" + decimal(position.column) + ": ";
}

// Accumulated by readInput while it runs, so after a failure it holds the records read up to then.
// count prints it only when the status is kOk.
struct Totals {
  std::uint64_t records = 0;
  std::uint64_t fields = 0;
  std::uint64_t lastLine = 0;  // where the last record read begins
};

// Hands each record to `each`; returns the exit status. Every failure is said
// here, in words and with the place the reading reached.
template <class Each>
int readInput(Input& input, const VLCSVReadOptions& options, Totals& totals, Each&& each) {
  const auto readFailure = [&] {
    error(input.name + ": reading failed after " + decimal(input.buffer->bytesRead()) +
          " bytes: " + reason(input.buffer->readError()));
    return kTrouble;
  };
  try {
    std::istream stream(input.buffer.get());
    VLCSVReader reader = VLCSVReader::fromStream(stream, options);
    VLCSVRecord record;
    while (reader.next(record)) {
      ++totals.records;
      totals.fields += record.size();
      totals.lastLine = record.line();
      each(record);
    }
    // The stream shows a failed read as the end of the input, so next may return false as if the
    // file were complete. Without this test a truncated read would be reported as success.
    if (input.buffer->readError() != 0) {
      return readFailure();
    }
    // Repairs do not change the exit status: the report goes to standard error and the result is
    // still kOk. Example: "data.csv:3:7: 2 repairs, the first here: ...".
    if (reader.repairs() != 0) {
      const std::optional<VLCSVError::Kind> kind = reader.firstRepairKind();
      writeText(stderr, place(input.name, reader.firstRepair()) + decimal(reader.repairs()) +
                            (reader.repairs() == 1 ? " repair, here" : " repairs, the first here") +
                            (kind ? std::string(": ") + VLCSVError::message(*kind) : std::string()) + "\n");
    }
    return kOk;
  } catch (const VLCSVError& fault) {
    // A read that broke off can leave a quoted field open, which the reader sees as a fault in the
    // file. The read error is the real cause, so it comes first and gives status 2 instead of 1.
    if (input.buffer->readError() != 0) {
      return readFailure();
    }
    writeText(stderr, place(input.name, fault.position()) + fault.description() + "\n");
    // Left empty on purpose: control continues after the try block, where the reader, its buffers
    // and the record are already destroyed, so their memory is free again when the message is
    // built.
    return kFaults;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const std::ios_base::failure&) {
    if (input.buffer->readError() != 0) {
      return readFailure();
    }
    error(input.name + ": reading failed after " + decimal(input.buffer->bytesRead()) + " bytes");
    return kTrouble;
  }
  // Out of memory: no record is larger than the limit, so the memory runs
  // out below it (or there is none). Say where, and what bounds it.
  error(input.name + ": out of memory after reading " + decimal(input.buffer->bytesRead()) + " bytes of the input, " +
        (totals.records == 0 ? std::string("in the first record")
                             : "in the record after the one on line " + decimal(totals.lastLine)) +
        "; --max-record-bytes sets the largest record read (now " +
        (options.maxRecordBytes == 0 ? std::string("no limit") : decimal(options.maxRecordBytes) + " bytes") + ")");
  return kTrouble;
}

int check(const Arguments& arguments) {
  int result = kOk;
  bool standardInput = false;
  for (const std::string& file : arguments.files) {
    // std::exchange returns the old flag and sets it, so the first "-" is read and each later one
    // is a usage error. The loop goes on either way, since one bad operand must not hide the
    // faults of the other files.
    if (file == "-" && std::exchange(standardInput, true)) {
      result = std::max(result, usage("standard input (-) can be read once"));
      continue;
    }
    Input input;
    int status = openInput(file, input);
    if (status == kOk) {
      Totals totals;
      status = readInput(input, arguments.options, totals, [](const VLCSVRecord&) {});
    }
    result = std::max(result, status);
  }
  return result;
}

// Counts a regular file on `threads` threads (0: every core); returns the exit
// status. Faults are said as the sequential reader says them.
int countInParallel(const Input& input, const VLCSVReadOptions& options, unsigned threads, Totals& totals) {
  try {
    // One counter per thread, started at 0, spares the callback a shared atomic for every record.
    // The cache-aligned allocator keeps the counters of different threads off the same cache line.
    tbb::enumerable_thread_specific<std::uint64_t, tbb::cache_aligned_allocator<std::uint64_t>,
                                    tbb::ets_key_per_instance>
        fields(0);
    // More threads than the process may run on would only make oneTBB warn.
    const int cores = tbb::this_task_arena::max_concurrency();
    // On a machine with 4 cores, 0 and 8 both give an arena of 4 and 2 gives 2. Comparing as
    // unsigned before the cast keeps the value within int.
    tbb::task_arena arena(threads == 0 || threads > static_cast<unsigned>(cores) ? cores : static_cast<int>(threads));
    // The call returns the number of records; the callback only adds up fields, each thread in its
    // own counter. execute runs the work inside the arena, which is what applies the limit on
    // threads.
    totals.records = arena.execute([&] {
      return VLCSVReader::forEachRecordParallel(
          toPath(input.name), options,
          [&](const VLCSVRecord& record, std::uint64_t) { fields.local() += record.size(); });
    });
    // Summed after execute has returned, when no callback adds to the counters any more.
    totals.fields = fields.combine([](std::uint64_t a, std::uint64_t b) { return a + b; });
    return kOk;
  } catch (const VLCSVError& fault) {
    writeText(stderr, place(input.name, fault.position()) + fault.description() + "\n");
    return kFaults;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  error(input.name +
        ": out of memory while reading it on several threads; --max-record-bytes sets the largest "
        "record read (now " +
        (options.maxRecordBytes == 0 ? std::string("no limit") : decimal(options.maxRecordBytes) + " bytes") +
        "), --threads 1 reads it with the least memory");
  return kTrouble;
}

int count(const Arguments& arguments) {
  Input input;
  // Opened even when the parallel path will open the file by name itself, so that a missing file,
  // a directory or a denied permission is reported in the same words on both paths.
  if (const int status = openInput(arguments.files.front(), input); status != kOk) {
    return status;
  }
  Totals totals;
  // Standard input, pipes and the repair report of lenient and tolerant reading
  // take the sequential reader.
  std::error_code code;
  // The status query does not throw; if it fails it returns false and the sequential reader takes
  // the file. `code` is not looked at because the file was just opened.
  const bool parallel = arguments.threads != 1 && arguments.files.front() != "-" &&
                        arguments.options.mode == VLCSVMode::Strict &&
                        std::filesystem::is_regular_file(toPath(input.name), code);
  const int status = parallel ? countInParallel(input, arguments.options, arguments.threads, totals)
                              : readInput(input, arguments.options, totals, [](const VLCSVRecord&) {});
  if (status == kOk) {
    writeText(stdout, "records " + decimal(totals.records) + " fields " + decimal(totals.fields) + "\n");
  }
  return status;
}

// A record that could not be written, which readInput must not take for a
// failed read.
struct WriteFailure {};

// Set when a failed write has been reported, so that it is not reported twice.
bool g_writeFailureSaid = false;

int convert(const Arguments& arguments) {
  const std::string& in = arguments.files[0];
  const std::string& out = arguments.files[1];
  if (in != "-" && out != "-") {
    std::error_code code;
    // Compares the files, not the spelling of their names, so links and different relative paths
    // to one file are found. If OUT does not exist yet, the call sets `code` and returns false,
    // and the conversion goes on.
    if (std::filesystem::equivalent(toPath(in), toPath(out), code)) {
      return usage("convert writes OUT while it reads IN: they must be different files");
    }
  }
#ifndef _WIN32
  // Standard input redirected from OUT ("convert - f.csv < f.csv"): opening
  // OUT would empty the input before it is read.
  if (in == "-" && out != "-") {
    struct stat input {};
    struct stat output {};
    // The same device and inode mean the same file. Only regular files count: with a terminal or
    // another device on both sides nothing would be emptied.
    if (fstat(fileno(stdin), &input) == 0 && stat(toPath(out).c_str(), &output) == 0 && S_ISREG(input.st_mode) &&
        input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
      return usage("convert writes OUT while it reads IN: they must be different files");
    }
  }
#endif
  Input input;
  // Opened before the writer, so that an IN that cannot be opened leaves an existing OUT
  // untouched.
  if (const int status = openInput(in, input); status != kOk) {
    return status;
  }
  const std::string outName = out == "-" ? "<stdout>" : out;
  // Optional because it is constructed inside the try block that reports a failed opening, yet
  // must live on through the conversion below.
  std::optional<VLCSVWriter> writer;
  try {
    if (out == "-") {
      writer.emplace(VLCSVWriter::toStream(std::cout, arguments.writeOptions));
    } else {
      writer.emplace(VLCSVWriter::openFile(toPath(out), arguments.writeOptions));
    }
  } catch (const std::filesystem::filesystem_error& failure) {
    error(out + ": cannot be written: " + reason(failure.code().value()));
    return kTrouble;
  }
  try {
    // Kept outside the callback so that its capacity is reused for each record. The views point
    // into the record's text and are valid only until the next record is read, hence the clear
    // before each use.
    std::vector<std::string_view> fields;
    Totals totals;
    const int status = readInput(input, arguments.options, totals, [&](const VLCSVRecord& record) {
      fields.clear();
      for (std::size_t index = 0; index < record.size(); ++index) {
        fields.push_back(record.field(index));
      }
      try {
        writer->writeRecord(fields);
      } catch (const std::ios_base::failure&) {
        throw WriteFailure{};
      }
    });
    // Runs after a fault in the input too, so that the records before it reach OUT. If the flush
    // itself throws, the handler below replaces the status with kTrouble.
    writer->flush();
    return status;
  } catch (const std::ios_base::failure&) {
  } catch (const WriteFailure&) {
  }
  error(outName + ": writing failed");
  g_writeFailureSaid = true;
  return kTrouble;
}

int run(const std::vector<std::string>& argv) {
  const std::string_view command = argv.size() > 1 ? std::string_view(argv[1]) : std::string_view();
  // --help anywhere before "--", so that "orvvl-csv convert --help" helps.
  for (std::size_t i = 1; i < argv.size() && argv[i] != "--"; ++i) {
    // Tested before anything else is parsed, so help works with an unknown command or with options
    // that are wrong. The bare word "help" counts only in the place of the command, since later it
    // may be a file name.
    if (argv[i] == "--help" || argv[i] == "-h" || (i == 1 && argv[i] == "help")) {
      writeText(stdout, kHelp);
      return kOk;
    }
  }
  if (command == "--version") {
    writeText(stdout, std::string("orvvl-csv ") + ORVVL_UTILITY_VERSION_STRING + " (OrvVlUtility " +
                          Orvane::Vistrel::Utility::versionString() + ")\n");
    return kOk;
  }
  Arguments arguments;
  if (command == "check") {
    arguments.command = Command::Check;
  } else if (command == "count") {
    arguments.command = Command::Count;
  } else if (command == "convert") {
    arguments.command = Command::Convert;
  } else {
    return usage(command.empty() ? "no command" : "unknown command " + std::string(command));
  }
  if (const int status = parseArguments(argv, arguments); status != kOk) {
    return status;
  }
  switch (arguments.command) {
    case Command::Check:
      if (arguments.files.empty()) {
        return usage("check needs at least one FILE");
      }
      return check(arguments);
    case Command::Count:
      if (arguments.files.size() != 1) {
        return usage("count needs exactly one FILE");
      }
      return count(arguments);
    case Command::Convert:
      if (arguments.files.size() != 2) {
        return usage("convert needs IN and OUT");
      }
      return convert(arguments);
  }
  // Each command returns from the switch above; this line gives the function a value on the
  // remaining path.
  return kTrouble;
}

// The output is the result: when it cannot be written (a full disk, a closed
// pipe), success must not be reported. Memory that runs out outside the
// reading (the arguments, the output) is said in words too.
int finish(const std::vector<std::string>& argv) {
  int status = kTrouble;
  try {
    status = run(argv);
  } catch (const std::bad_alloc&) {
    // Uses fputs with a literal because error() builds strings, which could run out of memory
    // again.
    std::fputs("orvvl-csv: out of memory\n", stderr);
    return kTrouble;
  } catch (const std::exception& failure) {
    error(failure.what());
    return kTrouble;
  }
  // A short result such as "records 3 fields 9" may sit in the stdio buffer until this flush, so a
  // full disk can show up only here. ferror adds failures of earlier writes. Either one overrides
  // the status from run, even kOk.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    if (!g_writeFailureSaid) {
      std::fputs("orvvl-csv: writing the output failed\n", stderr);
    }
    return kTrouble;
  }
  return status;
}

}  // namespace

#ifdef _WIN32
// The arguments as UTF-16, converted to UTF-8: the narrow arguments are in the
// ANSI code page, which cannot name every file.
int wmain(int argc, wchar_t** argv) {
  // Standard output carries the bytes written, LF not turned into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    // A length of -1 means the text ends at its NUL, which the returned size includes: "a.csv"
    // gives 6, and the resize below leaves 5. If the conversion fails the size is 0; the string
    // then gets one character, so that the resize yields an empty argument instead of wrapping
    // below 0.
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1U, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, argument.data(), size, nullptr, nullptr);
    argument.resize(argument.size() - 1);  // the terminating NUL
    arguments.push_back(std::move(argument));
  }
  return finish(arguments);
}
#else
int main(int argc, char** argv) { return finish(std::vector<std::string>(argv, argv + argc)); }
#endif
