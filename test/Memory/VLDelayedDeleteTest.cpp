/*
 * Checks that delayedDelete runs an operation on a background thread and then destroys it, in the
 * order of handing over and behind tasks queued through executeTaskLater. Recording operations
 * write both steps to a shared event log. A blocker task holds the queue at a gate, so a test can
 * queue several operations before the first one runs. The tests wait for an expected number of
 * events and then compare the whole sequence.
 */
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>

#include <DevTools/VLLog.h>

#include "support/Recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::Log::VLLog;
using Orvane::Vistrel::Utility::Memory::delayedDelete;
using Orvane::Vistrel::Utility::Memory::IVLDeleteOperation;
using Orvane::Vistrel::Utility::Threading::executeTaskLater;
using Orvane::Vistrel::Utility::Threading::VLSimpleThreadWorker;

using testsupport::Event;
using testsupport::EventLog;
using testsupport::Gate;

// Logs two events under its name, one for performDelete and one for its destruction. The event
// comes before the optional body runs, so a body that throws still leaves its trace.
class RecordingDelete : public IVLDeleteOperation {
 public:
  RecordingDelete(std::shared_ptr<EventLog> log, std::string name, std::function<void()> body = {})
      : m_log(std::move(log)), m_name(std::move(name)), m_body(std::move(body)) {}
  ~RecordingDelete() override { m_log->add(m_name + " destroyed"); }

  void performDelete() override {
    m_log->add(m_name + " performDelete");
    if (m_body) {
      m_body();
    }
  }

 private:
  std::shared_ptr<EventLog> m_log;  // shared, so that a worker deleted at unload still has it
  std::string m_name;
  std::function<void()> m_body;
};

// Hands over a recording operation and checks that the caller's pointer is empty afterwards, which
// shows that ownership has passed on.
void handOverDelete(const std::shared_ptr<EventLog>& log, const std::string& name, std::function<void()> body = {}) {
  std::unique_ptr<IVLDeleteOperation> operation = std::make_unique<RecordingDelete>(log, name, std::move(body));
  delayedDelete(std::move(operation));
  EXPECT_EQ(operation, nullptr);
}

// Occupies the queue until `release` opens.
void handOverBlocker(const std::shared_ptr<EventLog>& log, Gate& release) {
  executeTaskLater(std::make_unique<VLSimpleThreadWorker>([log, &release] {
    log->add("blocker start");
    EXPECT_TRUE(release.waitOpen());
    log->add("blocker end");
  }));
}

TEST(VLDelayedDelete, RunsEachOperationOnceThenDeletesItOnTheBackgroundThreadInOrder) {
  const auto log = std::make_shared<EventLog>();
  // The blocker holds this gate by reference, so it has to be past the gate before the test
  // returns.
  Gate release;
  handOverBlocker(log, release);
  handOverDelete(log, "first");
  handOverDelete(log, "second");
  handOverDelete(log, "third");
  // delayedDelete returned while the queue was busy; nothing has been deleted yet.
  for (const std::string& name : log->names()) {
    // The log may still be empty here if the background thread has not picked up the blocker yet,
    // so the loop accepts zero events as well as one.
    EXPECT_EQ(name, "blocker start");
  }
  release.open();
  // Two events from the blocker and two from each of the three operations: 2 + 3 * 2 = 8.
  ASSERT_TRUE(log->waitForCount(8));
  EXPECT_EQ(log->names(), (std::vector<std::string>{"blocker start", "blocker end", "first performDelete",
                                                    "first destroyed", "second performDelete", "second destroyed",
                                                    "third performDelete", "third destroyed"}));
  for (const Event& event : log->events()) {
    EXPECT_NE(event.thread, std::this_thread::get_id()) << event.what;
  }
}

TEST(VLDelayedDelete, EmptyOperationIsRejected) {
  std::unique_ptr<IVLDeleteOperation> empty;
  EXPECT_THROW(delayedDelete(std::move(empty)), std::invalid_argument);
  const auto log = std::make_shared<EventLog>();
  // An operation queued after the rejected one still runs, so the rejection has not blocked the
  // queue.
  handOverDelete(log, "after");
  ASSERT_TRUE(log->waitForCount(2));
  EXPECT_EQ(log->names(), (std::vector<std::string>{"after performDelete", "after destroyed"}));
}

TEST(VLDelayedDelete, ThrowingPerformDeleteIsReportedAndTheOperationStillDeleted) {
  // Messages left over from earlier would upset the count of exactly one below.
  VLLog::getLogFile()->clearMessages();
  const auto log = std::make_shared<EventLog>();
  Gate release;
  handOverBlocker(log, release);
  handOverDelete(log, "failing", [] { throw std::runtime_error("handle already closed"); });
  handOverDelete(log, "next");
  release.open();
  // Waiting for "next" as well (2 + 2 * 2 = 6 events) means the queue has moved past the
  // exception, so its message can be read from the log.
  ASSERT_TRUE(log->waitForCount(6));
  EXPECT_EQ(log->names(), (std::vector<std::string>{"blocker start", "blocker end", "failing performDelete",
                                                    "failing destroyed", "next performDelete", "next destroyed"}));
  const auto messages = VLLog::getLogFile()->getMessages();
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_NE(std::string(messages[0].c_str()).find("handle already closed"), std::string::npos) << messages[0].c_str();
}

}  // namespace
