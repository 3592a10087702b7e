#include "Tour.h"

#include <Utility/Memory/VLMemoryStats.h>

#include <cstdint>

namespace tour {

namespace Memory = Orvane::Vistrel::Utility::Memory;

namespace {
double gibibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }
}  // namespace

void memory() {
  printSection("Memory");
  Memory::VLMemoryStats stats;
  Memory::getMemoryStats(stats);
  const double share = stats.totalPhysicalMemory == 0 ? 0.0
                                                      : 100.0 * static_cast<double>(stats.availablePhysicalMemory) /
                                                            static_cast<double>(stats.totalPhysicalMemory);
  std::printf("total physical memory    : %llu bytes (%.2f GiB)\n",
              static_cast<unsigned long long>(stats.totalPhysicalMemory), gibibytes(stats.totalPhysicalMemory));
  std::printf("available physical memory: %llu bytes (%.2f GiB, %.1f%% of total)\n",
              static_cast<unsigned long long>(stats.availablePhysicalMemory), gibibytes(stats.availablePhysicalMemory),
              share);
}

}  // namespace tour
