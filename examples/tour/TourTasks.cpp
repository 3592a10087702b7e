#include "Tour.h"

#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLThread.h>

#include <unistd.h>

#include <cstdio>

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

// On a terminal the progress line is redrawn in place; elsewhere (a log, a
// pipe) a line is written at every quarter instead.
class ProgressLine {
 public:
  explicit ProgressLine(unsigned limit) : m_limit(limit), m_redraw(isatty(fileno(stdout)) != 0) {}

  void show(int progress) {
    if (!m_redraw && progress < m_nextQuarter) {
      return;
    }
    constexpr int kWidth = 30;
    const int filled = progress < 0 ? 0 : (progress > 100 ? kWidth : progress * kWidth / 100);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) {
      bar[i] = i < filled ? '#' : '.';
    }
    bar[kWidth] = '\0';
    std::printf(m_redraw ? "\rprimes below %u  [%s] %3d %%" : "primes below %u  [%s] %3d %%\n", m_limit, bar, progress);
    std::fflush(stdout);
    while (m_nextQuarter <= progress) {
      m_nextQuarter += 25;
    }
  }

  // Ends the line that is redrawn in place.
  void finish() const {
    if (m_redraw) {
      std::printf("\n");
    }
  }

 private:
  const unsigned m_limit;
  const bool m_redraw;
  int m_nextQuarter = 0;
};

}  // namespace

void tasks() {
  printSection("Incremental tasks");
  constexpr unsigned kLimit = 2'000'000;
  PrimeCounter task(kLimit, kLimit / 200);
  Threading::VLIncrementalTaskThreadWorker worker(task);
  Threading::VLThread thread(&worker);
  ProgressLine progressLine(kLimit);
  thread.start();
  while (thread.isRunning()) {
    progressLine.show(task.getProgress());
    Threading::VLThread::sleep(20);
  }
  thread.join();
  progressLine.show(task.getProgress());
  progressLine.finish();
  std::printf("%s on a VLThread: %u primes, run time %.1f ms\n", statusName(task.getStatus()), task.primes(),
              task.getRuntime());
}

}  // namespace tour
