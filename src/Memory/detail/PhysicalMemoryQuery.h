// The platform's memory query behind getMemoryStats(). Each platform defines
// queryPhysicalMemory() in a source of its own (PhysicalMemoryQuery<Os>.cpp);
// nothing else in the library talks to the operating system about memory.
#ifndef ORVVL_UTILITY_SRC_MEMORY_DETAIL_PHYSICALMEMORYQUERY_H
#define ORVVL_UTILITY_SRC_MEMORY_DETAIL_PHYSICALMEMORYQUERY_H

#include <Utility/Memory/VLMemoryStats.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace Orvane::Vistrel::Utility::Memory::detail {

// Fills both fields from the system, in bytes. On failure sets both to 0 and
// logs the system's text for the error through VLLog, with nothing added.
void queryPhysicalMemory(VLMemoryStats& stats);

#if defined(__linux__)
// The Linux form of queryPhysicalMemory(), reading the meminfo table at
// `path` ("/proc/meminfo" for the running system) in one pass. Uses MemTotal
// and MemAvailable, or MemFree + Buffers + Cached where MemAvailable is
// missing; values are in kB. A file that cannot be opened or read logs the
// system's text for errno; a table without usable figures logs the text for
// ENODATA.
void queryMeminfo(const char* path, VLMemoryStats& stats);
#endif

#if defined(_WIN32)
// The system's memory status query: GlobalMemoryStatusEx, or a stand-in that
// fails in a test.
using MemoryStatusQuery = BOOL(WINAPI*)(LPMEMORYSTATUSEX);

// The Windows form of queryPhysicalMemory() with the query passed in: sets the
// record's length to 64 and calls `query`. On failure logs the text that
// FormatMessageW gives for GetLastError() unchanged, frees it with LocalFree
// and sets both fields to 0.
void queryMemoryStatus(MemoryStatusQuery query, VLMemoryStats& stats);
#endif

}  // namespace Orvane::Vistrel::Utility::Memory::detail

#endif  // ORVVL_UTILITY_SRC_MEMORY_DETAIL_PHYSICALMEMORYQUERY_H
