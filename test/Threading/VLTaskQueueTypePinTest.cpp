// The module of a worker's type stays loaded until the worker is deleted,
// also when another module (here the program) hands it over: the host makes
// a worker through a plug-in's factory, hands it over and closes the plug-in.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include "support/Recording.h"
#include "support/TaskQueueNames.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <memory>

namespace {

using testsupport::waitFor;

using MakeWorker = void (*)(std::unique_ptr<VLIThreadWorker>*, const std::atomic<bool>*, std::atomic<int>*,
                            std::atomic<int>*);

bool pluginLoaded() {
  void* const handle = dlopen(ORVVL_FACTORY_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

TEST(VLTaskQueueTypePin, FactoryPluginStaysLoadedUntilItsWorkerIsDeleted) {
  void* const plugin = dlopen(ORVVL_FACTORY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();  // NOLINT(concurrency-mt-unsafe): one thread uses dl*
  const auto make = reinterpret_cast<MakeWorker>(dlsym(plugin, "makeWorker"));
  ASSERT_NE(make, nullptr) << dlerror();  // NOLINT(concurrency-mt-unsafe): one thread uses dl*
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  std::atomic<int> deleted{0};
  std::unique_ptr<VLIThreadWorker> made;
  make(&made, &release, &ran, &deleted);
  executeTaskLater(std::move(made));
  ASSERT_EQ(dlclose(plugin), 0);
  // A plug-in gone here takes the running worker's code with it.
  EXPECT_TRUE(pluginLoaded()) << "the plug-in was unloaded while its worker was queued";
  release = true;
  waitForQueuedTasks();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_TRUE(waitFor([] { return !pluginLoaded(); })) << "the plug-in stayed loaded after its worker was deleted";
}

}  // namespace
