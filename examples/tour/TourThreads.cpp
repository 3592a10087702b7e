#include "Tour.h"

#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLThread.h>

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
  Threading::VLSimpleThreadWorker worker([&] {
    for (int i = 0; i < 100000; ++i) {
      std::lock_guard<Threading::VLMutex> lock(mutex);
      ++counter;
    }
    std::printf("worker ran on thread %s\n", threadId().c_str());
  });
  Threading::VLThread first(&worker);
  Threading::VLThread second(&worker);
  first.start();
  second.start();
  std::printf("main thread %s started two VLThreads; running: %s, %s\n", threadId().c_str(),
              first.isRunning() ? "yes" : "no", second.isRunning() ? "yes" : "no");
  first.join();
  second.join();
  std::printf("counter under VLMutex after 2 x 100000 increments: %ld\n", counter);
}

}  // namespace tour
