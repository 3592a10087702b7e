#include <DevTools/VLLog.h>

#include <cstdio>
#include <mutex>

namespace Orvane::Vistrel::Utility::Log {

struct VLLog::State {
  mutable std::mutex mutex;
  std::vector<Common::VLString> messages;  // guarded by mutex
};

VLLog::VLLog() : m_state(std::make_unique<State>()) {}

VLLog::~VLLog() = default;

VLLog* VLLog::getLogFile() {
  // Deliberately never destroyed: libraries may log from their unload code,
  // after this library's own static objects would have been destroyed.
  static auto* const log = new VLLog();
  return log;
}

void VLLog::addMessage(const Common::VLString& message, bool /*isError*/) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->messages.push_back(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

std::vector<Common::VLString> VLLog::getMessages() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->messages;
}

void VLLog::clearMessages() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->messages.clear();
}

}  // namespace Orvane::Vistrel::Utility::Log
