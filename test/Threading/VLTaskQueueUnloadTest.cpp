// dlclose of the library's last user with work queued returns at once: the
// queued work keeps the plug-in loaded until it has run, and the library,
// once its queue was used, stays loaded for the rest of the process. This
// executable does not link OrvVlUtility: only the plug-in, loaded with
// dlopen, does. What ran is counted here, outside everything that is unloaded.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kWorkers = 5;
const char* const kPlugin = ORVVL_UNLOAD_PLUGIN;
const char* const kLibrary = ORVVL_UTILITY_SONAME;

using HandOverWorkers = void (*)(int count, bool (*mayStart)(), void (*ran)(int));

std::atomic<bool> g_mayStart{false};
std::atomic<int> g_ran{0};

bool mayStart() { return g_mayStart.load(); }
bool alwaysStart() { return true; }
void countRun(int /*index*/) { g_ran.fetch_add(1); }
void printRun(int index) { std::fprintf(stderr, "worker %d ran\n", index); }

bool libraryLoaded() {
  void* const handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

HandOverWorkers loadPlugin(void*& plugin) {
  plugin = dlopen(kPlugin, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<HandOverWorkers>(dlsym(plugin, "handOverWorkers"));
}

bool pluginLoaded() {
  void* const handle = dlopen(kPlugin, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

TEST(VLTaskQueueUnload, DlcloseOfTheLastUserReturnsAndTheQueuedWorkersRunBeforeThePluginGoes) {
  ASSERT_FALSE(libraryLoaded()) << "the test itself must not load " << kLibrary;
  void* plugin = nullptr;
  const HandOverWorkers handOver = loadPlugin(plugin);
  ASSERT_NE(handOver, nullptr) << dlerror();  // NOLINT(concurrency-mt-unsafe): only this thread uses dl*
  ASSERT_TRUE(libraryLoaded());

  handOver(kWorkers, &mayStart, &countRun);
  // The first worker holds the queue until dlclose has returned.
  EXPECT_EQ(dlclose(plugin), 0) << dlerror();  // NOLINT(concurrency-mt-unsafe): only this thread uses dl*
  EXPECT_EQ(g_ran.load(), 0);
  EXPECT_TRUE(pluginLoaded()) << "the queued workers' plug-in was unloaded before they ran";
  g_mayStart.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pluginLoaded() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(pluginLoaded()) << "the plug-in stayed loaded after its work ran";
  EXPECT_EQ(g_ran.load(), kWorkers);
  EXPECT_TRUE(libraryLoaded()) << kLibrary << " must stay loaded once its queue was used";
}

TEST(VLTaskQueueUnloadDeathTest, ProcessExitWaitsUntilEveryQueuedWorkerRan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Workers run in hand-over order, so the last one's line shows all ran.
  EXPECT_EXIT(
      {
        void* plugin = nullptr;
        const HandOverWorkers handOver = loadPlugin(plugin);
        if (handOver == nullptr) {
          std::fprintf(stderr, "cannot load the plug-in\n");
          std::_Exit(EXIT_FAILURE);
        }
        handOver(kWorkers, &alwaysStart, &printRun);
        std::exit(EXIT_SUCCESS);  // NOLINT(concurrency-mt-unsafe): exit, not _exit: unload joins the library's threads
      },
      ::testing::ExitedWithCode(EXIT_SUCCESS), "worker 4 ran");
}

}  // namespace
