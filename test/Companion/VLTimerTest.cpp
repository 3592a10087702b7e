/*
 * Exercises a stopwatch that adds up its running spans, and a scoped variant that writes its name,
 * the elapsed time and a unit to a stream when it is destroyed. The stopwatch tests sleep for a
 * known time and bound running spans from below, because a sleep can last longer than asked. One
 * test reads the timer while another thread toggles it, and others look at the text, the unit
 * factors and a failing stream.
 */
#include <DevTools/VLTimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <sstream>
#include <streambuf>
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
  // Exact comparison of doubles is intended: a stopped timer has to give the same reading however
  // late it is read.
  EXPECT_EQ(timer.getElapsedTimeInMilliSec(), first);

  timer.start();
  sleepMs(20);
  EXPECT_GE(timer.getElapsedTimeInMilliSec(), first + 20.0);  // read while running
  timer.stop();
  EXPECT_GE(timer.getElapsedTimeInMilliSec(), first + 20.0);
}

TEST(VLTimerTest, StartWhileRunningAndStopWhileStoppedChangeNothing) {
  VLTimer timer;
  timer.start();
  sleepMs(20);
  timer.start();  // must not restart the running span
  EXPECT_TRUE(timer.isRunning());
  timer.stop();
  const double spanned = timer.getElapsedTimeInMilliSec();
  // Had the second start begun a new span, the 20 ms before it would be lost and the reading would
  // be close to zero.
  EXPECT_GE(spanned, 20.0);

  sleepMs(20);
  timer.stop();  // must not count the stopped time a second time
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(timer.getElapsedTimeInMilliSec(), spanned);
}

TEST(VLTimerTest, ReadsFromAnotherThreadNeverGoBackwards) {
  VLTimer timer;
  std::atomic<bool> done{false};
  // The thread uses `timer` and `done` by reference, so it has to be joined before either goes out
  // of scope.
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
    // A read can fall in the middle of a stop. If the finished span were counted twice or not at
    // all at that moment, a later reading would be smaller than an earlier one.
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
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(line.rfind("load: ", 0), 0U) << line;
  EXPECT_NE(line.find(" us\n"), std::string::npos) << line;
}

TEST(VLTimerScopedTest, WritesTheElapsedTimeInTheUnitItNames) {
  // After a 30 ms scope each figure lies in a window a thousandfold wide, so a
  // wrong factor between units is caught however slow the machine is.
  struct Case {
    Units units;
    const char* suffix;
    double atLeast;
    double below;
  };
  const Case cases[] = {
      {Units::Seconds, " s\n", 0.030, 30.0},
      {Units::MilliSeconds, " ms\n", 30.0, 30.0e3},
      {Units::MicroSeconds, " us\n", 30.0e3, 30.0e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    std::ostringstream out;
    {
      VLTimerScoped scoped(VLString(L"step"), out, c.units);
      sleepMs(30);
    }
    const std::string line = out.str();
    ASSERT_EQ(line.rfind("step: ", 0), 0U) << line;
    // "step: " takes up indices 0 to 5, so the number starts at 6. In "step: 30.1 ms\n" the next
    // space is at 10, which gives the four characters "30.1" and leaves " ms\n" as the suffix.
    const std::size_t end = line.find(' ', 6);
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_EQ(line.substr(end), c.suffix) << line;
    const double value = std::stod(line.substr(6, end - 6));
    EXPECT_GE(value, c.atLeast) << line;
    EXPECT_LT(value, c.below) << line;
  }
}

TEST(VLTimerScopedTest, StreamThatThrowsOnFailureDoesNotEscapeTheDestructor) {
  struct FailingBuffer : std::streambuf {
    // Refusing each character makes the insertion set badbit, which the exception mask below turns
    // into a throw inside the timer's destructor.
    int overflow(int /*character*/) override { return traits_type::eof(); }
  };
  FailingBuffer buffer;
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit);
  { VLTimerScoped scoped(VLString(L"lost"), out, Units::MilliSeconds); }  // a throw here would terminate
  EXPECT_TRUE(out.bad());
}

TEST(VLTimerScopedTest, DefaultConstructionWritesToStandardOutputInMilliseconds) {
  // Capturing has to begin before the timer is destroyed, since the destructor does the writing.
  testing::internal::CaptureStdout();
  { VLTimerScoped scoped; }
  const std::string line = testing::internal::GetCapturedStdout();
  // The default name is empty, so the line begins with the separator.
  EXPECT_EQ(line.rfind(": ", 0), 0U) << line;
  EXPECT_NE(line.find(" ms\n"), std::string::npos) << line;
}

}  // namespace
