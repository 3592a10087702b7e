/*
 * Checks the single current-process slot of VLLongRunningProcess: which pointer it returns after a
 * series of registrations, and how many warnings these leave in the log. Slot and log are shared
 * by the whole test program, so each table row resets both before it registers anything.
 */
#include <Utility/Threading/VLLongRunningProcess.h>

#include <DevTools/VLLog.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using Orvane::Vistrel::Common::VLString;
using Orvane::Vistrel::Utility::Log::VLLog;
using Orvane::Vistrel::Utility::Threading::VLLongRunningProcess;

const VLString kAlreadyRunning(
    L"Error --> VLLongRunningProcess::setCurrentRunningProcess() A Process is already running!");

// Implements the nine hooks and counts every call, so that the tests can show
// that the registry calls none of them.
class CountingProcess : public VLLongRunningProcess {
 public:
  void start() override { ++calls; }
  void stop() override { ++calls; }
  void pause() override { ++calls; }
  void resume() override { ++calls; }
  bool isRunning() const override {
    ++calls;
    return true;
  }
  bool isPaused() const override {
    ++calls;
    return false;
  }
  int getProgress() const override {
    ++calls;
    return 50;
  }
  VLString getName() const override {
    ++calls;
    return "counting";
  }
  VLString getStatusText() const override {
    ++calls;
    return "busy";
  }

  // Mutable because the const hooks count their calls too.
  mutable int calls = 0;
};

// Compares the whole text, so a reworded warning counts as 0 and fails the rows that expect one.
int alreadyRunningMessages() {
  int count = 0;
  for (const VLString& message : VLLog::getLogFile()->getMessages()) {
    count += message == kAlreadyRunning ? 1 : 0;
  }
  return count;
}

// Runs first, before any test has registered anything.
TEST(VLLongRunningProcessTest, NothingIsRegisteredAtLoad) {
  // RegistrationSequences leaves the slot null, so after it this check would pass without showing
  // the state at load.
  EXPECT_EQ(VLLongRunningProcess::getCurrentRunningProcess(), nullptr);
}

TEST(VLLongRunningProcessTest, RegistrationSequences) {
  CountingProcess a;
  CountingProcess b;
  struct Row {
    const char* name;
    std::vector<VLLongRunningProcess*> registrations;
    int messages;
    VLLongRunningProcess* current;
  };
  // A warning is due when a non-null process meets an occupied slot. For {&a, &b, &a}, b meets a
  // (1) and a meets b (2); in {&a, nullptr, &a} the second a finds the slot empty, so 0.
  const Row rows[] = {
      {"A", {&a}, 0, &a},
      {"A then B replaces A with a warning", {&a, &b}, 1, &b},
      {"A twice warns and keeps A", {&a, &a}, 1, &a},
      {"clearing A does not warn", {&a, nullptr}, 0, nullptr},
      {"clearing nothing does nothing", {nullptr}, 0, nullptr},
      {"A after clearing does not warn", {&a, nullptr, &a}, 0, &a},
      {"A, B, A warns twice", {&a, &b, &a}, 2, &a},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Before the log is cleared, so that nothing this call might log counts for the row.
    VLLongRunningProcess::setCurrentRunningProcess(nullptr);
    VLLog::getLogFile()->clearMessages();
    for (VLLongRunningProcess* process : row.registrations) {
      VLLongRunningProcess::setCurrentRunningProcess(process);
    }
    EXPECT_EQ(alreadyRunningMessages(), row.messages);
    // The total must match as well, which rules out messages with any other text.
    EXPECT_EQ(VLLog::getLogFile()->getMessages().size(), static_cast<std::size_t>(row.messages));
    EXPECT_EQ(VLLongRunningProcess::getCurrentRunningProcess(), row.current);
  }
  // The last row leaves &a registered, and a dies with this test.
  VLLongRunningProcess::setCurrentRunningProcess(nullptr);
  // Never reset between rows, so zero here covers every sequence above.
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 0);
}

}  // namespace
