// Soak test, not part of the default test run (scripts/soak.sh runs it):
// producers on several threads hand workers and delayed deletions to the
// background queue for a bounded time while readers and writers hammer a
// VLReadWriteMutex with upgrades. At the end every worker ran exactly once,
// every operation was performed and deleted exactly once, and the counters
// guarded by the lock are exact.
//
//   orvvl_soak [items] [seconds] [producers]   (defaults 10000000 120 8)
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLReadWriteMutex.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace Threading = Orvane::Vistrel::Utility::Threading;
namespace Memory = Orvane::Vistrel::Utility::Memory;
using Clock = std::chrono::steady_clock;

// Producer threads draw ids from one shared counter and hand each id to the background queue as a
// worker or a delayed deletion, which then marks its own slot in the ledger. Meanwhile four hammer
// threads change a pair of plain counters through every mode of the lock. The main thread joins
// the producers, queues a marker behind their work, waits for it, and only then stops the hammers
// and tallies. The order matters because the tally reads the ledger and the plain counters without
// a lock.
struct Ledger {
  explicit Ledger(std::size_t items) : ran(items), performed(items), deleted(items) {}
  std::vector<std::atomic<std::uint8_t>> ran;
  std::vector<std::atomic<std::uint8_t>> performed;
  std::vector<std::atomic<std::uint8_t>> deleted;
  std::atomic<std::size_t> handedOver{0};
};

class CountingWorker : public Threading::VLIThreadWorker {
 public:
  CountingWorker(Ledger& ledger, std::size_t id) : m_ledger(ledger), m_id(id) {}
  void start() override { m_ledger.ran[m_id].fetch_add(1, std::memory_order_relaxed); }
  void stop() override {}

 private:
  Ledger& m_ledger;
  std::size_t m_id;
};

// Performing and destroying are counted apart, so an operation that was performed but leaked, or
// destroyed without being performed, shows up in the tally.
class CountingDelete : public Memory::IVLDeleteOperation {
 public:
  CountingDelete(Ledger& ledger, std::size_t id) : m_ledger(ledger), m_id(id) {}
  ~CountingDelete() override { m_ledger.deleted[m_id].fetch_add(1, std::memory_order_relaxed); }
  void performDelete() override { m_ledger.performed[m_id].fetch_add(1, std::memory_order_relaxed); }

 private:
  Ledger& m_ledger;
  std::size_t m_id;
};

// Two counters that only change together under the writer's hold.
struct Guarded {
  Threading::VLReadWriteMutex mutex;
  std::uint64_t a = 0;  // guarded by mutex
  std::uint64_t b = 0;  // guarded by mutex
  // Counts the same increments as a and b but atomically. If two writers ever overlapped, a plain
  // counter could lose an update and fall behind this one.
  std::atomic<std::uint64_t> increments{0};
  // Atomic because several readers may hold the lock at once and report together.
  std::atomic<std::uint64_t> tornReads{0};
};

// Each thread steps its own linear congruential generator, so the threads share no random state.
// The choices come from bits 33 and up because the low bits of such a generator repeat after short
// periods.
void hammer(Guarded& guarded, const std::atomic<bool>& stop, unsigned seed) {
  std::uint64_t state = seed * 2654435761ULL + 1;
  while (!stop.load(std::memory_order_relaxed)) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    switch ((state >> 33) % 4) {
      case 0: {  // reader that sometimes upgrades
        Threading::VLReadWriteMutex::ScopeLock lock(guarded.mutex, false);
        if (guarded.a != guarded.b) {
          guarded.tornReads.fetch_add(1);
        }
        if ((state >> 40) % 2 == 0) {
          // What follows reads afresh as the writer, so a release on the way does not matter.
          static_cast<void>(lock.upgradeToWriter());
          ++guarded.a;
          ++guarded.b;
          guarded.increments.fetch_add(1, std::memory_order_relaxed);
        }
        break;
      }
      case 1: {  // writer that downgrades
        Threading::VLReadWriteMutex::ScopeLock lock(guarded.mutex, true);
        ++guarded.a;
        ++guarded.b;
        guarded.increments.fetch_add(1, std::memory_order_relaxed);
        // Other readers may now enter but no writer can, so the pair must still match after the
        // downgrade.
        lock.downgradeToReader();
        if (guarded.a != guarded.b) {
          guarded.tornReads.fetch_add(1);
        }
        break;
      }
      // The last two cases use the mutex without a scope object; the same unlock() ends a read
      // hold and a write hold.
      case 2:
        guarded.mutex.lockRead();
        if (guarded.a != guarded.b) {
          guarded.tornReads.fetch_add(1);
        }
        guarded.mutex.unlock();
        break;
      default:
        guarded.mutex.lockWrite();
        ++guarded.a;
        ++guarded.b;
        guarded.increments.fetch_add(1, std::memory_order_relaxed);
        guarded.mutex.unlock();
        break;
    }
  }
}

// Text that does not start with a number gives 0, not the fallback, which applies only when the
// argument is absent.
std::size_t argument(int argc, char** argv, int index, std::size_t fallback) {
  return argc > index ? static_cast<std::size_t>(std::strtoull(argv[index], nullptr, 10)) : fallback;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the soak run reads top to bottom
int main(int argc, char** argv) {
  const std::size_t items = argument(argc, argv, 1, 10'000'000);
  const auto seconds = std::chrono::seconds(argument(argc, argv, 2, 120));
  const std::size_t producers = argument(argc, argv, 3, 8);

  Ledger ledger(items);
  Guarded guarded;
  std::atomic<bool> stopHammer{false};
  std::atomic<std::size_t> next{0};
  const Clock::time_point begin = Clock::now();
  const Clock::time_point deadline = begin + seconds;

  std::vector<std::thread> hammers;
  for (unsigned i = 0; i < 4; ++i) {
    hammers.emplace_back(hammer, std::ref(guarded), std::cref(stopHammer), i + 1);
  }
  std::vector<std::thread> threads;
  for (std::size_t p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (;;) {
        const std::size_t id = next.fetch_add(1);
        // The clock is read only for ids divisible by 1024, to keep it out of the hot path. A
        // producer leaves when it draws such an id itself, so the others carry on a little past
        // the deadline. Each producer leaves exactly one drawn id unused.
        if (id >= items || ((id & 1023) == 0 && Clock::now() > deadline)) {
          return;
        }
        // The tally relies on this split: even ids are workers, odd ids are deletions.
        if (id % 2 == 0) {
          Threading::executeTaskLater(std::make_unique<CountingWorker>(ledger, id));
        } else {
          Memory::delayedDelete(std::make_unique<CountingDelete>(ledger, id));
        }
        ledger.handedOver.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double producing = std::chrono::duration<double>(Clock::now() - begin).count();

  // Everything handed over before this marker has run once the marker has.
  std::atomic<bool> drained{false};
  Threading::executeTaskLater(std::make_unique<Threading::VLSimpleThreadWorker>([&drained] { drained = true; }));
  // A queue that stops making progress ends the wait after ten minutes, and drained then stays
  // false, which fails the run.
  const Clock::time_point drainDeadline = Clock::now() + std::chrono::seconds(600);
  while (!drained && Clock::now() < drainDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double total = std::chrono::duration<double>(Clock::now() - begin).count();
  // The hammers run until here so that the lock stays contended during the drain too. Joining them
  // makes the plain reads of a and b below well ordered.
  stopHammer = true;
  for (std::thread& thread : hammers) {
    thread.join();
  }

  const std::size_t handed = ledger.handedOver.load();
  std::size_t bad = 0;
  for (std::size_t id = 0; id < items; ++id) {
    // Drawn ids are the handed ones plus one unused per producer. If 8 producers stop with 20480
    // as the last id, 20481 were drawn and 20473 handed over, so the bound 20473 + 8 covers them
    // all. An id with no marks is skipped here, as it may be an unused one.
    const bool wasHanded = id < handed + producers && ledger.ran[id] + ledger.performed[id] + ledger.deleted[id] > 0;
    if (!wasHanded) {
      continue;
    }
    const bool ok = id % 2 == 0 ? ledger.ran[id] == 1 : (ledger.performed[id] == 1 && ledger.deleted[id] == 1);
    bad += ok ? 0 : 1;
  }
  // Catches lost items, which the loop above skips: each handed id must have left a mark, so seen
  // has to equal handed.
  std::size_t seen = 0;
  for (std::size_t id = 0; id < items; ++id) {
    seen += (ledger.ran[id] + ledger.deleted[id]) > 0 ? 1 : 0;
  }
  const bool exact = guarded.a == guarded.increments && guarded.b == guarded.increments;
  std::printf("soak: %zu hand-overs (%zu producers) in %.1f s, drained after %.1f s: %.0f per second\n", handed,
              producers, producing, total, static_cast<double>(handed) / total);
  std::printf(
      "soak: ran or deleted %zu of %zu, %zu not exactly once; lock counters %s (%llu increments), %llu torn "
      "reads\n",
      seen, handed, bad, exact ? "exact" : "WRONG", static_cast<unsigned long long>(guarded.increments.load()),
      static_cast<unsigned long long>(guarded.tornReads.load()));
  const bool passed = drained && seen == handed && bad == 0 && exact && guarded.tornReads == 0;
  std::printf("soak: %s\n", passed ? "passed" : "FAILED");
  return passed ? 0 : 1;
}
