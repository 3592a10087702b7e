/*
 * Queries the machine's physical memory and prints the total and the available part, scaled for
 * reading and in plain bytes, or a short notice when the query fails.
 */
#include "Tour.h"

#include <Utility/Memory/VLMemoryStats.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tour {

namespace Memory = Orvane::Vistrel::Utility::Memory;

namespace {

// "23.5 GiB", "512 MiB", "12 B": the largest binary unit that leaves at least 1.
std::string humanBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The second condition stops at the last unit: a larger value stays in PiB instead of indexing
  // past the array.
  while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // Bytes are whole and print without a decimal; 1536 is divided once and prints as 1.5 KiB.
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace

void memory() {
  printSection("Memory");
  Memory::VLMemoryStats stats;
  Memory::getMemoryStats(stats);
  // Returning here also keeps the division below from having a zero divisor.
  if (stats.totalPhysicalMemory == 0) {
    std::printf("the memory query failed; the log has the system's reason\n");
    return;
  }
  const double share =
      100.0 * static_cast<double>(stats.availablePhysicalMemory) / static_cast<double>(stats.totalPhysicalMemory);
  std::printf("physical memory: %s in all, %s available (%.0f %%)\n", humanBytes(stats.totalPhysicalMemory).c_str(),
              humanBytes(stats.availablePhysicalMemory).c_str(), share);
  std::printf("  in bytes: %llu, %llu\n", static_cast<unsigned long long>(stats.totalPhysicalMemory),
              static_cast<unsigned long long>(stats.availablePhysicalMemory));
}

}  // namespace tour
