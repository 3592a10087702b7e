// Failed thread launches on Windows. On Linux a test interposes
// pthread_create; a Windows program cannot replace a function that one DLL
// imports from another. Here every loaded module's import of pthread_create
// from libwinpthread-1.dll (libstdc++'s std::thread launches through it) is
// pointed at a stand-in that fails while it is told to and otherwise calls
// the real one. Installed once per process, before main().
#ifndef ORVVL_TEST_SUPPORT_LAUNCHSEAM_H
#define ORVVL_TEST_SUPPORT_LAUNCHSEAM_H

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace testsupport {

// Launches fail while this is above zero, one per launch.
inline std::atomic<int> g_failingLaunches{0};
// While true every launch fails, as in a process that is out of threads.
inline std::atomic<bool> g_refuseLaunches{false};
// Called by a launch that succeeded, before it returns to the launcher.
inline std::atomic<void (*)()> g_afterLaunch{nullptr};

namespace launchseam {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

inline Create realCreate() {
  static const Create real = reinterpret_cast<Create>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("libwinpthread-1.dll"), "pthread_create")));
  return real;
}

inline int create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  if (g_refuseLaunches.load()) {
    return EAGAIN;
  }
  for (int failing = g_failingLaunches.load(); failing > 0;) {
    if (g_failingLaunches.compare_exchange_weak(failing, failing - 1)) {
      return EAGAIN;
    }
  }
  const int result = realCreate()(thread, attributes, routine, argument);
  if (void (*const after)() = g_afterLaunch.load(); result == 0 && after != nullptr) {
    after();
  }
  return result;
}

// Points the module's import slots of pthread_create at create(); returns
// how many it changed.
inline int redirectImports(HMODULE module) {
  auto* const base = reinterpret_cast<BYTE*>(module);
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    return 0;
  }
  int redirected = 0;
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name != 0;
       ++library) {
    if (::lstrcmpiA(reinterpret_cast<const char*>(base + library->Name), "libwinpthread-1.dll") != 0) {
      continue;
    }
    const DWORD lookup = library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
    auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + lookup);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) {
        continue;
      }
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "pthread_create") != 0) {
        continue;
      }
      DWORD protection = 0;
      ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(&create);
      ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      ++redirected;
    }
  }
  return redirected;
}

inline int install() {
  realCreate();
  int redirected = 0;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, ::GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  MODULEENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Module32First(snapshot, &entry); more; more = ::Module32Next(snapshot, &entry)) {
    redirected += redirectImports(entry.hModule);
  }
  ::CloseHandle(snapshot);
  return redirected;
}

// The number of import slots redirected in this process: 0 means that no
// launch can be made to fail, and a test that needs one must say so.
inline const int g_redirectedImports = install();

}  // namespace launchseam

inline bool launchSeamInstalled() { return launchseam::g_redirectedImports > 0; }

}  // namespace testsupport

#endif  // defined(_WIN32)

#endif  // ORVVL_TEST_SUPPORT_LAUNCHSEAM_H
