// The lock wrappers and VLThread side by side with the primitives they wrap.
// Each lock iteration is one acquire, a touch of the guarded counter and one
// release: "Uncontended" on one thread back to back; "Contended" on 2, 4 and 8
// threads sharing one lock, each with a little local work between its holds.
// Times are wall-clock per operation over all threads.
#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLReadWriteMutex.h>
#include <Utility/Threading/VLThread.h>

#include <benchmark/benchmark.h>
#include <tbb/spin_mutex.h>
#include <tbb/spin_rw_mutex.h>

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace {

namespace Threading = Orvane::Vistrel::Utility::Threading;

// Each side names its lock type and how it takes and releases a hold.
struct OursMutex {
  using Lock = Threading::VLMutex;
  static void acquire(Lock& lock) { lock.lock(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct StdMutex {
  using Lock = std::mutex;
  static void acquire(Lock& lock) { lock.lock(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct OursSpin {
  using Lock = Threading::VLSpinMutex;
  static void acquire(Lock& lock) { lock.lock(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct TbbSpin {
  using Lock = tbb::spin_mutex;
  static void acquire(Lock& lock) { lock.lock(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct OursRead {
  using Lock = Threading::VLReadWriteMutex;
  static void acquire(Lock& lock) { lock.lockRead(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct TbbRead {
  using Lock = tbb::spin_rw_mutex;
  static void acquire(Lock& lock) { lock.lock_shared(); }
  static void release(Lock& lock) { lock.unlock_shared(); }
};
struct StdSharedRead {
  using Lock = std::shared_mutex;
  static void acquire(Lock& lock) { lock.lock_shared(); }
  static void release(Lock& lock) { lock.unlock_shared(); }
};
struct OursWrite {
  using Lock = Threading::VLReadWriteMutex;
  static void acquire(Lock& lock) { lock.lockWrite(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct TbbWrite {
  using Lock = tbb::spin_rw_mutex;
  static void acquire(Lock& lock) { lock.lock(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct StdSharedWrite {
  using Lock = std::shared_mutex;
  static void acquire(Lock& lock) { lock.lock(); }
  static void release(Lock& lock) { lock.unlock(); }
};

// Lock and counter each on a cache line of their own, for every side alike.
constexpr std::size_t kCacheLine = 64;
alignas(kCacheLine) long g_counter = 0;  // guarded by whichever lock the running benchmark holds

// Work a thread does between two holds. Without it the thread that has just
// released a spin lock takes it straight back, the lock rarely changes hands,
// and the figure measures how soon after unlock() the next lock() comes
// rather than the lock under contention.
void localWork(int steps) {
  unsigned value = 1;
  for (int i = 0; i < steps; ++i) {
    value = value * 1664525U + 1013904223U;
    benchmark::DoNotOptimize(value);
  }
}

// One hold per iteration. `write`: the hold is exclusive and increments the
// counter; readers only read it. `steps`: local work between holds.
template <typename Side, bool write, int steps>
void lockUnlock(benchmark::State& state) {
  alignas(kCacheLine) static typename Side::Lock lock;  // shared by the threads of a run
  for (auto _ : state) {
    if constexpr (steps > 0) {
      localWork(steps);
    }
    Side::acquire(lock);
    if constexpr (write) {
      ++g_counter;
    } else {
      long value = g_counter;
      benchmark::DoNotOptimize(value);
    }
    Side::release(lock);
  }
}

void threadStartJoinOurs(benchmark::State& state) {
  Threading::VLSimpleThreadWorker worker([] {});
  Threading::VLThread thread(&worker);
  for (auto _ : state) {
    thread.start();
    thread.join();
  }
}

void threadStartJoinStd(benchmark::State& state) {
  for (auto _ : state) {
    std::thread thread([] {});
    thread.join();
  }
}

using Function = void (*)(benchmark::State&);

struct Side {
  const char* name;
  Function function;
};

struct Group {
  const char* name;
  Side uncontended[3];  // ours first; a null name ends the list
  Side contended[3];
};

constexpr int kLocalWork = 32;

// Registers the sides of a group for one thread count next to each other, so
// that machine noise drifts as little as possible between them.
bool registerAll() {
  const Group groups[] = {
      {"Mutex",
       {{"ours", lockUnlock<OursMutex, true, 0>}, {"std", lockUnlock<StdMutex, true, 0>}, {}},
       {{"ours", lockUnlock<OursMutex, true, kLocalWork>}, {"std", lockUnlock<StdMutex, true, kLocalWork>}, {}}},
      {"SpinMutex",
       {{"ours", lockUnlock<OursSpin, true, 0>}, {"tbb", lockUnlock<TbbSpin, true, 0>}, {}},
       {{"ours", lockUnlock<OursSpin, true, kLocalWork>}, {"tbb", lockUnlock<TbbSpin, true, kLocalWork>}, {}}},
      {"RWMutexRead",
       {{"ours", lockUnlock<OursRead, false, 0>},
        {"tbb", lockUnlock<TbbRead, false, 0>},
        {"std_shared", lockUnlock<StdSharedRead, false, 0>}},
       {{"ours", lockUnlock<OursRead, false, kLocalWork>},
        {"tbb", lockUnlock<TbbRead, false, kLocalWork>},
        {"std_shared", lockUnlock<StdSharedRead, false, kLocalWork>}}},
      {"RWMutexWrite",
       {{"ours", lockUnlock<OursWrite, true, 0>},
        {"tbb", lockUnlock<TbbWrite, true, 0>},
        {"std_shared", lockUnlock<StdSharedWrite, true, 0>}},
       {{"ours", lockUnlock<OursWrite, true, kLocalWork>},
        {"tbb", lockUnlock<TbbWrite, true, kLocalWork>},
        {"std_shared", lockUnlock<StdSharedWrite, true, kLocalWork>}}},
  };
  auto add = [](const std::string& group, const Side* sides, int threads) {
    for (const Side* side = sides; side != sides + 3 && side->name != nullptr; ++side) {
      const std::string name = group + ":" + side->name;
      benchmark::RegisterBenchmark(name.c_str(), side->function)->Threads(threads)->UseRealTime()->MinTime(0.25);
    }
  };
  for (const Group& group : groups) {
    add(std::string(group.name) + "Uncontended", group.uncontended, 1);
    for (const int threads : {2, 4, 8}) {
      add(std::string(group.name) + "Contended", group.contended, threads);
    }
  }
  benchmark::RegisterBenchmark("ThreadStartJoin:ours", threadStartJoinOurs)->UseRealTime();
  benchmark::RegisterBenchmark("ThreadStartJoin:std", threadStartJoinStd)->UseRealTime();
  return true;
}

[[maybe_unused]] const bool g_registered = registerAll();

}  // namespace
