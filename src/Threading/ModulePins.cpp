#include "Threading/detail/ModulePins.h"

#include "Threading/detail/CancellationOff.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace Orvane::Vistrel::Utility::Threading::detail {

namespace {

struct Range {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;

  bool contains(const void* address) const noexcept {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    return value >= begin && value < end;
  }
};

}  // namespace

// One pinned module: its address range while it is pinned, and the system's
// handle whose reference keeps it mapped.
struct PinnedModule {
  Range range;
  void* handle = nullptr;
  long count = 0;  // guarded by g_pinMutex; hand-overs holding this pin
  PinnedModule* next = nullptr;
};

namespace {

// Written once by initModulePins(), before the queue that calls the others
// exists; read without a lock afterwards.
Range g_program;
Range g_library;

std::mutex g_pinMutex;
PinnedModule* g_pinned = nullptr;  // guarded by g_pinMutex; each with count > 0

// A module found by address, not yet pinned.
struct FoundModule {
  Range range;
  void* handle = nullptr;  // holds a reference
};

#if defined(_WIN32)

Range rangeOf(HMODULE module) noexcept {
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return Range{base, base + headers->OptionalHeader.SizeOfImage};
}

bool findModule(const void* address, FoundModule& found) noexcept {
  HMODULE module = nullptr;
  // Without the "unchanged refcount" flag this takes a reference.
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address), &module) == FALSE) {
    return false;
  }
  found.range = rangeOf(module);
  found.handle = module;
  return true;
}

void closeModule(void* handle) noexcept { ::FreeLibrary(static_cast<HMODULE>(handle)); }

#else

struct Search {
  const void* address = nullptr;
  bool found = false;
  Range range;
  ElfW(Addr) bias = 0;
  char name[PATH_MAX] = {};  // copied: the loader's string may go with the module
  bool first = true;
  Range firstRange;  // the first object listed is the program
};

Range loadedRange(const dl_phdr_info& info, const void* address, bool& inside) noexcept {
  Range range{std::numeric_limits<std::uintptr_t>::max(), 0};
  inside = false;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) {
      continue;
    }
    const Range loaded{info.dlpi_addr + segment.p_vaddr, info.dlpi_addr + segment.p_vaddr + segment.p_memsz};
    inside = inside || loaded.contains(address);
    range.begin = std::min(range.begin, loaded.begin);
    range.end = std::max(range.end, loaded.end);
  }
  return range;
}

int visit(dl_phdr_info* info, std::size_t, void* data) noexcept {
  Search& search = *static_cast<Search*>(data);
  bool inside = false;
  const Range range = loadedRange(*info, search.address, inside);
  if (search.first) {
    search.first = false;
    search.firstRange = range;
  }
  if (!inside) {
    return 0;
  }
  const char* const name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const std::size_t length = std::strlen(name);
  if (length >= sizeof search.name) {
    return 1;  // not found
  }
  std::memcpy(search.name, name, length + 1);
  search.found = true;
  search.range = range;
  search.bias = info->dlpi_addr;
  return 1;
}

bool findModule(const void* address, FoundModule& found) noexcept {
  Search search;
  search.address = address;
  dl_iterate_phdr(&visit, &search);
  if (!search.found || search.name[0] == '\0') {
    return false;  // not in a module, or in the program
  }
  // A counted reference on the module, if it is still loaded under that name.
  void* const handle = dlopen(search.name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_addr != search.bias) {
    dlclose(handle);  // another object of that name
    return false;
  }
  found.range = search.range;
  found.handle = handle;
  return true;
}

void closeModule(void* handle) noexcept {
  const CancellationOff noCancel;
  dlclose(handle);
}

#endif

// Under g_pinMutex: a pin of the module that holds `address`, counted.
PinnedModule* findPinned(const void* address) noexcept {
  for (PinnedModule* module = g_pinned; module != nullptr; module = module->next) {
    if (module->range.contains(address)) {
      ++module->count;
      return module;
    }
  }
  return nullptr;
}

PinnedModule* pinModule(const void* address) noexcept {
  if (address == nullptr || g_program.contains(address) || g_library.contains(address)) {
    return nullptr;
  }
  {
    const std::lock_guard<std::mutex> lock(g_pinMutex);
    if (PinnedModule* const pinned = findPinned(address)) {
      return pinned;
    }
  }
  // The dynamic loader is called without the pin table's lock: its own lock
  // may be held by a thread that hands over (a constructor or destructor
  // running under dlopen or dlclose).
  FoundModule found;
  if (!findModule(address, found)) {
    return nullptr;
  }
  auto* const fresh = new (std::nothrow) PinnedModule;
  void* extraHandle = found.handle;
  PinnedModule* pinned = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_pinMutex);
    pinned = findPinned(address);  // another hand-over may have pinned it meanwhile
    if (pinned == nullptr && fresh != nullptr) {
      fresh->range = found.range;
      fresh->handle = found.handle;
      fresh->count = 1;
      fresh->next = g_pinned;
      g_pinned = fresh;
      pinned = fresh;
      extraHandle = nullptr;
    }
  }
  if (pinned != fresh) {
    delete fresh;
  }
  if (extraHandle != nullptr) {
    closeModule(extraHandle);
  }
  return pinned;
}

void releaseModule(PinnedModule* module) noexcept {
  if (module == nullptr) {
    return;
  }
  void* handle = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_pinMutex);
    if (--module->count > 0) {
      return;
    }
    for (PinnedModule** link = &g_pinned; *link != nullptr; link = &(*link)->next) {
      if (*link == module) {
        *link = module->next;
        break;
      }
    }
    handle = module->handle;
  }
  delete module;
  closeModule(handle);
}

}  // namespace

void initModulePins() noexcept {
#if defined(_WIN32)
  HMODULE library = nullptr;
  // Pinned: never unloaded again, whatever FreeLibrary calls follow.
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&initModulePins), &library) != FALSE) {
    g_library = rangeOf(library);
  }
  g_program = rangeOf(::GetModuleHandleW(nullptr));
#else
  Search search;
  search.address = reinterpret_cast<const void*>(&initModulePins);
  dl_iterate_phdr(&visit, &search);
  g_program = search.firstRange;
  if (search.found) {
    g_library = search.range;
    if (search.name[0] != '\0') {
      // Only marks the loaded library: its handle is the reference that
      // stays, and RTLD_NODELETE keeps it mapped after every dlclose.
      static_cast<void>(dlopen(search.name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE));
    }
  }
#endif
}

ModulePins pinModules(const void* caller, const void* type) noexcept {
  ModulePins pins;
  pins.modules[0] = pinModule(caller);
  if (pins.modules[0] == nullptr || !pins.modules[0]->range.contains(type)) {
    pins.modules[1] = pinModule(type);
  }
  return pins;
}

void releaseModulePins(ModulePins& pins) noexcept {
  for (PinnedModule*& module : pins.modules) {
    releaseModule(module);
    module = nullptr;
  }
}

void lockModulePins() noexcept { g_pinMutex.lock(); }
void unlockModulePins() noexcept { g_pinMutex.unlock(); }

}  // namespace Orvane::Vistrel::Utility::Threading::detail
