// The background queue against a single-thread boost::asio::thread_pool given
// the same work: hand-over of 1,000,000 no-op workers from one and from four
// producer threads (until all have run), and the latency from a hand-over to
// the worker's start on an idle queue, which for the queue includes starting
// its thread. The "consumers" counter is the number of background threads
// that ran workers, per iteration: the queue's consumer ends whenever it
// catches up with its producers and the next hand-over starts a new one.
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::Threading::executeTaskLater;
using Orvane::Vistrel::Utility::Threading::VLIThreadWorker;
using Clock = std::chrono::steady_clock;

constexpr long kWorkers = 1'000'000;

// Counts a batch of workers down; the last one wakes the waiting producer.
class Countdown {
 public:
  void reset(long count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remaining.store(count);
    m_done = false;
  }

  void arrive() {
    if (m_remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
      m_changed.notify_all();
    }
  }

  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done; });
  }

 private:
  std::atomic<long> m_remaining{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;  // guarded by m_mutex
};

// Threads that ran at least one worker; a new thread starts with `seen` false.
std::atomic<long> g_threadsSeen{0};

void noteThread() {
  thread_local bool seen = false;
  if (!seen) {
    seen = true;
    g_threadsSeen.fetch_add(1, std::memory_order_relaxed);
  }
}

class NoOpWorker : public VLIThreadWorker {
 public:
  explicit NoOpWorker(Countdown& done) : m_done(done) {}
  void start() override {
    noteThread();
    m_done.arrive();
  }
  void stop() override {}

 private:
  Countdown& m_done;
};

template <typename HandOver>
void produce(int producers, const HandOver& handOver) {
  const long perProducer = kWorkers / producers;
  if (producers == 1) {
    for (long i = 0; i < perProducer; ++i) {
      handOver();
    }
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(producers);
  for (int producer = 0; producer < producers; ++producer) {
    threads.emplace_back([&] {
      for (long i = 0; i < perProducer; ++i) {
        handOver();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

void reportThroughput(benchmark::State& state, long threadsBefore) {
  state.SetItemsProcessed(state.iterations() * kWorkers);
  state.counters["consumers"] = benchmark::Counter(static_cast<double>(g_threadsSeen.load() - threadsBefore) /
                                                   static_cast<double>(state.iterations()));
}

void handOverOurs(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  Countdown done;
  const long threadsBefore = g_threadsSeen.load();
  for (auto _ : state) {
    done.reset(kWorkers);
    produce(producers, [&] { executeTaskLater(std::make_unique<NoOpWorker>(done)); });
    done.wait();
  }
  reportThroughput(state, threadsBefore);
}

void handOverAsio(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  Countdown done;
  boost::asio::thread_pool pool(1);
  const long threadsBefore = g_threadsSeen.load();
  for (auto _ : state) {
    done.reset(kWorkers);
    produce(producers,
            [&] { boost::asio::post(pool, [worker = std::make_unique<NoOpWorker>(done)] { worker->start(); }); });
    done.wait();
  }
  reportThroughput(state, threadsBefore);
  pool.join();
}

// Latency on an idle queue: the worker stamps its start; between iterations
// the consumer's thread is left to end, and every side rests a little so its
// thread is asleep (or gone) when the next hand-over arrives.
class Stamp {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_at = Clock::now();
    m_set = true;
    m_changed.notify_all();
  }

  Clock::time_point wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_set; });
    m_set = false;
    return m_at;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Clock::time_point m_at;  // guarded by m_mutex
  bool m_set = false;      // guarded by m_mutex
};

// Set by a worker on its thread; its destructor reports the thread's end.
struct ThreadEnd {
  Stamp* stamp = nullptr;
  ~ThreadEnd() {
    if (stamp != nullptr) {
      stamp->set();
    }
  }
};
thread_local ThreadEnd t_threadEnd;

class StampWorker : public VLIThreadWorker {
 public:
  StampWorker(Stamp& started, Stamp* threadEnded) : m_started(started), m_threadEnded(threadEnded) {}
  void start() override {
    m_started.set();
    noteThread();
    if (m_threadEnded != nullptr) {
      t_threadEnd.stamp = m_threadEnded;
    }
  }
  void stop() override {}

 private:
  Stamp& m_started;
  Stamp* m_threadEnded;
};

constexpr auto kRest = std::chrono::microseconds(200);

void reportLatency(benchmark::State& state, long threadsBefore) {
  state.counters["consumers"] = benchmark::Counter(static_cast<double>(g_threadsSeen.load() - threadsBefore) /
                                                   static_cast<double>(state.iterations()));
}

void idleLatencyOurs(benchmark::State& state) {
  Stamp started;
  Stamp threadEnded;
  const long threadsBefore = g_threadsSeen.load();
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    executeTaskLater(std::make_unique<StampWorker>(started, &threadEnded));
    const Clock::time_point at = started.wait();
    state.SetIterationTime(std::chrono::duration<double>(at - begin).count());
    threadEnded.wait();
    std::this_thread::sleep_for(kRest);
  }
  reportLatency(state, threadsBefore);
}

void idleLatencyAsio(benchmark::State& state) {
  Stamp started;
  boost::asio::thread_pool pool(1);
  const long threadsBefore = g_threadsSeen.load();
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    boost::asio::post(pool, [worker = std::make_unique<StampWorker>(started, nullptr)] { worker->start(); });
    const Clock::time_point at = started.wait();
    state.SetIterationTime(std::chrono::duration<double>(at - begin).count());
    std::this_thread::sleep_for(kRest);
  }
  reportLatency(state, threadsBefore);
  pool.join();
}

// The floor for a queue whose thread starts on demand: a bare std::thread
// per hand-over.
void idleLatencyThread(benchmark::State& state) {
  Stamp started;
  const long threadsBefore = g_threadsSeen.load();
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    std::thread thread([worker = std::make_unique<StampWorker>(started, nullptr)] { worker->start(); });
    const Clock::time_point at = started.wait();
    state.SetIterationTime(std::chrono::duration<double>(at - begin).count());
    thread.join();
    std::this_thread::sleep_for(kRest);
  }
  reportLatency(state, threadsBefore);
}

}  // namespace

BENCHMARK(handOverOurs)
    ->Name("TaskQueueHandOver:ours")
    ->ArgName("producers")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(handOverAsio)
    ->Name("TaskQueueHandOver:asio")
    ->ArgName("producers")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(idleLatencyOurs)
    ->Name("TaskQueueIdleLatency:ours")
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(idleLatencyAsio)
    ->Name("TaskQueueIdleLatency:asio")
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(idleLatencyThread)
    ->Name("TaskQueueIdleLatency:thread")
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
