// VLTimer and VLTimerScoped: wall-clock timing on a monotonic clock.
#ifndef ORVVL_DEVTOOLS_VLTIMER_H
#define ORVVL_DEVTOOLS_VLTIMER_H

#include <Common/VLString.h>
#include <DevTools/DevToolsExport.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>

// The default constructor of VLTimerScoped is defined and exported by
// OrvVlUtility, the rest of the class by OrvVlDevTools. An ELF library exports
// by visibility, so the class carries the attribute as a whole. A DLL imports
// per member, and a class-level dllimport would also cover the default
// constructor that OrvVlUtility defines, so on Windows each member names the
// library that defines it.
#if defined(_WIN32) && defined(ORVVL_STATIC)
#define ORVVL_TIMERSCOPED_DEFAULT_EXPORT
#define ORVVL_TIMERSCOPED_CLASS_EXPORT
#define ORVVL_TIMERSCOPED_MEMBER_EXPORT
#elif defined(_WIN32)
#if defined(ORVVL_UTILITY_BUILDING)
#define ORVVL_TIMERSCOPED_DEFAULT_EXPORT __declspec(dllexport)
#else
#define ORVVL_TIMERSCOPED_DEFAULT_EXPORT __declspec(dllimport)
#endif
#define ORVVL_TIMERSCOPED_CLASS_EXPORT
#define ORVVL_TIMERSCOPED_MEMBER_EXPORT ORVVL_DEVTOOLS_EXPORT
#else
#define ORVVL_TIMERSCOPED_DEFAULT_EXPORT __attribute__((visibility("default")))
#define ORVVL_TIMERSCOPED_CLASS_EXPORT ORVVL_DEVTOOLS_EXPORT
#define ORVVL_TIMERSCOPED_MEMBER_EXPORT
#endif

namespace Orvane::Vistrel::Utility::Time {

enum class Units { Seconds = 0, MilliSeconds = 1, MicroSeconds = 2 };

// An accumulating stopwatch. A new timer is stopped and reads 0; a start()
// after a stop() adds to the time measured so far, so the elapsed time is the
// sum of all running spans.
//
// Thread safety: start() and stop() are called by one thread at a time;
// isRunning() and getElapsedTimeInMilliSec() may be called from any thread,
// also while another thread starts or stops the timer.
class ORVVL_DEVTOOLS_EXPORT VLTimer {
 public:
  VLTimer() = default;
  VLTimer(const VLTimer&) = delete;
  VLTimer& operator=(const VLTimer&) = delete;

  // Starts measuring; does nothing if the timer already runs.
  void start();
  // Stops measuring and adds the span to the total; does nothing if stopped.
  void stop();
  bool isRunning() const { return m_running.load(); }
  // The total measured time, including the running span, in milliseconds.
  double getElapsedTimeInMilliSec() const;

 private:
  // A sequence lock makes the pair (total, start of the running span)
  // readable as one snapshot: writers make it odd while they change it.
  std::atomic<std::uint32_t> m_sequence{0};
  std::atomic<bool> m_running{false};
  std::atomic<std::int64_t> m_totalNs{0};
  std::atomic<std::int64_t> m_startNs{0};
};

// Measures its own lifetime and writes one line "<name>: <elapsed> <unit>" to
// the given stream when it is destroyed. The stream must outlive the object.
class ORVVL_TIMERSCOPED_CLASS_EXPORT VLTimerScoped {
 public:
  // Empty name, standard output, milliseconds. Defined by OrvVlUtility.
  ORVVL_TIMERSCOPED_DEFAULT_EXPORT VLTimerScoped();
  ORVVL_TIMERSCOPED_MEMBER_EXPORT VLTimerScoped(const Common::VLString& name, std::ostream& out, Units units);
  ORVVL_TIMERSCOPED_MEMBER_EXPORT ~VLTimerScoped();

  VLTimerScoped(const VLTimerScoped&) = delete;
  VLTimerScoped& operator=(const VLTimerScoped&) = delete;

 private:
  Common::VLString m_name;
  std::ostream* m_out;
  Units m_units;
  VLTimer m_timer;
};

}  // namespace Orvane::Vistrel::Utility::Time

#endif  // ORVVL_DEVTOOLS_VLTIMER_H
