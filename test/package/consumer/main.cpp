// A program outside the library's build that uses the installed headers and
// libraries of every family the package provides.
#include <Common/VLGeometry.h>
#include <Common/VLString.h>
#include <DevTools/VLLog.h>
#include <DevTools/VLTimer.h>
#include <SolidModeling/VLSolidBody.h>
#include <Utility/Memory/VLDelayedDelete.h>
#include <Utility/Memory/VLMemoryStats.h>
#include <Utility/Output/VLGeometryOutput.h>
#include <Utility/Output/VLSolidBodyOutput.h>
#include <Utility/RemoveTrailingZeros.h>
#include <Utility/Threading/VLIncrementalTask.h>
#include <Utility/Threading/VLLongRunningProcess.h>
#include <Utility/Threading/VLMutex.h>
#include <Utility/Threading/VLParallelWorker.h>
#include <Utility/Threading/VLReadWriteMutex.h>
#include <Utility/Threading/VLTaskQueue.h>
#include <Utility/Threading/VLThread.h>
#include <Utility/VLCSVParser.h>
#include <Utility/VLVersion.h>
#include <Utility/VLVersionComparer.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#if ORVVL_UTILITY_VERSION_MAJOR < 1
#error "unexpected version"
#endif

namespace Utility = Orvane::Vistrel::Utility;
namespace Threading = Orvane::Vistrel::Utility::Threading;

// Each check feeds the single condition near the end, and the exit code tells the caller whether
// the installed package compiled, linked and behaved as expected.
int main() {
  // Counts the work done below: 1 from the worker thread, 10 from the parallel loop and 1 under
  // the combined locks, hence the 12 tested at the end.
  std::atomic<int> ran{0};
  Threading::VLMutex mutex;
  Threading::VLSimpleThreadWorker worker([&] {
    std::lock_guard<Threading::VLMutex> lock(mutex);
    ++ran;
  });
  {
    // The thread gets a pointer to the worker, so the worker is declared outside this block and
    // outlives it. Joining here also means its increment is done before ran is read.
    Threading::VLThread thread(&worker);
    thread.start();
    thread.join();
  }
  Threading::VLParallelWorker::paralell_for(0, 10, [&ran](unsigned int) { ++ran; });
  Threading::VLReadWriteMutex rw;
  { Threading::VLReadWriteMutex::ScopeLock lock(rw, false); }
  Threading::VLSpinMutex spin;
  {
    // scoped_lock takes both with the standard deadlock-avoiding algorithm, which needs lock,
    // try_lock and unlock on each type. mutex is free here because the worker thread has been
    // joined.
    const std::scoped_lock both(mutex, spin);  // the standard helpers take the locks
    const std::shared_lock<Threading::VLReadWriteMutex> reader(rw);
    ++ran;
  }

  std::ostringstream text;
  text << Orvane::Vistrel::Common::VLVector3T<double>(1, 2.5, -3) << Utility::RemoveTrailingZeros(1.5);
  Orvane::Vistrel::SolidModeling::VLSolidBody body;
  text << body;
  // The comma inside the quotes belongs to the field, so this is one record of two fields: a and
  // b,c.
  const auto table = Utility::VLCSVParser::parse(L"a,\"b,c\"");
  const Utility::VLVersionComparer comparer(L"1.3", L"1.2");
  Utility::Memory::VLMemoryStats memory;
  Utility::Memory::getMemoryStats(memory);
  Utility::Log::VLLog::getLogFile()->addMessage(Orvane::Vistrel::Common::VLString(L"consumer"), true);

  // rfind with position 0 can match only at the start, so this is a prefix test; whatever the body
  // prints after its counts is left open.
  const bool ok = ran == 12 && &body.model.owner == &body && table.size() == 1 && table[0].size() == 2 &&
                  comparer.isUpdate() && memory.totalPhysicalMemory > 0 &&
                  text.str().rfind("(1,2.5,-3)1.5((F:0 V:0 E:0 B:0),(0),", 0) == 0;
  if (!ok) {
    std::printf("consumer: unexpected results: %s\n", text.str().c_str());
    return 1;
  }
  std::printf("consumer: ok (OrvVlUtility %s)\n", ORVVL_UTILITY_VERSION_STRING);
  return 0;
}
