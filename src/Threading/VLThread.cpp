#include <Utility/Threading/VLThread.h>

#if defined(_WIN32)
#include <pthread.h>
#endif

#include "Threading/detail/HandOver.h"
#include "Threading/detail/LibraryLifetime.h"
#include "Threading/detail/SharedRecord.h"

#include <DevTools/VLLog.h>

#include <cxxabi.h>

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

// The running flag, shared by reference count between a VLThread and every
// thread it launched. A launched thread touches only this block, so a worker
// may destroy its own VLThread from start(): the last sharer frees the flag.
struct RunningFlag {
  std::atomic<bool> running{false};  // sequentially consistent; written by exchange
  std::atomic<long> references{1};
};

// Runs on the launched thread with a copy of (worker, flag) and a share of the
// flag. The flag drops on every way out, also when the thread is ended by
// pthread_exit() or cancellation: glibc implements both as forced unwinding,
// which must pass on, or the process aborts. (Its handler binds no object,
// which UBSan's null check would take for a null reference.)
__attribute__((no_sanitize("null"))) void threadEntry(VLIThreadWorker* worker, RunningFlag* flag) {
  struct Finish {
    RunningFlag* flag;
    ~Finish() {
      flag->running.exchange(false);
      detail::release(flag);
    }
  } const finish{flag};
  flag->running.exchange(true);
  try {
    worker->start();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& error) {
    reportEscapedException("start()", error.what());
  } catch (...) {
    reportEscapedException("start()", "an exception of unknown type");
  }
}

}  // namespace

VLIThreadWorker::~VLIThreadWorker() = default;

struct VLThread::ThreadState {
  explicit ThreadState(VLIThreadWorker* threadWorker) : worker(threadWorker) {}
  ~ThreadState() { detail::release(runningRef); }

  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  VLIThreadWorker* const worker;                    // not owned
  RunningFlag* const runningRef = new RunningFlag;  // shared with the launched threads
  std::unique_ptr<std::thread> thread;              // most recently launched; owner's calls only
#if defined(_WIN32)
  detail::ThreadEndWatch* endWatch = nullptr;  // of `thread`, or null; the owner's share
#endif
};

VLThread::VLThread(VLIThreadWorker* worker) {
  if (worker == nullptr) {
    throw std::invalid_argument("VLThread: the worker must not be null");
  }
  m_state = new ThreadState(worker);
}

VLThread::~VLThread() {
  ThreadState& state = *m_state;
  if (state.thread) {
    // A worker destroying its own VLThread cannot wait for itself: its thread
    // is detached and goes on without touching this object.
    const bool ownThread = state.thread->get_id() == std::this_thread::get_id();
    if (state.runningRef->running.load()) {
      try {
        state.worker->stop();
      } catch (const std::exception& error) {
        reportEscapedException("stop()", error.what());
      } catch (...) {
        reportEscapedException("stop()", "an exception of unknown type");
      }
      if (!ownThread && state.thread->joinable()) {
        try {
          state.thread->join();
        } catch (const std::system_error&) {
          // The thread facility refused; the thread is let go below.
        }
      }
    }
#if defined(_WIN32)
    detail::releaseThread(state.endWatch, *state.thread);
#else
    if (state.thread->joinable()) {
      state.thread->detach();
    }
#endif
  }
  delete m_state;
}

void VLThread::start() {
  ThreadState& state = *m_state;
  RunningFlag& flag = *state.runningRef;
  if (flag.running.load()) {
    return;
  }
  flag.running.exchange(true);
  if (state.thread) {
#if defined(_WIN32)
    // The previous thread may still be ending: see releaseThread().
    detail::releaseThread(state.endWatch, *state.thread);
    state.endWatch = nullptr;
#else
    if (state.thread->joinable()) {
      state.thread->detach();
    }
#endif
    state.thread.reset();
  }
  detail::share(&flag);  // the launched thread's share
  try {
#if defined(_WIN32)
    // Each launched thread holds a reference on this library from before its
    // launch until it has ended: a FreeLibrary of the library's last user
    // while the thread runs leaves the library loaded, and the end of the
    // thread gives the reference back, which may then unload it.
    const detail::LibraryPin pin = detail::pinLibrary();
    detail::ThreadEndWatch* watch = nullptr;
    try {
      watch = detail::makeThreadEndWatch();
      state.thread = std::make_unique<std::thread>(&threadEntry, state.worker, &flag);
    } catch (...) {
      detail::discardThreadEndWatch(watch);
      detail::unpinLibrary(pin);
      throw;
    }
    state.endWatch = detail::watchThreadEnd(watch, pin, pthread_gethandle(state.thread->native_handle()));
#else
    state.thread = std::make_unique<std::thread>(&threadEntry, state.worker, &flag);
#endif
  } catch (...) {
    // Nothing was launched: clear the flag so that a later start() tries again.
    detail::release(&flag);
    flag.running.exchange(false);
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

bool VLThread::isRunning() const { return m_state->runningRef->running.load(); }

// Either a std::function or a callable object of the template constructor,
// held through the two functions instantiated where the worker was made.
struct VLSimpleThreadWorker::SharedFunction {
  explicit SharedFunction(std::function<void()> callable) : function(std::move(callable)) {}
  SharedFunction(void* callable, void (*invoker)(void*), void (*destroyer)(void*) noexcept) noexcept
      : object(callable), invoke(invoker), destroy(destroyer) {}
  ~SharedFunction() {
    if (destroy != nullptr) {
      destroy(object);
    }
  }
  SharedFunction(const SharedFunction&) = delete;
  SharedFunction& operator=(const SharedFunction&) = delete;

  std::function<void()> function;
  void* object = nullptr;
  void (*invoke)(void*) = nullptr;
  void (*destroy)(void*) noexcept = nullptr;
  // For a std::function: an address in the module that made the worker, where
  // the std::function's own invoker was instantiated when it was converted
  // at that call.
  const void* maker = nullptr;
  std::atomic<long> references{1};
};

struct detail::SimpleWorkerAccess {
  // The invoker of a callable object; for a std::function, the module that
  // made the worker and the plain function it holds (a plug-in's function
  // handed over by the host), if any.
  static void code(const VLSimpleThreadWorker& worker, const void* (&code)[2]) noexcept {
    const VLSimpleThreadWorker::SharedFunction& shared = *worker.m_function;
    if (shared.invoke != nullptr) {
      code[0] = reinterpret_cast<const void*>(shared.invoke);
      code[1] = nullptr;
      return;
    }
    using Plain = void (*)();
    const auto* const plain = shared.function.target<Plain>();
    code[0] = shared.maker;
    code[1] = plain != nullptr ? reinterpret_cast<const void*>(*plain) : nullptr;
  }
};

void detail::simpleWorkerCode(const VLSimpleThreadWorker& worker, const void* (&code)[2]) noexcept {
  SimpleWorkerAccess::code(worker, code);
}

VLSimpleThreadWorker::VLSimpleThreadWorker(std::function<void()> function)
    : m_function(new SharedFunction(std::move(function))) {
  m_function->maker = __builtin_return_address(0);
}

VLSimpleThreadWorker::VLSimpleThreadWorker(void* callable, void (*invoke)(void*), void (*destroy)(void*) noexcept)
    : m_function(nullptr) {
  try {
    m_function = new SharedFunction(callable, invoke, destroy);
  } catch (...) {
    destroy(callable);
    throw;
  }
}

VLSimpleThreadWorker::VLSimpleThreadWorker(const VLSimpleThreadWorker& other) noexcept
    : VLIThreadWorker(other), m_function(detail::share(other.m_function)) {}

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): shares first, so self-assignment is safe
VLSimpleThreadWorker& VLSimpleThreadWorker::operator=(const VLSimpleThreadWorker& other) noexcept {
  SharedFunction* const previous = m_function;
  m_function = detail::share(other.m_function);
  detail::release(previous);
  return *this;
}

VLSimpleThreadWorker::~VLSimpleThreadWorker() { detail::release(m_function); }

void VLSimpleThreadWorker::start() {
  SharedFunction& shared = *m_function;
  if (shared.invoke != nullptr) {
    shared.invoke(shared.object);
  } else {
    shared.function();
  }
}

void VLSimpleThreadWorker::stop() {}

}  // namespace Orvane::Vistrel::Utility::Threading
