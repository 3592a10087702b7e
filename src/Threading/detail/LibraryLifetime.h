// How the library's own threads and its unload meet on Windows. FreeLibrary
// and process exit run a DLL's static destructors under the loader lock, where
// joining a thread deadlocks (the ending thread needs that lock), and
// ExitProcess ends every other thread before those destructors run. So a
// thread that runs library code keeps the library loaded until its very end,
// and the destructors touch nothing a terminated thread may have held.
#ifndef ORVVL_UTILITY_SRC_THREADING_DETAIL_LIBRARYLIFETIME_H
#define ORVVL_UTILITY_SRC_THREADING_DETAIL_LIBRARYLIFETIME_H

#if defined(_WIN32)

namespace Orvane::Vistrel::Utility::Threading::detail {

// An extra reference on this library's module (a DLL or, in a static build,
// the program), or null when the system refused one.
using LibraryPin = void*;

// Takes a reference, so that the module stays mapped after its users free it.
LibraryPin pinLibrary() noexcept;

// Gives back a reference that no thread ended with.
void unpinLibrary(LibraryPin pin) noexcept;

// Gives the reference back once the thread behind `thread` (a Win32 thread
// handle, not taken over) has ended, after the last of its code has run: a
// thread-pool wait, whose pool unloads the library after the callback
// (FreeLibraryWhenCallbackReturns). Without one the reference stays, and the
// library is then never unloaded, which is safe.
void unpinLibraryWhenThreadEnds(LibraryPin pin, void* thread) noexcept;

// Keeps the loaded DLL of the given name loaded for the rest of the process;
// false if no DLL of that name is loaded.
bool pinModuleForever(const wchar_t* name) noexcept;

// True once the process is exiting (DLL_PROCESS_DETACH from ExitProcess): the
// other threads have been ended wherever they were, also inside a lock.
bool processIsExiting() noexcept;

// At detach during process exit: writes to the standard error stream how many
// queued workers are left neither run nor deleted (nothing for none). Uses no
// heap and no lock.
void reportDroppedAtExit(unsigned long long count) noexcept;

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // defined(_WIN32)

#endif  // ORVVL_UTILITY_SRC_THREADING_DETAIL_LIBRARYLIFETIME_H
