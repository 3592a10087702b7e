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
#include <unistd.h>
#include <unwind.h>

#include <cxxabi.h>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
// handle whose reference keeps it mapped. Once its last pin went it is out of
// the table and waits, in a release list, for the releaser.
struct PinnedModule {
  Range range;
  void* handle = nullptr;
  char* name = nullptr;  // owned (malloc); the file the handle was opened by (Linux)
  long count = 0;        // guarded by g_pinMutex; hand-overs holding this pin
  PinnedModule* next = nullptr;
};

namespace {

// Written once by initModulePins(), before the queue that calls the others
// exists; read without a lock afterwards.
Range g_program;
Range g_library;

std::mutex g_pinMutex;
PinnedModule* g_pinned = nullptr;  // guarded by g_pinMutex; each with count > 0

// The module the releaser on this thread is closing, or null. Trivial, so
// reading it costs no registration.
thread_local const PinnedModule* t_closing = nullptr;

// A module found by address, not yet pinned.
struct FoundModule {
  Range range;
  void* handle = nullptr;  // holds a reference
  char* name = nullptr;    // owned (malloc), or null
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

bool reopenedSame(const PinnedModule&) noexcept { return true; }

bool inModuleFinalization() noexcept { return false; }

unsigned long long loadCount() noexcept { return 0; }

bool addressMapped(const void* address) noexcept {
  MEMORY_BASIC_INFORMATION region{};
  return ::VirtualQuery(address, &region, sizeof region) != 0 && region.State == MEM_COMMIT;
}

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
  found.name = strdup(search.name);  // null when out of memory: then never closed
  return true;
}

void closeModule(void* handle) noexcept {
  const CancellationOff noCancel;
  dlclose(handle);
}

// Whether the loader still has the very load that `module`'s handle refers
// to. Waits for a dlopen() or dlclose() in progress (the loader's lock), so a
// module unloaded under a reference taken during its own unload is seen gone.
bool reopenedSame(const PinnedModule& module) noexcept {
  if (module.name == nullptr) {
    return false;
  }
  void* const probe = dlopen(module.name, RTLD_LAZY | RTLD_NOLOAD);
  if (probe == nullptr) {
    return false;
  }
  dlclose(probe);
  return probe == module.handle;
}

// The code of libc's __cxa_finalize, which runs the static destructors of a
// module that dlclose() unloads (noted once by initModulePins()).
Range g_finalize;

void noteFinalizeRange() noexcept {
  const void* const finalize = reinterpret_cast<const void*>(&__cxxabiv1::__cxa_finalize);
  Dl_info info{};
  void* entry = nullptr;
  if (dladdr1(finalize, &info, &entry, RTLD_DL_SYMENT) == 0) {
    return;
  }
  const auto* const symbol = static_cast<const ElfW(Sym)*>(entry);
  if (symbol != nullptr && info.dli_saddr != nullptr) {
    const auto begin = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    g_finalize = Range{begin, begin + symbol->st_size};
  }
}

_Unwind_Reason_Code findFinalize(_Unwind_Context* context, void* found) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a return address
  if (g_finalize.contains(reinterpret_cast<const void*>(_Unwind_GetIP(context)))) {
    *static_cast<bool*>(found) = true;
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

// True inside a static destructor that __cxa_finalize runs: a module is being
// unloaded (or the process ends), and glibc offers no way to tell which one
// nor to keep it: a reference taken now would leave a destroyed load behind.
bool inModuleFinalization() noexcept {
  if (g_finalize.begin == g_finalize.end) {
    return false;
  }
  bool found = false;
  _Unwind_Backtrace(&findFinalize, &found);
  return found;
}

// The number of loads the dynamic loader has counted (dlpi_adds). Takes only
// the lock that guards the list of modules, never held across a module's
// constructors or destructors.
unsigned long long loadCount() noexcept {
  unsigned long long loads = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) noexcept {
        *static_cast<unsigned long long*>(data) = info->dlpi_adds;
        return 1;
      },
      &loads);
  return loads;
}

// Whether a loaded module still holds `address`: once a module is unmapped
// its pages may soon be mapped again for something else (an allocator's
// memory), so being mapped is not enough. Takes only the lock that guards the
// list of modules.
bool addressMapped(const void* address) noexcept {
  Search search;
  search.address = address;
  dl_iterate_phdr(&visit, &search);
  return search.found;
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

// Null with `refused` set when the module may be being unloaded.
PinnedModule* pinAddress(const void* address, bool& refused) noexcept {
  {
    const std::lock_guard<std::mutex> lock(g_pinMutex);
    if (PinnedModule* const pinned = findPinned(address)) {
      return pinned;
    }
  }
  if (inModuleFinalization()) {
    refused = true;
    return nullptr;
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
      fresh->name = found.name;
      found.name = nullptr;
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
  std::free(found.name);
  if (extraHandle != nullptr) {
    closeModule(extraHandle);
  }
  return pinned;
}

// Under g_pinMutex: drops one reference; true if it was the module's last,
// which takes the module out of the table.
bool unpinLocked(PinnedModule* module) noexcept {
  if (--module->count > 0) {
    return false;
  }
  for (PinnedModule** link = &g_pinned; *link != nullptr; link = &(*link)->next) {
    if (*link == module) {
      *link = module->next;
      break;
    }
  }
  module->next = nullptr;
  return true;
}

bool isPinnable(const void* address) noexcept {
  return address != nullptr && !g_program.contains(address) && !g_library.contains(address);
}

bool holds(const ModulePins& pins, const void* address) noexcept {
  for (const PinnedModule* module : pins.modules) {
    if (module == nullptr) {
      return false;
    }
    if (module->range.contains(address)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void initModulePins() noexcept {
#if !defined(_WIN32)
  noteFinalizeRange();
#endif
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

void pinModule(ModulePins& pins, const void* address, bool runs) noexcept {
  if (!isPinnable(address) || holds(pins, address)) {
    return;
  }
  // Its unload has begun on this thread: a reference would not keep it.
  const PinnedModule* const closing = t_closing;
  const bool unloading = closing != nullptr && closing->range.contains(address);
  bool refused = unloading;
  for (PinnedModule*& slot : pins.modules) {
    if (slot == nullptr) {
      if (!refused) {
        slot = pinAddress(address, refused);
      }
      break;
    }
  }
  // (The slots are never all used: a hand-over pins at most seven addresses.)
  if (refused && runs && pins.unpinnedCode == nullptr) {
    pins.unpinnedCode = address;
    pins.loadsThen = loadCount();
    pins.codeUnloading = unloading;
  }
}

bool neverPinned(const void* address) noexcept { return !isPinnable(address); }

void pinCode(ModulePins& pins, const void* const* code, std::size_t count, const void* caller) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (isPinnable(code[i])) {
      pinModule(pins, code[i], true);
    }
  }
  if (isPinnable(caller)) {
    pinModule(pins, caller, false);
  }
}

void sharePins(ModulePins& into, const ModulePins& from) noexcept {
  if (into.unpinnedCode == nullptr) {
    into.unpinnedCode = from.unpinnedCode;
    into.loadsThen = from.loadsThen;
    into.codeUnloading = from.codeUnloading;
  }
  if (from.modules[0] == nullptr) {
    return;
  }
  const std::lock_guard<std::mutex> lock(g_pinMutex);
  std::size_t used = 0;
  while (used < ModulePins::kCapacity && into.modules[used] != nullptr) {
    ++used;
  }
  for (PinnedModule* const module : from.modules) {
    if (module == nullptr || used == ModulePins::kCapacity) {
      return;
    }
    bool present = false;
    for (std::size_t i = 0; i < used; ++i) {
      present = present || into.modules[i] == module;
    }
    if (!present) {
      ++module->count;
      into.modules[used++] = module;
    }
  }
}

void releaseModulePins(ModulePins& pins, ReleaseList& closing) noexcept {
  pins.unpinnedCode = nullptr;
  pins.codeUnloading = false;
  if (pins.modules[0] == nullptr) {
    return;
  }
  const std::lock_guard<std::mutex> lock(g_pinMutex);
  for (PinnedModule*& module : pins.modules) {
    if (module != nullptr && unpinLocked(module)) {
      if (closing.tail != nullptr) {
        closing.tail->next = module;
      } else {
        closing.head = module;
      }
      closing.tail = module;
    }
    module = nullptr;
  }
}

void appendReleases(ReleaseList& into, ReleaseList& from) noexcept {
  if (from.head == nullptr) {
    return;
  }
  if (into.tail != nullptr) {
    into.tail->next = from.head;
  } else {
    into.head = from.head;
  }
  into.tail = from.tail;
  from = ReleaseList();
}

PinnedModule* popRelease(ReleaseList& list) noexcept {
  PinnedModule* const module = list.head;
  if (module != nullptr) {
    list.head = module->next;
    if (list.head == nullptr) {
      list.tail = nullptr;
    }
    module->next = nullptr;
  }
  return module;
}

void abandonReleases(ReleaseList& list) noexcept { list = ReleaseList(); }

bool closeReleasedModule(PinnedModule* module) noexcept {
  const CancellationOff noCancel;
  const bool same = reopenedSame(*module);
  if (same) {
    t_closing = module;
    closeModule(module->handle);
    t_closing = nullptr;
  }
  std::free(module->name);
  delete module;
  return same;
}

bool pinnedCodeMapped(const ModulePins& pins) noexcept {
  for (const PinnedModule* module : pins.modules) {
    if (module == nullptr) {
      break;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the module's first mapped byte
    if (!addressMapped(reinterpret_cast<const void*>(module->range.begin))) {
      return false;
    }
  }
  return pins.unpinnedCode == nullptr || (addressMapped(pins.unpinnedCode) && loadCount() == pins.loadsThen);
}

void lockModulePins() noexcept { g_pinMutex.lock(); }
void unlockModulePins() noexcept { g_pinMutex.unlock(); }

}  // namespace Orvane::Vistrel::Utility::Threading::detail
