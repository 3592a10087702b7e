// README example: a blocking mutex held through std::lock_guard, and a spin
// mutex.
// [readme]
#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLThread.h>

#include <cstdio>
#include <mutex>

namespace Threading = Orvane::Vistrel::Utility::Threading;

int main() {
  Threading::VLMutex mutex;
  long counter = 0;  // guarded by mutex
  Threading::VLSimpleThreadWorker worker([&] {
    for (int i = 0; i < 100'000; ++i) {
      std::lock_guard<Threading::VLMutex> lock(mutex);  // released on every way out
      ++counter;
    }
  });
  Threading::VLThread first(&worker);
  Threading::VLThread second(&worker);
  first.start();
  second.start();
  first.join();
  second.join();
  std::printf("counter: %ld\n", counter);

  Threading::VLSpinMutex spin;  // busy-waits: for a few instructions at a time
  if (spin.tryLock()) {         // never waits
    std::puts("spin mutex taken");
    spin.unlock();
  }
}
// [readme end]
