// A plug-in for the queue's edge cases at unload: a static thread that waits
// for the queue, static destructors that hand over and wait on the queue's
// thread, and a worker that closes its own plug-in's last handle.
#include <Utility/Threading/VLTaskGroup.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#define ORVVL_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

using Orvane::Vistrel::Utility::Threading::executeTaskLater;
using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;
using Orvane::Vistrel::Utility::Threading::VLTaskGroup;
using Orvane::Vistrel::Utility::Threading::VLThread;
using Orvane::Vistrel::Utility::Threading::waitForQueuedTasks;

using Report = void (*)(const char* what, int name, bool alive);

bool waitUntil(bool (*condition)()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (condition != nullptr && !condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

VLTaskGroup g_group;

// Destroyed first at unload (made last): what the host asked it to do then.
struct Statics {
  std::atomic<bool> alive{true};
  std::atomic<int> name{0};
  std::atomic<void (*)()> handOverAtUnload{nullptr};
  std::atomic<bool> waitProcessWide{true};
  ~Statics() {
    if (void (*const work)() = handOverAtUnload.load()) {
      // Code of the host: it stays loaded after this plug-in.
      executeTaskLater(std::make_unique<VLSimpleThreadWorker>(work));
      if (waitProcessWide.load()) {
        waitForQueuedTasks();
      }
      g_group.executeTaskLater(std::make_unique<VLSimpleThreadWorker>(work));
      g_group.wait();
    }
    alive = false;
  }
} g_statics;

// Destroyed before g_statics: at unload, if the host asked for it, hands over
// work of the plug-in's own code outside a group; then waits for that group
// only, whose work is queued first (that wait ends with the grouped work, so
// the plug-in's work must not start before the unload has ended), or takes
// its time.
std::atomic<void (*)(const char*)> g_noteAtUnload{nullptr};
std::atomic<bool> g_waitForAnotherGroup{false};
struct HandsOverItsOwnWork {
  ~HandsOverItsOwnWork() {
    void (*const note)(const char*) = g_noteAtUnload.load();
    if (note == nullptr) {
      return;
    }
    note("unloading");
    VLTaskGroup group;
    if (g_waitForAnotherGroup.load()) {
      group.executeTaskLater(std::make_unique<VLSimpleThreadWorker>([note] { note("grouped work"); }));
    }
    executeTaskLater(std::make_unique<VLSimpleThreadWorker>([note] {
      note("plug-in work started");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      note("plug-in work ended");
    }));
    if (g_waitForAnotherGroup.load()) {
      group.wait();
    } else {
      note("handed over");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
} g_handsOverItsOwnWork;

// A thread of the plug-in that keeps waiting for the queue until stopped.
class QueueWatcher : public VLIThreadWorker {
 public:
  void start() override {
    while (!m_stop.load()) {
      waitForQueuedTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void stop() override { m_stop = true; }

 private:
  std::atomic<bool> m_stop{false};
};

// Declared after g_statics, so destroyed before it: the thread is stopped
// and joined at unload.
struct Watcher {
  QueueWatcher worker;
  std::unique_ptr<VLThread> thread;
  ~Watcher() { thread.reset(); }
} g_watcher;

// Reports this load's name and statics, from the worker and a follow-up it
// hands over; optionally closes `handle` (the plug-in's last) first.
class Checked : public VLIThreadWorker {
 public:
  Checked(bool (*mayRun)(), Report report, void* handle, bool (*followUpMayRun)(), bool followUp)
      : m_mayRun(mayRun), m_report(report), m_handle(handle), m_followUpMayRun(followUpMayRun), m_followUp(followUp) {}
  void start() override {
    if (!waitUntil(m_mayRun)) {
      m_report("timeout", -1, false);
      return;
    }
    if (m_handle != nullptr) {
      dlclose(m_handle);
    }
    if (m_followUp) {
      executeTaskLater(std::make_unique<Checked>(m_followUpMayRun, m_report, nullptr, nullptr, false));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_report(m_followUp ? "worker" : "follow-up", g_statics.name.load(), g_statics.alive.load());
  }
  void stop() override {}

 private:
  bool (*m_mayRun)();
  Report m_report;
  void* m_handle;
  bool (*m_followUpMayRun)();
  bool m_followUp;
};

// Asked for by the host through the environment: hands over at load, under
// dlopen's lock, and with "wait" waits for its group there.
std::atomic<int> g_loadWorkRuns{0};
struct HandsOverAtLoad {
  HandsOverAtLoad() {
    const char* const mode = std::getenv("ORVVL_EDGE_HAND_OVER_AT_LOAD");  // NOLINT(concurrency-mt-unsafe)
    if (mode == nullptr) {
      return;
    }
    executeTaskLater(std::make_unique<VLSimpleThreadWorker>([] { ++g_loadWorkRuns; }));
    executeTaskLater(std::make_unique<VLSimpleThreadWorker>([] { ++g_loadWorkRuns; }));
    g_group.executeTaskLater(std::make_unique<VLSimpleThreadWorker>([] { ++g_loadWorkRuns; }));
    if (mode[0] == 'w') {
      g_group.wait();
    }
  }
} g_handsOverAtLoad;

}  // namespace

ORVVL_PLUGIN_ENTRY int loadWorkRuns() {
  waitForQueuedTasks();
  return g_loadWorkRuns.load();
}
ORVVL_PLUGIN_ENTRY void setLoadName(int name) { g_statics.name = name; }
ORVVL_PLUGIN_ENTRY int loadName() { return g_statics.name.load(); }

// Starts the plug-in's thread that keeps waiting for the queue.
ORVVL_PLUGIN_ENTRY void startQueueWatcher() {
  g_watcher.thread = std::make_unique<VLThread>(&g_watcher.worker);
  g_watcher.thread->start();
}

// At unload, hands `work` over twice (plain and grouped) and waits for the
// group, and first for the whole queue if `processWide`.
ORVVL_PLUGIN_ENTRY void handOverAtUnload(void (*work)(), bool processWide) {
  g_statics.waitProcessWide = processWide;
  g_statics.handOverAtUnload = work;
}

// Hands over a checked worker (see Checked) through the group or not; its
// follow-up waits until followUpMayRun() (at most 20 s).
ORVVL_PLUGIN_ENTRY void handOverChecked(bool (*mayRun)(), Report report, void* handle, bool (*followUpMayRun)(),
                                        bool grouped) {
  auto worker = std::make_unique<Checked>(mayRun, report, handle, followUpMayRun, true);
  if (grouped) {
    g_group.executeTaskLater(std::move(worker));
  } else {
    executeTaskLater(std::move(worker));
  }
}

// At unload, see HandsOverItsOwnWork; `note` reports to the host.
ORVVL_PLUGIN_ENTRY void handOverItsOwnWorkAtUnload(void (*note)(const char*), bool waitForAnotherGroup) {
  g_waitForAnotherGroup = waitForAnotherGroup;
  g_noteAtUnload = note;
}
