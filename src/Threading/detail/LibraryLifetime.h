// How the library's own threads and its unload meet on Windows. FreeLibrary
// and process exit run a DLL's static destructors under the loader lock, where
// joining a thread deadlocks (the ending thread needs that lock), and
// ExitProcess ends every other thread before those destructors run. So a
// thread that runs library code keeps the library loaded until its very end,
// and the destructors touch nothing a terminated thread may have held.
#ifndef ORVVL_UTILITY_SRC_THREADING_DETAIL_LIBRARYLIFETIME_H
#define ORVVL_UTILITY_SRC_THREADING_DETAIL_LIBRARYLIFETIME_H

#if defined(_WIN32)

#include <thread>

namespace Orvane::Vistrel::Utility::Threading::detail {

// An extra reference on this library's module (a DLL or, in a static build,
// the program), or null when the system refused one.
using LibraryPin = void*;

// Takes a reference, so that the module stays mapped after its users free it.
LibraryPin pinLibrary() noexcept;

// Gives back a reference that no thread ended with.
void unpinLibrary(LibraryPin pin) noexcept;

// The end of one launched thread, watched on the system's thread pool. Once
// the thread has ended, after the last of its code has run, the watch gives
// the thread's reference on this library back (FreeLibraryWhenCallbackReturns,
// so the library may be unmapped then without any of its code left on a
// stack) and joins the thread's std::thread if its owner let go of it.
struct ThreadEndWatch;

// Made before the launch, so that std::bad_alloc reaches the caller with
// nothing launched. Throws std::bad_alloc.
ThreadEndWatch* makeThreadEndWatch();

// For a launch that failed; null does nothing.
void discardThreadEndWatch(ThreadEndWatch* watch) noexcept;

// Takes over `watch` to watch the thread behind `thread` (a Win32 thread
// handle, not taken over), which holds `pin` (null: nothing to give back).
// Null when the system refused; the reference then stays, and the library is
// never unloaded, which is safe.
ThreadEndWatch* watchThreadEnd(ThreadEndWatch* watch, LibraryPin pin, void* thread) noexcept;

// The owner lets go of `thread`, launched with `watch` (may be null), and of
// its share of `watch`, without waiting for a thread that still runs: one
// that has ended is joined at once, one that runs is joined by the watch
// when it has ended. A thread that was joined is only forgotten.
//
// Never detached: MinGW-w64's threads (winpthreads) recycle a detached
// thread's record at once when the thread has returned from its function,
// while the thread still runs its exit callbacks (DLL_THREAD_DETACH, under
// the loader lock) on that record. The next thread launched reuses it, and
// the ending thread may then spin for good on a lock in it, holding the
// loader lock. A join returns once the thread's handle is signalled, when
// nothing of the thread runs any more.
void releaseThread(ThreadEndWatch* watch, std::thread& thread) noexcept;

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
