// What the plug-in host tests share: whether a module is loaded, opening a
// plug-in, finding its entries, and a bounded wait. Each ends the process
// with its own exit code when it fails, so a scenario that runs in a child
// reports where it stopped.
#ifndef ORVVL_TEST_SUPPORT_PLUGINHOST_H
#define ORVVL_TEST_SUPPORT_PLUGINHOST_H

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {

// Whether `module` is loaded now; loads nothing.
inline bool loaded(const char* module) {
  void* const handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

// Opens the plug-in `module` with its symbols kept local; exit code 92 if
// it cannot be loaded.
inline void* openModule(const char* module) {
  void* const plugin = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n",
                 dlerror());  // NOLINT(concurrency-mt-unsafe): one thread uses dl*
    std::_Exit(92);
  }
  return plugin;
}

// The entry `name` of `module`, as a function pointer of type Entry; exit
// code 90 if it is missing.
template <typename Entry>
Entry entry(void* module, const char* name) {
  void* const symbol = dlsym(module, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "missing entry %s\n", name);
    std::_Exit(90);
  }
  return reinterpret_cast<Entry>(symbol);
}

// Waits (at most 20 s) until `predicate` holds; exit code 94 after saying
// `what` timed out.
template <typename Predicate>
void waitOrExit(Predicate predicate, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "timed out: %s\n", what);
      std::_Exit(94);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport

#endif  // ORVVL_TEST_SUPPORT_PLUGINHOST_H
