// Workers and guards that the threading tests share: a worker made from a
// callable, a worker whose destructor waits at a gate, a watchdog that ends
// a process whose scenario hangs, and the scheduling state of a thread.
#ifndef ORVVL_TEST_SUPPORT_WORKERS_H
#define ORVVL_TEST_SUPPORT_WORKERS_H

#include <Utility/Threading/VLThread.h>

#include "support/Recording.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

inline std::unique_ptr<Orvane::Vistrel::Utility::Threading::VLIThreadWorker> worker(std::function<void()> body) {
  return std::make_unique<Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker>(std::move(body));
}

// A worker that does nothing in start() and whose destructor says it began,
// waits at `gate` (bounded), then counts itself deleted: what a wait that
// must cover the deletion has to wait for.
class GatedDeletion : public Orvane::Vistrel::Utility::Threading::VLIThreadWorker {
 public:
  GatedDeletion(Gate& gate, std::atomic<bool>& deleting, std::atomic<int>& deleted)
      : m_gate(gate), m_deleting(deleting), m_deleted(deleted) {}
  ~GatedDeletion() override {
    m_deleting = true;
    m_gate.waitOpen();
    ++m_deleted;
  }
  GatedDeletion(const GatedDeletion&) = delete;
  GatedDeletion& operator=(const GatedDeletion&) = delete;
  void start() override {}
  void stop() override {}

 private:
  Gate& m_gate;
  std::atomic<bool>& m_deleting;
  std::atomic<int>& m_deleted;
};

// Ends the process with a message if a scenario has not finished in time: a
// deadlock then fails the test instead of holding up the suite. A thread, so
// it works where alarm() does not (Windows).
class Watchdog {
 public:
  explicit Watchdog(const char* scenario, std::chrono::seconds limit = std::chrono::seconds(120))
      : m_thread([this, scenario, limit] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_changed.wait_for(lock, limit, [this] { return m_done; })) {
            std::fprintf(stderr, "watchdog: '%s' did not finish in time (deadlock?)\n", scenario);
            std::fflush(stderr);
#if defined(_WIN32)
            // Not ExitProcess: it waits for the loader lock that a stalled
            // thread may hold.
            ::TerminateProcess(::GetCurrentProcess(), 97);
#endif
            std::_Exit(97);
          }
        }) {
  }

  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
      m_changed.notify_all();
    }
    m_thread.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;  // guarded by m_mutex
  std::thread m_thread;
};

#if defined(__linux__)
inline pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduling state of one thread of this process ('R' runnable, 'S'
// sleeping, ...), from /proc; '?' if it cannot be read (also once it ended).
inline char threadState(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    return '?';
  }
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* const nameEnd = read ? std::strrchr(line, ')') : nullptr;
  return nameEnd != nullptr && nameEnd[1] == ' ' ? nameEnd[2] : '?';
}

// The CPU time, in clock ticks, that the thread `tid` has used (user and
// system); -1 if it cannot be read.
inline long threadCpuTicks(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    return -1;
  }
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* field = read ? std::strrchr(line, ')') : nullptr;
  if (field == nullptr) {
    return -1;
  }
  // Past the name, the state and fields 4 to 13: utime and stime.
  for (int skipped = 0; skipped < 12; ++skipped) {
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) {
      return -1;
    }
  }
  char* end = nullptr;
  const long user = std::strtol(field, &end, 10);
  const long system = std::strtol(end, &end, 10);
  return user + system;
}

// Polls until the thread `tid` (0: not known yet) sleeps or `gone` holds;
// true if it sleeps, false after the deadline or once `gone` holds.
template <typename Gone>
bool waitUntilAsleep(const std::atomic<pid_t>& tid, Gone gone) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gone()) {
      return false;
    }
    const pid_t id = tid.load();
    if (id != 0 && threadState(id) == 'S') {
      return !gone();
    }
    std::this_thread::yield();
  }
  return false;
}
#endif

}  // namespace testsupport

#endif  // ORVVL_TEST_SUPPORT_WORKERS_H
