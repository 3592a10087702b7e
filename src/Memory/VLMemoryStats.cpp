/*
 * Answers the public memory query through the platform's own implementation.
 */
#include <Utility/Memory/VLMemoryStats.h>

#include "Memory/detail/PhysicalMemoryQuery.h"

namespace Orvane::Vistrel::Utility::Memory {

// A failed query leaves both fields 0.
void getMemoryStats(VLMemoryStats& stats) { detail::queryPhysicalMemory(stats); }

}  // namespace Orvane::Vistrel::Utility::Memory
