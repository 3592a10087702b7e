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

// Ends the calling thread and gives back its reference in one step
// (FreeLibraryAndExitThread): the module may be unmapped only once the thread
// has stopped running its code. Returns only for a null pin.
void unpinLibraryAndExitThread(LibraryPin pin) noexcept;

// Keeps the loaded DLL of the given name loaded for the rest of the process;
// false if no DLL of that name is loaded.
bool pinModuleForever(const wchar_t* name) noexcept;

// True once the process is exiting (DLL_PROCESS_DETACH from ExitProcess): the
// other threads have been ended wherever they were, also inside a lock.
bool processIsExiting() noexcept;

}  // namespace Orvane::Vistrel::Utility::Threading::detail

#endif  // defined(_WIN32)

#endif  // ORVVL_UTILITY_SRC_THREADING_DETAIL_LIBRARYLIFETIME_H
