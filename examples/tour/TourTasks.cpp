#include "Tour.h"

#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLThread.h>

namespace tour {

namespace Threading = Orvane::Vistrel::Utility::Threading;

namespace {

// Counts the primes below a limit by trial division, one block of numbers per
// increment.
class PrimeCounter : public Threading::VLIncrementalTask {
 public:
  PrimeCounter(unsigned limit, unsigned blockSize) : m_limit(limit), m_blockSize(blockSize) {}

  void incrementWork() override {
    const unsigned end = m_next + m_blockSize < m_limit ? m_next + m_blockSize : m_limit;
    for (; m_next < end; ++m_next) {
      m_primes += isPrime(m_next) ? 1 : 0;
    }
  }

  int computeProgress() override { return static_cast<int>(100ULL * m_next / m_limit); }

  // Read once the thread that runs the task has ended.
  unsigned primes() const { return m_primes; }

 private:
  static bool isPrime(unsigned n) {
    if (n < 2) {
      return false;
    }
    for (unsigned d = 2; d * d <= n; ++d) {
      if (n % d == 0) {
        return false;
      }
    }
    return true;
  }

  const unsigned m_limit;
  const unsigned m_blockSize;
  unsigned m_next = 0;
  unsigned m_primes = 0;
};

const char* statusName(Threading::VLIncrementalTask::Status status) {
  switch (status) {
    case Threading::VLIncrementalTask::Running:
      return "Running";
    case Threading::VLIncrementalTask::Cancelled:
      return "Cancelled";
    case Threading::VLIncrementalTask::Failed:
      return "Failed";
    case Threading::VLIncrementalTask::Completed:
      return "Completed";
  }
  return "?";
}

void printProgressLine(unsigned limit, int progress) {
  constexpr int kWidth = 30;
  const int filled = progress < 0 ? 0 : (progress > 100 ? kWidth : progress * kWidth / 100);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) {
    bar[i] = i < filled ? '#' : '.';
  }
  bar[kWidth] = '\0';
  std::printf("\rprimes below %u  [%s] %3d %%", limit, bar, progress);
  std::fflush(stdout);
}

}  // namespace

void tasks() {
  printSection("Incremental tasks");
  constexpr unsigned kLimit = 2'000'000;
  PrimeCounter task(kLimit, kLimit / 200);
  Threading::VLIncrementalTaskThreadWorker worker(task);
  Threading::VLThread thread(&worker);
  thread.start();
  while (thread.isRunning()) {
    printProgressLine(kLimit, task.getProgress());
    Threading::VLThread::sleep(20);
  }
  thread.join();
  printProgressLine(kLimit, task.getProgress());
  std::printf("\n%s on a VLThread: %u primes, run time %.1f ms\n", statusName(task.getStatus()), task.primes(),
              task.getRuntime());
}

}  // namespace tour
