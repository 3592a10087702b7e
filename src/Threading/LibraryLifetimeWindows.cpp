#if defined(_WIN32)

#include "Threading/detail/LibraryLifetime.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

namespace Orvane::Vistrel::Utility::Threading::detail {

namespace {

// Set before the static destructors run: MinGW-w64's DLL entry point calls
// DllMain for DLL_PROCESS_DETACH first, then runs the destructors.
std::atomic<bool> g_processExiting{false};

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

void unpinLibraryAndExitThread(LibraryPin pin) noexcept {
  if (pin != nullptr) {
    ::FreeLibraryAndExitThread(static_cast<HMODULE>(pin), 0);
  }
}

bool pinModuleForever(const wchar_t* name) noexcept {
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module) != FALSE;
}

bool processIsExiting() noexcept { return g_processExiting.load(); }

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
