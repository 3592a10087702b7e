#include <DevTools/VLTimer.h>

#include <chrono>
#include <ostream>

namespace Orvane::Vistrel::Utility::Time {

namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* unitName(Units units) {
  switch (units) {
    case Units::Seconds:
      return "s";
    case Units::MicroSeconds:
      return "us";
    case Units::MilliSeconds:
      break;
  }
  return "ms";
}

double inUnits(double milliseconds, Units units) {
  switch (units) {
    case Units::Seconds:
      return milliseconds / 1000.0;
    case Units::MicroSeconds:
      return milliseconds * 1000.0;
    case Units::MilliSeconds:
      break;
  }
  return milliseconds;
}

}  // namespace

// The sequence counter and the fields are all sequentially consistent: in
// the single order of those operations a reader that saw any write of a
// window also sees the counter changed, without fences (which ThreadSanitizer
// does not model). Only start() and stop() pay for it; reads are plain loads.
void VLTimer::start() {
  if (isRunning()) {
    return;
  }
  const std::uint32_t sequence = m_sequence.load();
  m_sequence.store(sequence + 1);
  m_startNs.store(nowNs());
  m_running.store(true);
  m_sequence.store(sequence + 2);
}

void VLTimer::stop() {
  if (!isRunning()) {
    return;
  }
  const std::uint32_t sequence = m_sequence.load();
  m_sequence.store(sequence + 1);
  // Read the clock inside the write window: a reader that saw the timer
  // running read its clock before this, so the total never goes backwards.
  const std::int64_t now = nowNs();
  m_totalNs.store(m_totalNs.load() + (now - m_startNs.load()));
  m_running.store(false);
  m_sequence.store(sequence + 2);
}

double VLTimer::getElapsedTimeInMilliSec() const {
  for (;;) {
    const std::uint32_t before = m_sequence.load();
    const std::int64_t total = m_totalNs.load();
    const std::int64_t startedAt = m_startNs.load();
    const bool running = m_running.load();
    const std::int64_t now = running ? nowNs() : 0;
    if ((before & 1U) == 0 && m_sequence.load() == before) {
      return static_cast<double>(total + (running ? now - startedAt : 0)) / 1.0e6;
    }
  }
}

VLTimerScoped::VLTimerScoped(const Common::VLString& name, std::ostream& out, Units units)
    : m_name(name), m_out(&out), m_units(units) {
  m_timer.start();
}

VLTimerScoped::~VLTimerScoped() {
  m_timer.stop();
  // A destructor must not throw; a stream set to throw on failure is ignored.
  try {
    *m_out << m_name.c_str() << ": " << inUnits(m_timer.getElapsedTimeInMilliSec(), m_units) << ' ' << unitName(m_units)
           << '\n';
  } catch (...) {
  }
}

}  // namespace Orvane::Vistrel::Utility::Time
