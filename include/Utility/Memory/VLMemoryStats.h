// VLMemoryStats and getMemoryStats: a snapshot of the machine's physical
// memory.
#ifndef ORVVL_UTILITY_MEMORY_VLMEMORYSTATS_H
#define ORVVL_UTILITY_MEMORY_VLMEMORYSTATS_H

#include <Utility/UtilityExport.h>

#include <cstdint>

namespace Orvane::Vistrel::Utility::Memory {

// Physical memory figures in bytes, as getMemoryStats() fills them.
struct ORVVL_UTILITY_EXPORT VLMemoryStats {
  // Memory available for new work without swapping, at the moment of the
  // query. On Windows what GlobalMemoryStatusEx reports; on Linux the
  // kernel's MemAvailable estimate (free + buffers + page cache on kernels
  // that have none).
  std::uint64_t availablePhysicalMemory = 0;
  // The machine's total physical memory.
  std::uint64_t totalPhysicalMemory = 0;
};

// Overwrites both fields of `stats` with the operating system's current
// figures.
//
// Thread safety: keeps no state; may be called from any thread, but `stats`
// must not be used by another thread during the call.
// Failure: raises nothing for a failed query: both fields are set to 0 and the
// system's own text for the error is added to VLLog::getLogFile(), exactly as
// the system words it. Exhausted memory while logging raises std::bad_alloc,
// with both fields already 0.
ORVVL_UTILITY_EXPORT void getMemoryStats(VLMemoryStats& stats);

}  // namespace Orvane::Vistrel::Utility::Memory

#endif  // ORVVL_UTILITY_MEMORY_VLMEMORYSTATS_H
