// Unloading on Windows. This program links neither OrvVlUtility nor oneTBB:
// only the plug-in, loaded with LoadLibrary, does. FreeLibrary runs the DLLs'
// static destructors under the loader lock, where joining a thread deadlocks,
// and process exit ends the other threads before those destructors run. Work
// keeps the module that handed it over loaded until it has run, and the
// library stays loaded once its queue was used. Each scenario is bounded: a
// hang fails the test instead of blocking it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

constexpr const char* kPlugin = ORVVL_UNLOAD_PLUGIN;
constexpr const char* kLibrary = "libOrvVlUtility.dll";
constexpr const char* kPluginName = "libVLTaskQueueUnloadPlugin.dll";
constexpr const char* kExitChild = "--orvvl-exit-with-queued-work";
constexpr const char* kGroupExitChild = "--orvvl-exit-with-grouped-work";
constexpr int kWorkers = 5;
constexpr DWORD kBoundMs = 30000;

using HandOver = void (*)(int, bool (*)(), void (*)(int));
using Shutdown = void (*)();
using HandOverCalls = void (*)(std::function<void()>*, int);

std::atomic<int> g_ran{0};
std::atomic<bool> g_mayStart{false};

bool mayStart() { return g_mayStart.load(); }
void ran(int) { g_ran.fetch_add(1); }

template <typename Function>
Function entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Once the loader lock is held by a hung FreeLibrary, the process cannot end
// normally either: report and terminate.
[[noreturn]] void abandon(const char* what) {
  std::fprintf(stderr, "%s did not return within %lu ms: deadlock\n", what, static_cast<unsigned long>(kBoundMs));
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  std::abort();
}

// Ends the process if it is not dismissed within the bound. Started before the
// scenario, so that a FreeLibrary right after the drain, on the test's own
// thread, meets the queue's thread still on its way out.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : m_what(what), m_dismissed(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_thread([this] {
          m_running.store(true);
          if (::WaitForSingleObject(m_dismissed, kBoundMs) != WAIT_OBJECT_0) {
            abandon(m_what);
          }
        }) {
    while (!m_running.load()) {
      std::this_thread::yield();
    }
  }
  ~Watchdog() {
    ::SetEvent(m_dismissed);
    m_thread.join();
    ::CloseHandle(m_dismissed);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  const char* m_what;
  HANDLE m_dismissed;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};

template <typename Predicate>
bool waitUntil(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(VLTaskQueueWindowsUnload, FreeLibraryAfterTheDrainReturnsUnloadsThePluginAndTheLibraryStays) {
  ASSERT_EQ(::GetModuleHandleA(kLibrary), nullptr);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    g_ran.store(0);
    g_mayStart.store(true);
    const HMODULE plugin = ::LoadLibraryA(kPlugin);
    ASSERT_NE(plugin, nullptr) << "cannot load " << kPlugin << ": error " << ::GetLastError();
    {
      const Watchdog watchdog("the drain and FreeLibrary");
      entry<HandOver>(plugin, "handOverWorkers")(kWorkers, &mayStart, &ran);
      entry<Shutdown>(plugin, "shutdownPlugin")();
      // The queue's thread is still on its way out: the library must not
      // wait for it under the loader lock.
      EXPECT_TRUE(::FreeLibrary(plugin));
    }
    EXPECT_EQ(g_ran.load(), kWorkers);
    EXPECT_TRUE(waitUntil([] { return ::GetModuleHandleA(kPluginName) == nullptr; }));
    EXPECT_NE(::GetModuleHandleA(kLibrary), nullptr) << kLibrary << " must stay loaded once its queue was used";
  }
}

TEST(VLTaskQueueWindowsUnload, FreeLibraryAfterADrainThatWaitedForARunningWorkerUnloadsThePlugin) {
  g_ran.store(0);
  g_mayStart.store(false);
  const HMODULE plugin = ::LoadLibraryA(kPlugin);
  ASSERT_NE(plugin, nullptr);
  {
    const Watchdog watchdog("the drain and FreeLibrary");
    entry<HandOver>(plugin, "handOverWorkers")(kWorkers, &mayStart, &ran);
    // The first worker holds the queue until the drain has begun.
    std::thread release([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      g_mayStart.store(true);
    });
    entry<Shutdown>(plugin, "shutdownPlugin")();
    release.join();
    EXPECT_TRUE(::FreeLibrary(plugin));
  }
  EXPECT_EQ(g_ran.load(), kWorkers);
  EXPECT_TRUE(waitUntil([] { return ::GetModuleHandleA(kPluginName) == nullptr; }));
  EXPECT_NE(::GetModuleHandleA(kLibrary), nullptr);
}

// The host frees the library's last user while the queue still has work. The
// plug-in handed it over, so it stays loaded until the work has run, and
// FreeLibrary must not wait for it; then the plug-in goes and the library
// stays.
TEST(VLTaskQueueWindowsUnload, FreeLibraryOfTheLastUserWithWorkQueuedReturnsAndTheWorkStillRuns) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    g_ran.store(0);
    g_mayStart.store(false);
    const HMODULE plugin = ::LoadLibraryA(kPlugin);
    ASSERT_NE(plugin, nullptr);
    std::function<void()> calls[kWorkers];
    for (int index = 0; index < kWorkers; ++index) {
      calls[index] = [index] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (index == 0 && !mayStart() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ran(index);
      };
    }
    {
      const Watchdog watchdog("FreeLibrary with work queued");
      entry<HandOverCalls>(plugin, "handOverCalls")(calls, kWorkers);
      // The first call holds the queue until FreeLibrary has returned.
      EXPECT_TRUE(::FreeLibrary(plugin));
    }
    EXPECT_NE(::GetModuleHandleA(kPluginName), nullptr) << "the plug-in went before its work ran";
    EXPECT_EQ(g_ran.load(), 0);
    g_mayStart.store(true);
    EXPECT_TRUE(waitUntil([] { return g_ran.load() == kWorkers; })) << g_ran.load() << " of " << kWorkers << " ran";
    EXPECT_TRUE(waitUntil([] { return ::GetModuleHandleA(kPluginName) == nullptr; }))
        << "the plug-in stayed loaded after its work ran";
    EXPECT_NE(::GetModuleHandleA(kLibrary), nullptr);
  }
}

// The child: queued work, the first worker still blocked, and exit(0).
int exitWithQueuedWork() {
  const HMODULE plugin = ::LoadLibraryA(kPlugin);
  if (plugin == nullptr) {
    return 10;
  }
  entry<HandOver>(plugin, "handOverWorkers")(kWorkers, &mayStart, &ran);
  std::exit(0);
}

// The child: a plug-in whose static VLTaskGroup has work queued, and exit(0)
// without FreeLibrary. The group's destructor runs at DLL_PROCESS_DETACH,
// after ExitProcess has ended the queue's thread; it used to wait forever.
int exitWithGroupedWork() {
  const HMODULE plugin = ::LoadLibraryA(kPlugin);
  if (plugin == nullptr) {
    return 10;
  }
  entry<HandOver>(plugin, "handOverGroupedWorkers")(kWorkers, &mayStart, &ran);
  std::exit(0);
}

// Runs this program as a child in `mode` and expects it to end within the
// bound with exit code 0.
void expectChildEndsCleanly(const char* mode) {
  char self[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string command = std::string("\"") + self + "\" " + mode;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(
      ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  const DWORD waited = ::WaitForSingleObject(child.hProcess, kBoundMs);
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 4);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the process did not end within " << kBoundMs << " ms of exit(0)";
  // 0, not a crash code: the library touched nothing a terminated thread held.
  EXPECT_EQ(code, 0u);
}

TEST(VLTaskQueueWindowsUnload, ProcessExitWithQueuedWorkEndsPromptlyAndCleanly) { expectChildEndsCleanly(kExitChild); }

TEST(VLTaskQueueWindowsUnload, ProcessExitWithAPluginsStaticGroupHoldingWorkEnds) {
  expectChildEndsCleanly(kGroupExitChild);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kExitChild) == 0) {
    return exitWithQueuedWork();
  }
  if (argc == 2 && std::strcmp(argv[1], kGroupExitChild) == 0) {
    return exitWithGroupedWork();
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
