// VLLongRunningProcess: the interface of an application's long-running
// process, and the process-wide registry of the one that runs now.
#ifndef ORVVL_UTILITY_THREADING_VLLONGRUNNINGPROCESS_H
#define ORVVL_UTILITY_THREADING_VLLONGRUNNINGPROCESS_H

#include <Utility/UtilityExport.h>

#include <Common/VLString.h>

namespace Orvane::Vistrel::Utility::Threading {

// An application's long-running process. Applications implement the nine
// hooks; this library declares them and calls none of them. The registry
// remembers one process, without owning it, so that any code in the process
// can find the one that runs.
//
// Thread safety: the registry takes no lock. Callers that register or clear
// from several threads serialise those calls; a reader may see the
// registration from just before a concurrent change.
// Lifetime: the owner clears the registration before destroying the process;
// the registry never dereferences or deletes it.
class ORVVL_UTILITY_EXPORT VLLongRunningProcess {
 public:
  VLLongRunningProcess() = default;
  VLLongRunningProcess(const VLLongRunningProcess&) = default;
  VLLongRunningProcess& operator=(const VLLongRunningProcess&) = default;
  virtual ~VLLongRunningProcess();

  // The application's hooks. Their meaning is the application's.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool isRunning() const = 0;
  virtual bool isPaused() const = 0;
  virtual int getProgress() const = 0;
  virtual Common::VLString getName() const = 0;
  virtual Common::VLString getStatusText() const = 0;

  // The registered process, or null when none is registered.
  static VLLongRunningProcess* getCurrentRunningProcess();

  // Registers `process`, replacing any earlier one; null clears the
  // registration. Registering a process while one is registered (also the
  // same one) is not refused: it logs "Error --> VLLongRunningProcess::
  // setCurrentRunningProcess() A Process is already running!" to VLLog and
  // replaces it. Clearing never logs.
  // Failure: std::bad_alloc from logging passes to the caller; the process is
  // registered all the same.
  static void setCurrentRunningProcess(VLLongRunningProcess* process);

 private:
  static VLLongRunningProcess* g_currentRunningProcess;  // not owned; null at load
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLLONGRUNNINGPROCESS_H
