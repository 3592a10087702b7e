// Test helpers for work that runs on other threads: a log of events with the
// thread each ran on, a gate that holds a worker until the test opens it, a
// worker that counts its runs and a polling wait. Every wait is bounded, so
// that a lost worker fails instead of hanging.
#ifndef ORVVL_TEST_SUPPORT_RECORDING_H
#define ORVVL_TEST_SUPPORT_RECORDING_H

#include <Utility/Threading/VLThread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

constexpr std::chrono::seconds kDeadline{20};

struct Event {
  std::string what;
  std::thread::id thread;
};

// What the workers did, in order, with the thread each step ran on.
class EventLog {
 public:
  void add(std::string what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({std::move(what), std::this_thread::get_id()});
    m_changed.notify_all();
  }

  // Waits until `count` events were recorded; false after the deadline.
  bool waitForCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_events.size() >= count; });
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Event& event : events()) {
      names.push_back(event.what);
    }
    return names;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;  // guarded by m_mutex
};

// Closed until open(); waitOpen() is false if it stayed closed until the deadline.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

  bool waitOpen() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;  // guarded by m_mutex
};

// Polls `done` until it holds; false after the deadline.
template <typename Predicate>
bool waitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counts each run of its start() in a counter the test owns, and its
// deletion in another one if given.
class CountingWorker : public Orvane::Vistrel::Utility::Threading::VLIThreadWorker {
 public:
  explicit CountingWorker(std::atomic<int>& runs) : m_runs(runs) {}
  CountingWorker(std::atomic<int>& runs, std::atomic<int>& deleted) : m_runs(runs), m_deleted(&deleted) {}
  ~CountingWorker() override {
    if (m_deleted != nullptr) {
      ++*m_deleted;
    }
  }
  CountingWorker(const CountingWorker&) = delete;
  CountingWorker& operator=(const CountingWorker&) = delete;
  void start() override { ++m_runs; }
  void stop() override {}

 private:
  std::atomic<int>& m_runs;
  std::atomic<int>* m_deleted = nullptr;
};

}  // namespace testsupport

#endif  // ORVVL_TEST_SUPPORT_RECORDING_H
