// A program outside the library's build that uses the installed headers and
// libraries of every family the package provides.
#include <Common/VLString.h>
#include <DevTools/VLLog.h>
#include <DevTools/VLTimer.h>
#include <SolidModeling/VLSolidBody.h>
#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLThread.h>
#include <Utility/VLVersion.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#if ORVVL_UTILITY_VERSION_MAJOR < 1
#error "unexpected version"
#endif

namespace Threading = Orvane::Vistrel::Utility::Threading;

int main() {
  std::atomic<int> ran{0};
  Threading::VLMutex mutex;
  Threading::VLSimpleThreadWorker worker([&] {
    std::lock_guard<Threading::VLMutex> lock(mutex);
    ++ran;
  });
  {
    Threading::VLThread thread(&worker);
    thread.start();
    thread.join();
  }
  Orvane::Vistrel::Utility::Log::VLLog::getLogFile()->addMessage(Orvane::Vistrel::Common::VLString(L"consumer"), true);
  Orvane::Vistrel::SolidModeling::VLSolidBody body;
  if (ran != 1 || &body.model.owner != &body) {
    return 1;
  }
  std::printf("consumer: ok (OrvVlUtility %s)\n", ORVVL_UTILITY_VERSION_STRING);
  return 0;
}
