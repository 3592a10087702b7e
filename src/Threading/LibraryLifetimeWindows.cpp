#if defined(_WIN32)

#include "Threading/detail/LibraryLifetime.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace Orvane::Vistrel::Utility::Threading::detail {

namespace {

// Set before the static destructors run: MinGW-w64's DLL entry point calls
// DllMain for DLL_PROCESS_DETACH first, then runs the destructors.
std::atomic<bool> g_processExiting{false};

// Joins `thread`, whose end the caller saw; a thread that cannot be joined
// any more is detached. False if it is still joinable, which only a failing
// system leaves: the std::thread must then never be destroyed.
bool joinEnded(std::thread& thread) noexcept {
  try {
    thread.join();
  } catch (const std::system_error&) {
    try {
      if (thread.joinable()) {
        thread.detach();
      }
    } catch (const std::system_error&) {
      // Neither: kept joinable.
    }
  }
  return !thread.joinable();
}

}  // namespace

struct ThreadEndWatch {
  // What the owner and the pool callback have done, each exchanging its own
  // mark in: whoever comes second finds the other's mark and joins the
  // handed-over thread, which has then ended.
  static constexpr int kOwned = 0;       // the owner still has its std::thread
  static constexpr int kHandedOver = 1;  // in `handedOver`
  static constexpr int kEnded = 2;       // the pool saw the thread end

  HANDLE thread = nullptr;  // own handle, closed by the callback
  HMODULE pin = nullptr;    // given back by the callback; null for none
  std::thread handedOver;
  std::atomic<int> state{kOwned};
  std::atomic<int> shares{2};  // the owner's and the callback's
  bool leak = false;           // set by whoever failed to join `handedOver`

  void release() noexcept {
    if (shares.fetch_sub(1) == 1 && !leak) {
      delete this;
    }
  }
};

namespace {

// Runs on a pool thread once the watched thread has ended. The pool gives the
// reference back after this function has returned, so the library may be
// unmapped then without any of its code left on a stack.
void CALLBACK threadEnded(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WAIT wait, TP_WAIT_RESULT) {
  auto* const watch = static_cast<ThreadEndWatch*>(context);
  const HMODULE pin = watch->pin;
  ::CloseHandle(watch->thread);
  ::CloseThreadpoolWait(wait);
  if (watch->state.exchange(ThreadEndWatch::kEnded) == ThreadEndWatch::kHandedOver) {
    watch->leak = !joinEnded(watch->handedOver);
  }
  watch->release();
  if (pin != nullptr) {
    ::FreeLibraryWhenCallbackReturns(instance, pin);
  }
}

}  // namespace

LibraryPin pinLibrary() noexcept {
#if defined(ORVVL_STATIC)
  // Linked into the program, which is never unloaded.
  return nullptr;
#else
  HMODULE module = nullptr;
  // Any address inside this module names it; the flag takes a reference.
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&pinLibrary), &module) ==
      FALSE) {
    return nullptr;
  }
  return module;
#endif
}

void unpinLibrary(LibraryPin pin) noexcept {
  if (pin != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(pin));
  }
}

ThreadEndWatch* makeThreadEndWatch() { return new ThreadEndWatch; }

void discardThreadEndWatch(ThreadEndWatch* watch) noexcept { delete watch; }

ThreadEndWatch* watchThreadEnd(ThreadEndWatch* watch, LibraryPin pin, void* thread) noexcept {
  HANDLE own = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), static_cast<HANDLE>(thread), ::GetCurrentProcess(), &own, SYNCHRONIZE,
                        FALSE, 0) == FALSE) {
    delete watch;
    return nullptr;  // the reference stays
  }
  watch->thread = own;
  watch->pin = static_cast<HMODULE>(pin);
  PTP_WAIT const wait = ::CreateThreadpoolWait(&threadEnded, watch, nullptr);
  if (wait == nullptr) {
    delete watch;
    ::CloseHandle(own);
    return nullptr;  // the reference stays
  }
  ::SetThreadpoolWait(wait, own, nullptr);
  return watch;
}

void releaseThread(ThreadEndWatch* watch, std::thread& thread) noexcept {
  if (watch == nullptr) {
    if (!thread.joinable()) {
      return;
    }
    // No watch to hand the thread to: one that has ended is joined; one that
    // runs is detached, which is safe while it has not returned (the system
    // refused a pool wait, so this is rare).
    const HANDLE handle = static_cast<HANDLE>(pthread_gethandle(thread.native_handle()));
    if (handle != nullptr && ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
      static_cast<void>(joinEnded(thread));
      return;
    }
    try {
      thread.detach();
    } catch (const std::system_error&) {
      // Not detachable: the thread facility no longer knows it.
    }
    return;
  }
  if (thread.joinable()) {
    watch->handedOver = std::move(thread);
    if (processIsExiting()) {
      // The other threads were ended wherever they were, maybe inside the
      // thread facility's lock: the thread is left as it is, for good.
      watch->leak = true;
    } else if (watch->state.exchange(ThreadEndWatch::kHandedOver) == ThreadEndWatch::kEnded) {
      watch->leak = !joinEnded(watch->handedOver);
    }
  }
  watch->release();
}

bool pinModuleForever(const wchar_t* name) noexcept {
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module) != FALSE;
}

// Also before this library's own detach: a plug-in DLL loaded after it is
// detached first, and its static destructors run then.
bool processIsExiting() noexcept {
  if (g_processExiting.load()) {
    return true;
  }
  using ShutdownInProgress = BOOLEAN(WINAPI*)();
  static const auto shutdownInProgress = reinterpret_cast<ShutdownInProgress>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
  return shutdownInProgress != nullptr && shutdownInProgress() != FALSE;
}

void reportDroppedAtExit(unsigned long long count) noexcept {
  if (count == 0) {
    return;
  }
  // No heap and no lock: a terminated thread may have held either.
  char text[160] = "Error --> executeTaskLater: ";
  std::size_t length = std::strlen(text);
  char digits[24];
  std::size_t digitCount = 0;
  do {
    digits[digitCount++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  while (digitCount > 0) {
    text[length++] = digits[--digitCount];
  }
  const char tail[] = " queued workers neither run nor deleted at process exit (wait before main returns)\r\n";
  std::memcpy(text + length, tail, sizeof tail - 1);
  length += sizeof tail - 1;
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace Orvane::Vistrel::Utility::Threading::detail

// A non-null `reserved` at DLL_PROCESS_DETACH means that the process exits;
// null means FreeLibrary.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    Orvane::Vistrel::Utility::Threading::detail::g_processExiting.store(true);
  }
  return TRUE;
}

#endif  // defined(_WIN32)
