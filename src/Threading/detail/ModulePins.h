// References that keep a module's code mapped while the background queue
// holds work from it. A hand-over pins the module that holds the caller's code
// and the module of the worker's type; the queue releases both once the
// worker has been deleted.
#ifndef ORVVL_SRC_THREADING_DETAIL_MODULEPINS_H
#define ORVVL_SRC_THREADING_DETAIL_MODULEPINS_H

namespace Orvane::Vistrel::Utility::Threading::detail {

struct PinnedModule;

// At most two modules: the caller's and the worker type's, when they differ.
struct ModulePins {
  PinnedModule* modules[2] = {nullptr, nullptr};
};

// Once, at the first hand-over: keeps this library loaded for the rest of the
// process and notes the address ranges of the program and of the library,
// which are never pinned. Call it where no lock of the queue is held.
void initModulePins() noexcept;

// Pins the modules that hold `caller` and `type` (addresses of code or data).
// The first pin of a module calls into the dynamic loader (its lock); later
// ones while the module is pinned only count. A module that cannot be pinned
// (the main program, this library, one being unloaded) is left out. Call it
// where no lock of the queue is held.
ModulePins pinModules(const void* caller, const void* type) noexcept;

// Gives the references back; the last one may unload a module, running its
// static destructors on the calling thread. Call it where no lock is held.
void releaseModulePins(ModulePins& pins) noexcept;

// fork(): the prepare handler holds the pin table's lock across fork().
void lockModulePins() noexcept;
void unlockModulePins() noexcept;

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // ORVVL_SRC_THREADING_DETAIL_MODULEPINS_H
