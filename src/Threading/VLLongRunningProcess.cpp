#include <Utility/Threading/VLLongRunningProcess.h>

#include <DevTools/VLLog.h>

namespace Orvane::Vistrel::Utility::Threading {

// Constant-initialised, so it is null before any code of the process runs.
VLLongRunningProcess* VLLongRunningProcess::g_currentRunningProcess = nullptr;

VLLongRunningProcess::~VLLongRunningProcess() = default;

VLLongRunningProcess* VLLongRunningProcess::getCurrentRunningProcess() { return g_currentRunningProcess; }

void VLLongRunningProcess::setCurrentRunningProcess(VLLongRunningProcess* process) {
  const bool replacesRunning = process != nullptr && g_currentRunningProcess != nullptr;
  // Registered first, so that a failure to log cannot refuse the process.
  g_currentRunningProcess = process;
  if (replacesRunning) {
    Log::VLLog::getLogFile()->addMessage(
        Common::VLString(L"Error --> VLLongRunningProcess::setCurrentRunningProcess() A Process is already running!"),
        true);
  }
}

}  // namespace Orvane::Vistrel::Utility::Threading
