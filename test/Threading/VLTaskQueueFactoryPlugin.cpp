// A plug-in that makes workers of a class only it defines; the host hands
// them to the queue itself, so the plug-in is the module of the worker's
// type and not the caller's.
#include <Utility/Threading/VLThread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;

namespace {

// Waits in start() until `release` holds (at most 20 s), then counts its run;
// counts its deletion. Both in the plug-in's code. The destructor stays in
// the plug-in's code for a while, so that a plug-in unloaded before its
// worker has been deleted takes that code away under it.
class PluginWorker : public VLIThreadWorker {
 public:
  PluginWorker(const std::atomic<bool>& release, std::atomic<int>& ran, std::atomic<int>& deleted)
      : m_release(release), m_ran(ran), m_deleted(deleted) {}
  ~PluginWorker() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++m_deleted;
  }
  PluginWorker(const PluginWorker&) = delete;
  PluginWorker& operator=(const PluginWorker&) = delete;

  void start() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_release.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++m_ran;
  }
  void stop() override {}

 private:
  const std::atomic<bool>& m_release;
  std::atomic<int>& m_ran;
  std::atomic<int>& m_deleted;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void makeWorker(std::unique_ptr<VLIThreadWorker>* made,
                                                                  const std::atomic<bool>* release,
                                                                  std::atomic<int>* ran, std::atomic<int>* deleted) {
  *made = std::make_unique<PluginWorker>(*release, *ran, *deleted);
}
