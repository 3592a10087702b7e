// References that keep a module's code mapped while the background queue
// holds work from it. A hand-over pins the modules of the code the queue will
// call (the worker's virtual functions, a callable's code), the caller's
// module and the running worker's pins; the queue releases them once the
// worker has been deleted, and the releaser thread closes a module whose last
// pin went.
#ifndef ORVVL_SRC_THREADING_DETAIL_MODULEPINS_H
#define ORVVL_SRC_THREADING_DETAIL_MODULEPINS_H

#include <cstddef>

namespace Orvane::Vistrel::Utility::Threading::detail {

struct PinnedModule;

// The distinct modules one worker keeps loaded.
struct ModulePins {
  static constexpr std::size_t kCapacity = 8;
  PinnedModule* modules[kCapacity] = {};
  // Code of a module that may have been being unloaded at the hand-over: not
  // pinned, so checked before the worker runs, with the number of loads the
  // loader had counted then (a load since may have mapped another module
  // there).
  const void* unpinnedCode = nullptr;
  unsigned long long loadsThen = 0;
  // The unpinned code lies in the module that the releaser was closing on the
  // hand-over's thread: its unmapping follows that close, maybe only after
  // the worker would have started, so the queue waits for the close first.
  bool codeUnloading = false;

  bool empty() const noexcept { return modules[0] == nullptr && unpinnedCode == nullptr; }
};

// Modules whose last pin went, oldest first, for the releaser to close.
struct ReleaseList {
  PinnedModule* head = nullptr;
  PinnedModule* tail = nullptr;

  bool empty() const noexcept { return head == nullptr; }
};

// Once, at the first hand-over: keeps this library loaded for the rest of the
// process and notes the address ranges of the program and of the library,
// which are never pinned. Call it where no lock of the queue is held.
void initModulePins() noexcept;

// Adds to `pins` the module that holds `address` (code or data), unless it is
// already there or is the program or this library. The first pin of a module
// calls into the dynamic loader (its lock); later ones while the module is
// pinned only count. A module that may be being unloaded (the releaser on this
// thread closes it, or a static destructor run by __cxa_finalize hands over)
// is not pinned; if `runs` (the queue will call that code) the address is
// kept as unpinned code, to be checked before the worker runs. A module that
// cannot be pinned otherwise is left out. Call it where no lock of the queue
// is held.
void pinModule(ModulePins& pins, const void* address, bool runs) noexcept;

// True for null and for an address in the program or this library, which
// are never unloaded.
bool neverPinned(const void* address) noexcept;

// pinModule() for each of `count` addresses of code the queue will call, then
// for `caller` (not run). Cheap for code of the program and of this library.
void pinCode(ModulePins& pins, const void* const* code, std::size_t count, const void* caller) noexcept;

// Adds references to the modules of `from` that `into` lacks, while room is
// left. Cheap: only counts.
void sharePins(ModulePins& into, const ModulePins& from) noexcept;

// Gives the references back; a module whose last reference went is appended
// to `closing`, still loaded. Never calls the dynamic loader.
void releaseModulePins(ModulePins& pins, ReleaseList& closing) noexcept;

// Moves the modules of `from` to the end of `into`.
void appendReleases(ReleaseList& into, ReleaseList& from) noexcept;

// The oldest module of `list`, taken out; null when empty.
PinnedModule* popRelease(ReleaseList& list) noexcept;

// Forgets the modules of `list` without closing them: they stay loaded.
void abandonReleases(ReleaseList& list) noexcept;

// The releaser's close of a module whose last pin went: asks the loader for
// the module again first and closes the handle only if that is the same load,
// still there (false otherwise: a module that was unloaded under its pin).
// Hand-overs from the module's code during the close pin nothing of it. May
// run the module's static destructors on the calling thread. Deletes
// `module`. Call it where no lock is held.
bool closeReleasedModule(PinnedModule* module) noexcept;

// True while every pinned module of `pins` is still mapped, and its unpinned
// code too, with no module loaded since the hand-over (which might have been
// mapped at the same place). Takes no lock of the dynamic loader that is held
// across a module's constructors or destructors.
bool pinnedCodeMapped(const ModulePins& pins) noexcept;

// fork(): the prepare handler holds the pin table's lock across fork().
void lockModulePins() noexcept;
void unlockModulePins() noexcept;

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_MODULEPINS_H
