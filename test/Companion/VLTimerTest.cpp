#include <DevTools/VLTimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

using namespace Orvane::Vistrel::Utility::Time;
using Orvane::Vistrel::Common::VLString;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(VLTimerTest, NewTimerIsStoppedAtZero) {
  VLTimer timer;
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(timer.getElapsedTimeInMilliSec(), 0.0);
}

TEST(VLTimerTest, AccumulatesRunningSpansOnly) {
  VLTimer timer;
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  sleepMs(20);
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  const double first = timer.getElapsedTimeInMilliSec();
  EXPECT_GE(first, 20.0);

  sleepMs(20);  // stopped: not counted
  EXPECT_EQ(timer.getElapsedTimeInMilliSec(), first);

  timer.start();
  sleepMs(20);
  EXPECT_GE(timer.getElapsedTimeInMilliSec(), first + 20.0);  // read while running
  timer.stop();
  EXPECT_GE(timer.getElapsedTimeInMilliSec(), first + 20.0);
}

TEST(VLTimerTest, ReadsFromAnotherThreadNeverGoBackwards) {
  VLTimer timer;
  std::atomic<bool> done{false};
  std::thread toggler([&] {
    for (int i = 0; i < 20000; ++i) {
      timer.start();
      timer.stop();
    }
    done = true;
  });
  double last = 0.0;
  while (!done) {
    const double now = timer.getElapsedTimeInMilliSec();
    EXPECT_GE(now, last);
    last = now;
  }
  toggler.join();
  EXPECT_GE(timer.getElapsedTimeInMilliSec(), last);
}

TEST(VLTimerScopedTest, WritesNameAndElapsedTimeOnDestruction) {
  std::ostringstream out;
  {
    VLTimerScoped scoped(VLString(L"load"), out, Units::MicroSeconds);
    EXPECT_TRUE(out.str().empty());
  }
  const std::string line = out.str();
  EXPECT_EQ(line.rfind("load: ", 0), 0U) << line;
  EXPECT_NE(line.find(" us\n"), std::string::npos) << line;
}

TEST(VLTimerScopedTest, DefaultConstructionWritesToStandardOutputInMilliseconds) {
  testing::internal::CaptureStdout();
  { VLTimerScoped scoped; }
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.rfind(": ", 0), 0U) << line;
  EXPECT_NE(line.find(" ms\n"), std::string::npos) << line;
}

}  // namespace
