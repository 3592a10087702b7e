// Types that a plug-in host and its plug-in both compile: a worker with
// inline virtual functions (no key function, so each module that needs its
// virtual table or type information emits its own copy) and a callable type
// with external linkage.
#ifndef ORVVL_TEST_THREADING_VLLIFECYCLECODESHARED_H
#define ORVVL_TEST_THREADING_VLLIFECYCLECODESHARED_H

#include <Utility/Threading/VLThread.h>

namespace lifecyclecode {

using Report = void (*)(const char* what, bool alive);

// Calls `check` (code of the module that made the job) from start().
class InlineJob : public Orvane::Vistrel::Utility::Threading::VLIThreadWorker {
 public:
  explicit InlineJob(void (*check)()) : m_check(check) {}
  void start() override { m_check(); }
  void stop() override {}

 private:
  void (*m_check)();
};

// A callable of a type that both modules may instantiate templates for.
struct CallThrough {
  void (*function)();
  void operator()() const { function(); }
};

}  // namespace lifecyclecode

#endif  // ORVVL_TEST_THREADING_VLLIFECYCLECODESHARED_H
