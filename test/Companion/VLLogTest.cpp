/*
 * Exercises the process-wide log, first from one thread and then from several at once. Both tests
 * use the same log object, so each clears it before adding messages and again at the end.
 */
#include <DevTools/VLLog.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using Orvane::Vistrel::Common::VLString;
using Orvane::Vistrel::Utility::Log::VLLog;

namespace {

TEST(VLLogTest, KeepsMessagesInOrderUntilCleared) {
  VLLog* log = VLLog::getLogFile();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log, VLLog::getLogFile());
  log->clearMessages();
  log->addMessage(VLString(L"first"), true);
  log->addMessage(VLString(L"second"), false);
  const std::vector<VLString> messages = log->getMessages();
  // Stops the test here on a wrong count, since the indexing below needs two elements.
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_STREQ(messages[0].c_str(), "first");
  EXPECT_STREQ(messages[1].c_str(), "second");
  log->clearMessages();
  EXPECT_TRUE(log->getMessages().empty());
}

TEST(VLLogTest, MessagesFromSeveralThreadsAreAllKept) {
  VLLog* log = VLLog::getLogFile();
  log->clearMessages();
  constexpr int kThreads = 8;
  constexpr int kMessagesPerThread = 200;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, log] {
      for (int i = 0; i < kMessagesPerThread; ++i) {
        // Every number is distinct: thread 3 at i = 5 writes 605, and the whole range is 0 to
        // 1599. A lost or garbled message therefore shows in the set's size.
        log->addMessage(VLString(std::to_string(t * kMessagesPerThread + i).c_str()), true);
        if (i % 50 == 0) {
          (void)log->getMessages();  // readers alongside writers
        }
      }
    });
  }
  // All writers must have finished before the messages are counted.
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<std::string> seen;
  for (const VLString& message : log->getMessages()) {
    seen.insert(message.c_str());
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kMessagesPerThread));
  log->clearMessages();
}

}  // namespace
