// Incremental tasks: long computations cut into increments, with status,
// progress, cancellation and run time. Derive from VLIncrementalTask; run a
// task on a VLThread through VLIncrementalTaskThreadWorker.
#ifndef ORVVL_UTILITY_THREADING_VLINCREMENTALTASK_H
#define ORVVL_UTILITY_THREADING_VLINCREMENTALTASK_H

#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLThread.h>
#include <Utility/UtilityExport.h>

#include <DevTools/VLTimer.h>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Orvane::Vistrel::Utility::Threading {

// Base class of a computation that runs one increment at a time. A subclass
// supplies incrementWork() and computeProgress(); the base class decides when
// the task is complete, lets any thread cancel it and measures its run time.
//
// Status: a task starts Running and leaves it when the progress reaches 100
// (Completed), on cancel() (Cancelled) or through setStatus(). Failed is set
// only by the subclass; neither cancel() nor completion overwrites it. A
// Completed task becomes Cancelled on cancel().
//
// Thread safety: runIncrement(), runToCompletion(), cancel(), getStatus() and
// getProgress() may be called from any thread; they are serialised by the
// task's own non-recursive lock, which is held across a whole increment and
// across cancel(). A cancel() from another thread therefore waits for the
// increment in progress and takes effect before the next one;
// runToCompletion() lets callers of cancel(), getStatus() and getProgress()
// that wait for the lock go first before it takes the lock again.
// getRuntime(), peekStatus() and peekProgress() take no lock and may be
// called at any time, also from the task's own hooks.
// The hooks run with the lock held: a hook must not call runIncrement(),
// runToCompletion(), cancel(), getStatus() or getProgress() on its own task.
// It changes the status through setStatus().
// Failure: an exception from a hook passes to the caller with the lock
// released and status and progress as they were when it left; after an
// exception from incrementWork() or computeProgress() the progress is not
// updated and the timer keeps running. std::system_error from the task's lock
// passes to the caller. The constructor throws std::bad_alloc.
// fork(): in a child forked while another thread of the parent held the
// task's lock (in an increment, a cancel() or a getter, also just taking or
// releasing it), the task is frozen as the parent last published it:
// getStatus() and getProgress() return the published values,
// runIncrement(), runToCompletion() and cancel() call no hook and return at
// once, and destroying the task does not wait. A task whose lock was free at
// the fork works normally in the child; so does one forked from its own
// hook, once the operation that ran the hook has returned (until then a
// call from another thread of the child either waits for that operation or
// returns at once as on a frozen task).
class ORVVL_UTILITY_EXPORT VLIncrementalTask {
 public:
  enum Status : std::int32_t {
    Running = 0,    // the only status in which runIncrement() does work
    Cancelled = 1,  // set by cancel()
    Failed = 2,     // set only by a subclass
    Completed = 3,  // the progress reached 100 and completeWork() did not fail
  };

  // Running, progress 0, timer stopped.
  VLIncrementalTask();
  virtual ~VLIncrementalTask();

  VLIncrementalTask(const VLIncrementalTask&) = delete;
  VLIncrementalTask& operator=(const VLIncrementalTask&) = delete;

  // One increment of the subclass's work. Called with the lock held.
  virtual void incrementWork() = 0;
  // The current progress in percent; 100 or more means the work is done. Any
  // value, negative ones included, is stored as it is. Called with the lock
  // held, after every incrementWork().
  virtual int computeProgress() = 0;

  // If the task is Running: starts the timer unless it runs, calls
  // incrementWork(), stores computeProgress() and, unless a hook has set
  // Completed or Failed, completes the task when the progress is 100 or more:
  // completeWork(), then Completed unless it set Failed, timer stopped.
  // Otherwise calls nothing. Returns the status after the increment.
  Status runIncrement();

  // Runs increments on the calling thread until the status is no longer
  // Running. A task whose progress never reaches 100 loops until another
  // thread cancels it or a hook ends it.
  void runToCompletion();

  // Calls cancelWork(), whatever the status, then sets Cancelled and stops the
  // timer unless the task has Failed. Waits for the increment in progress.
  void cancel();

  Status getStatus();
  // The value computeProgress() returned after the last working increment.
  int getProgress();
  // The time spent in Running so far, in milliseconds: the timer runs from the
  // first working increment until the status leaves Running, and again from
  // the next working increment after a subclass set it back to Running.
  double getRuntime();

  // The status and the progress as last published: after every increment
  // (also one left by an exception), every cancel(), and a setStatus() made
  // outside the hooks. Both come from one snapshot of the task, so every
  // value was, at some moment, what getStatus() and getProgress() returned;
  // a hook's intermediate setStatus() is never seen. Never waits and takes
  // no lock: a poll during a long increment returns at once with the values
  // from before it. Meant for a user interface's timer.
  // Callers may rely on this: a poll that returns a value sees everything
  // the task wrote before publishing it (release and acquire), so a thread
  // that sees Completed may read the results the hooks stored up to
  // completion without taking the lock, as long as nothing changes them
  // afterwards.
  Status peekStatus() const noexcept;
  int peekProgress() const noexcept;

 protected:
  // Called once when the progress has reached 100; may setStatus(Failed).
  virtual void completeWork();
  // Called by every cancel().
  virtual void cancelWork();

  // Sets the status without taking the lock and stops the timer when the new
  // status is not Running. Outside the hooks the caller makes sure that no
  // increment or cancellation runs at the same time.
  void setStatus(Status status);

 private:
  void updateProgress();
  void complete();

  struct State;

  Status m_status = Running;  // guarded by m_mutex
  int m_progress = 0;         // guarded by m_mutex
  VLMutex m_mutex;
  Time::VLTimer m_timer;  // started and stopped under m_mutex; read anywhere
  State* m_state;         // owned; never null
};

// The enumerator's name ("Running", "Cancelled", "Failed", "Completed"); a
// value outside the enumeration reads "Status(N)". Throws std::bad_alloc.
ORVVL_UTILITY_EXPORT std::string toString(VLIncrementalTask::Status status);
// Writes toString(status).
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, VLIncrementalTask::Status status);

// Runs a task as a VLIThreadWorker: start() runs it as runToCompletion()
// does, stop() cancels it.
//
// Lifetime: the worker does not own its task; the task must outlive every
// call of start() and stop(), and hence the VLThread that runs the worker.
// Thread safety: stop() may be called from any thread while start() runs;
// the increment in progress finishes and start() returns before the next.
// A stop() before start() makes start() return without an increment.
// Failure: start() passes on what runToCompletion() raises; on a VLThread
// that is reported to VLLog.
class ORVVL_UTILITY_EXPORT VLIncrementalTaskThreadWorker : public VLIThreadWorker {
 public:
  explicit VLIncrementalTaskThreadWorker(VLIncrementalTask& task);
  ~VLIncrementalTaskThreadWorker() override;

  void start() override;
  void stop() override;

 private:
  VLIncrementalTask& m_task;
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLINCREMENTALTASK_H
