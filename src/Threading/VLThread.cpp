#include <Utility/Threading/VLThread.h>

#include "Threading/detail/SharedRecord.h"

#include <DevTools/VLLog.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace Orvane::Vistrel::Utility::Threading {

namespace {

// `operation` names the worker operation that let the exception escape.
void reportEscapedException(const char* operation, const char* what) noexcept {
  try {
    std::string text = "Error --> VLThread: the worker's ";
    text += operation;
    text += " ended with an exception: ";
    text += what;
    Log::VLLog::getLogFile()->addMessage(Common::VLString(text.c_str()), true);
  } catch (...) {
    // Out of memory while reporting: nothing more can be done here.
  }
}

// Runs on the launched thread with a copy of (worker, running flag) and
// touches nothing else of the VLThread, which may be destroyed as soon as the
// flag reads false.
void threadEntry(VLIThreadWorker* worker, std::atomic<bool>* running) noexcept {
  running->exchange(true);
  try {
    worker->start();
  } catch (const std::exception& error) {
    reportEscapedException("start()", error.what());
  } catch (...) {
    reportEscapedException("start()", "an exception of unknown type");
  }
  running->exchange(false);
}

}  // namespace

VLIThreadWorker::~VLIThreadWorker() = default;

struct VLThread::ThreadState {
  explicit ThreadState(VLIThreadWorker* threadWorker) : worker(threadWorker) {}

  VLIThreadWorker* const worker;  // not owned
  std::atomic<bool>* const runningRef = &running;
  std::unique_ptr<std::thread> thread;  // most recently launched; owner's calls only
  std::atomic<bool> running{false};     // sequentially consistent; written by exchange
};

VLThread::VLThread(VLIThreadWorker* worker) : m_state(nullptr) {
  if (worker == nullptr) {
    throw std::invalid_argument("VLThread: the worker must not be null");
  }
  m_state = new ThreadState(worker);
}

VLThread::~VLThread() {
  ThreadState& state = *m_state;
  if (state.thread) {
    if (state.running.load()) {
      try {
        state.worker->stop();
      } catch (const std::exception& error) {
        reportEscapedException("stop()", error.what());
      } catch (...) {
        reportEscapedException("stop()", "an exception of unknown type");
      }
      if (state.thread->joinable()) {
        try {
          state.thread->join();
        } catch (const std::system_error&) {
          // Destroyed from its own thread: joining would deadlock.
        }
      }
    }
    if (state.thread->joinable()) {
      state.thread->detach();
    }
  }
  delete m_state;
}

void VLThread::start() {
  ThreadState& state = *m_state;
  if (state.running.load()) {
    return;
  }
  state.running.exchange(true);
  if (state.thread) {
    if (state.thread->joinable()) {
      state.thread->detach();
    }
    state.thread.reset();
  }
  try {
    state.thread = std::make_unique<std::thread>(&threadEntry, state.worker, state.runningRef);
  } catch (...) {
    // Nothing was launched: clear the flag so that a later start() tries again.
    state.running.exchange(false);
    throw;
  }
}

void VLThread::stop() { m_state->worker->stop(); }

void VLThread::join() {
  if (m_state->thread) {
    m_state->thread->join();
  }
}

void VLThread::sleep(unsigned long milliseconds) {
  const std::uint64_t count = milliseconds;
  if (count == 0) {
    return;
  }
  using HundredNanoseconds = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto now = std::chrono::system_clock::now();
  const std::int64_t nowNs = std::chrono::duration_cast<HundredNanoseconds>(now.time_since_epoch()).count() * 100;
  // Saturate instead of overflowing for counts beyond any useful wait.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t limit = static_cast<std::uint64_t>(kMax - nowNs) / 1'000'000U;
  const std::int64_t deadlineNs = count > limit ? kMax : nowNs + static_cast<std::int64_t>(count * 1'000'000U);
  const std::int64_t seconds = deadlineNs / 1'000'000'000;
  const std::int64_t nanoseconds = deadlineNs % 1'000'000'000;
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
  const std::chrono::system_clock::time_point deadline(sinceEpoch);
  while (std::chrono::system_clock::now() < deadline) {
    std::this_thread::sleep_until(deadline);
  }
}

bool VLThread::isRunning() const { return m_state->running.load(); }

struct VLSimpleThreadWorker::SharedFunction {
  explicit SharedFunction(std::function<void()> callable) : function(std::move(callable)) {}

  std::function<void()> function;
  std::atomic<long> references{1};
};

VLSimpleThreadWorker::VLSimpleThreadWorker(std::function<void()> function)
    : m_function(new SharedFunction(std::move(function))) {}

VLSimpleThreadWorker::VLSimpleThreadWorker(const VLSimpleThreadWorker& other) noexcept
    : VLIThreadWorker(other), m_function(detail::share(other.m_function)) {}

VLSimpleThreadWorker& VLSimpleThreadWorker::operator=(const VLSimpleThreadWorker& other) noexcept {
  SharedFunction* const previous = m_function;
  m_function = detail::share(other.m_function);
  detail::release(previous);
  return *this;
}

VLSimpleThreadWorker::~VLSimpleThreadWorker() { detail::release(m_function); }

void VLSimpleThreadWorker::start() { m_function->function(); }

void VLSimpleThreadWorker::stop() {}

}  // namespace Orvane::Vistrel::Utility::Threading
