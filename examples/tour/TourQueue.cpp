/*
 * Hands three workers and a delayed deletion to the background queue, waits for them, and prints
 * what ran on which thread. The queued work writes its lines into a shared transcript, and the
 * main thread alone prints them. The end is signalled by the destructor of the delete operation,
 * which is handed over last.
 */
#include "Tour.h"

#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tour {

namespace Memory = Orvane::Vistrel::Utility::Memory;
namespace Threading = Orvane::Vistrel::Utility::Threading;

namespace {

std::string currentThread() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

// Lines written on the background thread, printed by the main thread.
class Transcript {
 public:
  void add(const std::string& line) {
    // Taken before the lock, so the mutex is not held while the id is formatted.
    const std::string thread = currentThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line + " on thread " + thread);
    m_threads.insert(thread);
  }
  void finish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
  }
  // Returns false if five seconds pass without finish(). The predicate covers a finish() that came
  // before the wait, and spurious wake-ups.
  bool waitFinished() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_finished; });
  }
  // Returns a copy, so the caller can loop over it without holding the mutex.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  std::set<std::string> threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;  // guarded by m_mutex
  std::set<std::string> m_threads;   // guarded by m_mutex
  bool m_finished = false;           // guarded by m_mutex
};

// Releases a large buffer off the caller's thread.
class ReleaseBuffer : public Memory::IVLDeleteOperation {
 public:
  ReleaseBuffer(std::unique_ptr<std::vector<double>> buffer, std::shared_ptr<Transcript> transcript)
      : m_buffer(std::move(buffer)), m_transcript(std::move(transcript)) {}
  // Signals from here and not from performDelete(), so the wait also covers the destruction of the
  // operation and its line is in the transcript by then.
  ~ReleaseBuffer() override {
    m_transcript->add("delete operation destroyed");
    m_transcript->finish();
  }

  void performDelete() override {
    // Has to be read before the reset, which leaves no vector to ask.
    const std::size_t count = m_buffer->size();
    m_buffer.reset();
    m_transcript->add("performDelete released " + std::to_string(count) + " doubles");
  }

 private:
  std::unique_ptr<std::vector<double>> m_buffer;
  std::shared_ptr<Transcript> m_transcript;  // shared: the tour may stop waiting first
};

}  // namespace

void queue() {
  printSection("Background queue and delayed deletion");
  // Shared with the workers, which may outlive this function if the queue stalls.
  const auto transcript = std::make_shared<Transcript>();
  for (int index = 1; index <= 3; ++index) {
    // Both captures are copies: each worker shares ownership of the transcript and keeps its own
    // index after the loop has moved on.
    Threading::executeTaskLater(std::make_unique<Threading::VLSimpleThreadWorker>([transcript, index] {
      Threading::VLThread::sleep(5);
      transcript->add("worker " + std::to_string(index) + " ran");
    }));
  }
  std::unique_ptr<Memory::IVLDeleteOperation> operation =
      std::make_unique<ReleaseBuffer>(std::make_unique<std::vector<double>>(1'000'000, 1.0), transcript);
  Memory::delayedDelete(std::move(operation));
  const std::string mainThread = currentThread();
  std::printf("main thread %s handed over 3 workers and a delayed deletion\n", mainThread.c_str());
  // Reads the pointer after the move on purpose: a unique_ptr whose ownership was taken is null.
  std::printf("  the calls returned at once; the operation pointer is %s\n", operation ? "still set" : "now empty");
  if (!transcript->waitFinished()) {
    std::printf("the background queue did not finish in time\n");
    // Leaving early is possible because queued work still holds its own references to the
    // transcript.
    return;
  }
  for (const std::string& line : transcript->lines()) {
    std::printf("  %s\n", line.c_str());
  }
  // A set keeps one entry per distinct thread, so its size is the number of threads that wrote
  // lines.
  const std::set<std::string> threads = transcript->threads();
  std::printf("background threads that ran them: %zu; the main thread %s\n", threads.size(),
              threads.count(mainThread) == 0 ? "ran none" : "ran some");
}

}  // namespace tour
