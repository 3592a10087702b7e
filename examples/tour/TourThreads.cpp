/*
 * Runs one worker on two threads that share a counter under a mutex, then shows when a spin mutex
 * and a reader-writer mutex let another thread in. The first part is held back by a flag until the
 * main thread has looked at both threads. The second part tries each lock from a short-lived
 * thread while the main thread holds it.
 */
#include "Tour.h"

#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLReadWriteMutex.h>
#include <Utility/Threading/VLThread.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace tour {

namespace Threading = Orvane::Vistrel::Utility::Threading;

namespace {
std::string threadId() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}
}  // namespace

void threads() {
  printSection("Threads and locks");
  Threading::VLMutex mutex;
  long counter = 0;
  std::atomic<bool> go{false};
  // Both threads run this one callable and it captures locals by reference, so they must be joined
  // before the function returns.
  Threading::VLSimpleThreadWorker worker([&] {
    while (!go) {
      std::this_thread::yield();  // hold the worker until main has looked at isRunning()
    }
    for (int i = 0; i < 100000; ++i) {
      std::lock_guard<Threading::VLMutex> lock(mutex);
      ++counter;
    }
    std::printf("worker ran on thread %s\n", threadId().c_str());
  });
  Threading::VLThread first(&worker);
  Threading::VLThread second(&worker);
  first.start();
  const bool firstRunning = first.isRunning();  // true from start() until the worker returns
  second.start();
  const bool secondRunning = second.isRunning();
  std::printf("main thread %s started two VLThreads; running: %s, %s\n", threadId().c_str(),
              firstRunning ? "yes" : "no", secondRunning ? "yes" : "no");
  // Set after both isRunning() calls, or a quick worker might already be done, and before the
  // joins, which would otherwise wait forever.
  go = true;
  first.join();
  second.join();
  // Reading without the mutex is fine here, as both joins have completed.
  std::printf("counter under VLMutex after 2 x 100000 increments: %ld\n", counter);

  // Probes run on a thread of their own: neither lock may be taken twice by
  // one thread.
  auto elsewhere = [](auto probe) {
    bool result = false;
    // Joined within the same statement, so result is written before it is read and the references
    // stay valid.
    std::thread([&] { result = probe(); }).join();
    return result ? "yes" : "no";
  };
  Threading::VLSpinMutex spin;
  Threading::VLSpinMutex sameSpin(spin);  // a copy shares the spin mutex
  {
    std::lock_guard<Threading::VLSpinMutex> lock(spin);
    std::printf("VLSpinMutex held; free through its copy: %s\n", elsewhere([&] {
                  const bool taken = sameSpin.tryLock();
                  // Unlocks only what it took, so the probe leaves the mutex as it found it.
                  if (taken) {
                    sameSpin.unlock();
                  }
                  return taken;
                }));
  }

  Threading::VLReadWriteMutex table;
  auto readerMayEnter = [&] {
    const bool entered = table.tryLockRead();
    if (entered) {
      table.unlock();
    }
    return entered;
  };
  // Declared after table, so it is destroyed first and releases its hold while the mutex still
  // exists.
  Threading::VLReadWriteMutex::ScopeLock lock(table, false);
  std::printf("ScopeLock holds as reader; another reader may enter: %s\n", elsewhere(readerMayEnter));
  // False means the hold was given up on the way, so anything read before would have to be read
  // again.
  const bool kept = lock.upgradeToWriter();
  std::printf("upgraded to writer %s; another reader may enter: %s\n",
              kept ? "without giving up the hold" : "after giving it up", elsewhere(readerMayEnter));
}

}  // namespace tour
