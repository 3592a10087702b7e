#if defined(__linux__)

#include "Memory/detail/PhysicalMemoryQuery.h"

#include <Common/VLString.h>
#include <DevTools/VLLog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace Orvane::Vistrel::Utility::Memory::detail {

namespace {

// The figures we need are the first lines of /proc/meminfo (about 1.5 KiB in
// all); a longer table is read up to this size and its cut-off line ignored.
constexpr std::size_t kMeminfoBufferSize = 4096;

void reportFailure(int errorCode, VLMemoryStats& stats) {
  // Zero first, so that the fields are right even if logging runs out of memory.
  stats.availablePhysicalMemory = 0;
  stats.totalPhysicalMemory = 0;
  const std::string text = std::system_category().message(errorCode);
  Log::VLLog::getLogFile()->addMessage(Common::VLString(text.c_str()), true);
}

// Parses the part after the colon of a line such as "MemTotal:   16318076 kB"
// into bytes; false for anything else or a value that does not fit.
bool parseKilobytes(std::string_view text, std::uint64_t& bytes) {
  const std::size_t digits = text.find_first_not_of(' ');
  if (digits == std::string_view::npos) {
    return false;
  }
  std::uint64_t kilobytes = 0;
  const char* const last = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data() + digits, last, kilobytes);
  if (error != std::errc() || kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) {
    return false;
  }
  std::string_view unit(next, static_cast<std::size_t>(last - next));
  const std::size_t unitStart = unit.find_first_not_of(' ');
  unit = unitStart == std::string_view::npos ? std::string_view() : unit.substr(unitStart);
  if (unit != "kB") {
    return false;
  }
  bytes = kilobytes * 1024;
  return true;
}

struct MeminfoFigures {
  // Each in bytes; `has` tells which of them were found and well formed.
  enum Field { Total, Available, Free, Buffers, Cached, FieldCount };
  std::uint64_t value[FieldCount] = {};
  bool has[FieldCount] = {};
};

void parseMeminfo(std::string_view table, bool complete, MeminfoFigures& figures) {
  static constexpr std::string_view kKeys[MeminfoFigures::FieldCount] = {"MemTotal", "MemAvailable", "MemFree",
                                                                         "Buffers", "Cached"};
  while (!table.empty()) {
    const std::size_t lineEnd = table.find('\n');
    if (lineEnd == std::string_view::npos && !complete) {
      return;  // cut off by the full buffer
    }
    const std::string_view line = table.substr(0, lineEnd);
    table = lineEnd == std::string_view::npos ? std::string_view() : table.substr(lineEnd + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view key = line.substr(0, colon);
    for (int field = 0; field < MeminfoFigures::FieldCount; ++field) {
      if (key == kKeys[field] && !figures.has[field]) {
        figures.has[field] = parseKilobytes(line.substr(colon + 1), figures.value[field]);
      }
    }
  }
}

}  // namespace

void queryMeminfo(const char* path, VLMemoryStats& stats) {
  char buffer[kMeminfoBufferSize];
  std::size_t length = 0;
  bool complete = false;
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    reportFailure(errno, stats);
    return;
  }
  int readError = 0;
  while (length < sizeof buffer) {
    const ssize_t count = ::read(file, buffer + length, sizeof buffer - length);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      readError = errno;
      break;
    }
    if (count == 0) {
      complete = true;
      break;
    }
    length += static_cast<std::size_t>(count);
  }
  ::close(file);
  if (readError != 0) {
    reportFailure(readError, stats);
    return;
  }

  MeminfoFigures figures;
  parseMeminfo(std::string_view(buffer, length), complete, figures);
  using F = MeminfoFigures;
  std::uint64_t available = 0;
  if (figures.has[F::Available]) {
    available = figures.value[F::Available];
  } else if (figures.has[F::Free] && figures.has[F::Buffers] && figures.has[F::Cached]) {
    // Kernels before 3.14 have no MemAvailable.
    available = figures.value[F::Free] + figures.value[F::Buffers] + figures.value[F::Cached];
  } else {
    reportFailure(ENODATA, stats);
    return;
  }
  if (!figures.has[F::Total]) {
    reportFailure(ENODATA, stats);
    return;
  }
  stats.availablePhysicalMemory = available;
  stats.totalPhysicalMemory = figures.value[F::Total];
}

void queryPhysicalMemory(VLMemoryStats& stats) { queryMeminfo("/proc/meminfo", stats); }

}  // namespace Orvane::Vistrel::Utility::Memory::detail

#endif  // defined(__linux__)
