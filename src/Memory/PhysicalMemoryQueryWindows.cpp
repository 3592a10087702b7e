#if defined(_WIN32)

#include "Memory/detail/PhysicalMemoryQuery.h"

#include <Common/VLString.h>
#include <DevTools/VLLog.h>

#include <windows.h>

namespace Orvane::Vistrel::Utility::Memory::detail {

namespace {

// The length the system expects in the record's first field: its size in bytes.
constexpr DWORD kMemoryStatusLength = 64;
static_assert(sizeof(MEMORYSTATUSEX) == kMemoryStatusLength, "the system's memory status record");

// FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
constexpr DWORD kFormatFlags = 0x1300;
static_assert(kFormatFlags ==
                  (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS),
              "the flags of the system's error text");
// LANG_NEUTRAL with SUBLANG_DEFAULT: the user's default language.
constexpr DWORD kUserDefaultLanguage = 0x0400;
static_assert(kUserDefaultLanguage == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), "the user's default language");

// Sets both fields to 0 on every way out of the failure path, after the
// system's buffer is freed; also when logging throws.
struct ZeroOnExit {
  ZeroOnExit(const ZeroOnExit&) = delete;
  ZeroOnExit& operator=(const ZeroOnExit&) = delete;
  ~ZeroOnExit() {
    stats.availablePhysicalMemory = 0;
    stats.totalPhysicalMemory = 0;
  }
  VLMemoryStats& stats;
};

// Frees the system's text buffer on every way out, also when logging throws.
struct LocalBuffer {
  LocalBuffer() = default;
  LocalBuffer(const LocalBuffer&) = delete;
  LocalBuffer& operator=(const LocalBuffer&) = delete;
  ~LocalBuffer() { ::LocalFree(text); }
  wchar_t* text = nullptr;
};

}  // namespace

void queryMemoryStatus(MemoryStatusQuery query, VLMemoryStats& stats) {
  MEMORYSTATUSEX status{};
  status.dwLength = kMemoryStatusLength;
  if (query(&status) != FALSE) {
    stats.availablePhysicalMemory = status.ullAvailPhys;
    stats.totalPhysicalMemory = status.ullTotalPhys;
    return;
  }
  const DWORD error = ::GetLastError();
  // Destroyed in reverse: the buffer is freed, then the fields are zeroed.
  const ZeroOnExit zero{stats};
  LocalBuffer buffer;
  // With ALLOCATE_BUFFER the argument is the address of the pointer that
  // receives the system's buffer. The result is not looked at: without a text
  // the pointer stays null, which logs the empty text.
  ::FormatMessageW(kFormatFlags, nullptr, error, kUserDefaultLanguage, reinterpret_cast<LPWSTR>(&buffer.text), 0,
                   nullptr);
  Log::VLLog::getLogFile()->addMessage(Common::VLString(buffer.text), true);
}

void queryPhysicalMemory(VLMemoryStats& stats) { queryMemoryStatus(&::GlobalMemoryStatusEx, stats); }

}  // namespace Orvane::Vistrel::Utility::Memory::detail

#endif  // defined(_WIN32)
