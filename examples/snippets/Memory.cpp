// README example: a release handed to the background queue, and the
// machine's physical memory.
// [readme]
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Memory/VLMemoryStats.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace Memory = Orvane::Vistrel::Utility::Memory;

// Frees a large buffer on the background queue instead of on the caller's thread.
class ReleaseBuffer : public Memory::IVLDeleteOperation {
 public:
  explicit ReleaseBuffer(std::vector<double>&& buffer) : m_buffer(std::move(buffer)) {}
  void performDelete() override { std::vector<double>().swap(m_buffer); }

 private:
  std::vector<double> m_buffer;
};

int main() {
  std::vector<double> buffer(10'000'000, 1.0);
  std::unique_ptr<Memory::IVLDeleteOperation> release = std::make_unique<ReleaseBuffer>(std::move(buffer));
  Memory::delayedDelete(std::move(release));  // returns at once; the queue owns the operation now

  Memory::VLMemoryStats stats;
  Memory::getMemoryStats(stats);  // a failed query gives 0 and 0 and logs the system's reason
  const double gib = 1024.0 * 1024.0 * 1024.0;
  std::printf("%.1f GiB of %.1f GiB available\n", static_cast<double>(stats.availablePhysicalMemory) / gib,
              static_cast<double>(stats.totalPhysicalMemory) / gib);
}
// [readme end]
