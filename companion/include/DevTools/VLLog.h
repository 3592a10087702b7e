// VLLog: the process-wide diagnostic log.
#ifndef ORVVL_DEVTOOLS_VLLOG_H
#define ORVVL_DEVTOOLS_VLLOG_H

#include <Common/VLString.h>
#include <DevTools/DevToolsExport.h>

#include <memory>
#include <vector>

namespace Orvane::Vistrel::Utility::Log {

// The one log of the process. Every message is kept in memory, oldest first,
// and written at once as one line to standard error.
//
// Thread safety: every operation may be called from any thread.
// Lifetime: the log is created on first use and never destroyed, so it stays
// usable while other libraries run their unload code.
class ORVVL_DEVTOOLS_EXPORT VLLog {
 public:
  // The process-wide log; never null.
  static VLLog* getLogFile();

  // Records one message. `isError` marks an error report; it does not change
  // what is kept or written. Failure: std::bad_alloc when the message cannot
  // be kept; nothing is written then.
  void addMessage(const Common::VLString& message, bool isError);

  // A copy of the messages kept so far, oldest first.
  std::vector<Common::VLString> getMessages() const;
  // Forgets the messages kept so far.
  void clearMessages();

  VLLog(const VLLog&) = delete;
  VLLog& operator=(const VLLog&) = delete;

 private:
  VLLog();
  ~VLLog();

  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace Orvane::Vistrel::Utility::Log

#endif  // ORVVL_DEVTOOLS_VLLOG_H
