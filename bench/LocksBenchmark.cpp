// The lock wrappers and VLThread side by side with the primitives they wrap.
// Each lock iteration is one acquire, a touch of the guarded counter and one
// release: "Uncontended" on one thread back to back; "Contended" on 2, 4 and 8
// threads sharing one lock, each with a little local work between its holds.
// Times are wall-clock per operation over all threads. The "std_names" sides
// take our locks through the standard library's names (lock_shared, try_lock,
// ...), which must cost what the library's own names cost: they compile to the
// same calls, so their ratios measure only noise (run them with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=10).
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
struct OursReadStdNames {
  using Lock = Threading::VLReadWriteMutex;
  static void acquire(Lock& lock) { lock.lock_shared(); }
  static void release(Lock& lock) { lock.unlock_shared(); }
};
struct OursWrite {
  using Lock = Threading::VLReadWriteMutex;
  static void acquire(Lock& lock) { lock.lockWrite(); }
  static void release(Lock& lock) { lock.unlock(); }
};
struct OursWriteStdNames {
  using Lock = Threading::VLReadWriteMutex;
  static void acquire(Lock& lock) { lock.lock(); }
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

// One successful attempt and its release per iteration, through the
// library's name for the attempt or the standard one.
template <typename Lock, bool (Lock::*attempt)()>
void tryLockUnlock(benchmark::State& state) {
  alignas(kCacheLine) static Lock lock;
  for (auto _ : state) {
    if ((lock.*attempt)()) {
      ++g_counter;
      lock.unlock();
    }
  }
}

template <typename Lock, bool (Lock::*attempt)() noexcept>
void tryLockUnlockNoexcept(benchmark::State& state) {
  alignas(kCacheLine) static Lock lock;
  for (auto _ : state) {
    if ((lock.*attempt)()) {
      ++g_counter;
      lock.unlock();
    }
  }
}

// std::scoped_lock and std::unique_lock over our lock against calling its
// operations by hand.
template <typename Lock>
void scopedLockHelper(benchmark::State& state) {
  alignas(kCacheLine) static Lock lock;
  for (auto _ : state) {
    const std::scoped_lock hold(lock);
    ++g_counter;
  }
}

template <typename Lock>
void uniqueLockTryToLock(benchmark::State& state) {
  alignas(kCacheLine) static Lock lock;
  for (auto _ : state) {
    const std::unique_lock<Lock> hold(lock, std::try_to_lock);
    if (hold.owns_lock()) {
      ++g_counter;
    }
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
  Side uncontended[4];  // ours first; a null name ends the list
  Side contended[4];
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
        {"std_names", lockUnlock<OursReadStdNames, false, 0>},
        {"tbb", lockUnlock<TbbRead, false, 0>},
        {"std_shared", lockUnlock<StdSharedRead, false, 0>}},
       {{"ours", lockUnlock<OursRead, false, kLocalWork>},
        {"std_names", lockUnlock<OursReadStdNames, false, kLocalWork>},
        {"tbb", lockUnlock<TbbRead, false, kLocalWork>},
        {"std_shared", lockUnlock<StdSharedRead, false, kLocalWork>}}},
      {"RWMutexWrite",
       {{"ours", lockUnlock<OursWrite, true, 0>},
        {"std_names", lockUnlock<OursWriteStdNames, true, 0>},
        {"tbb", lockUnlock<TbbWrite, true, 0>},
        {"std_shared", lockUnlock<StdSharedWrite, true, 0>}},
       {{"ours", lockUnlock<OursWrite, true, kLocalWork>},
        {"std_names", lockUnlock<OursWriteStdNames, true, kLocalWork>},
        {"tbb", lockUnlock<TbbWrite, true, kLocalWork>},
        {"std_shared", lockUnlock<StdSharedWrite, true, kLocalWork>}}},
  };
  auto add = [](const std::string& group, const Side* sides, int threads) {
    for (const Side* side = sides; side != sides + 4 && side->name != nullptr; ++side) {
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
  // Uncontended, one thread: the library's names against the standard ones.
  const Side standardNames[][2] = {
      {{"MutexTryLock:ours", tryLockUnlock<Threading::VLMutex, &Threading::VLMutex::tryLock>},
       {"MutexTryLock:std_names", tryLockUnlock<Threading::VLMutex, &Threading::VLMutex::try_lock>}},
      {{"SpinMutexTryLock:ours", tryLockUnlockNoexcept<Threading::VLSpinMutex, &Threading::VLSpinMutex::tryLock>},
       {"SpinMutexTryLock:std_names",
        tryLockUnlockNoexcept<Threading::VLSpinMutex, &Threading::VLSpinMutex::try_lock>}},
      {{"RWMutexTryLockWrite:ours",
        tryLockUnlockNoexcept<Threading::VLReadWriteMutex, &Threading::VLReadWriteMutex::tryLockWrite>},
       {"RWMutexTryLockWrite:std_names",
        tryLockUnlockNoexcept<Threading::VLReadWriteMutex, &Threading::VLReadWriteMutex::try_lock>}},
      {{"MutexHelpers:ours", lockUnlock<OursMutex, true, 0>},
       {"MutexHelpers:std_scoped_lock", scopedLockHelper<Threading::VLMutex>}},
      {{"SpinMutexHelpers:ours", lockUnlock<OursSpin, true, 0>},
       {"SpinMutexHelpers:std_scoped_lock", scopedLockHelper<Threading::VLSpinMutex>}},
      {{"RWMutexHelpers:ours", lockUnlock<OursWrite, true, 0>},
       {"RWMutexHelpers:std_scoped_lock", scopedLockHelper<Threading::VLReadWriteMutex>}},
      {{"SpinMutexTryToLock:ours", tryLockUnlockNoexcept<Threading::VLSpinMutex, &Threading::VLSpinMutex::tryLock>},
       {"SpinMutexTryToLock:std_unique_lock", uniqueLockTryToLock<Threading::VLSpinMutex>}},
  };
  for (const auto& pair : standardNames) {
    for (const Side& side : pair) {
      benchmark::RegisterBenchmark(side.name, side.function)->UseRealTime()->MinTime(0.25);
    }
  }
  benchmark::RegisterBenchmark("ThreadStartJoin:ours", threadStartJoinOurs)->UseRealTime();
  benchmark::RegisterBenchmark("ThreadStartJoin:std", threadStartJoinStd)->UseRealTime();
  return true;
}

[[maybe_unused]] const bool g_registered = registerAll();

}  // namespace
