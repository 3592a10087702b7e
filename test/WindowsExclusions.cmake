# The tests that the Windows build (MinGW-w64 under Wine) does not build or
# run, each with its reason. Every other test runs on both platforms; this
# list is the only place that decides it. The CMake code that defines an
# excluded test asks orvvl_runs_on_this_platform(<name> <result-var>); a single
# GoogleTest case is named <executable>:<Suite.Case> and left out of its
# executable's discovery (orvvl_windows_excluded_cases).
#
# Not tests of the suite, so not listed: the benchmarks (the windows preset
# builds none: Google Benchmark has no MinGW-w64 package), the quality gates
# (ORVVL_QUALITY_GATES, the dev preset's ABI and clang-tidy checks of the
# Linux build) and docs.reference (only where Doxygen is installed).
set(ORVVL_WINDOWS_EXCLUSIONS
  VLTaskQueueUnloadTest
    "loads its plug-in with dlopen/dlclose and checks the ELF SONAME; the Windows unload test is VLTaskQueueWindowsUnloadTest"
  VLLifecycleTest
    "fork(), and pthread_exit()/pthread_cancel() as forced unwinding, are glibc's; unload and exit on Windows are tested by VLTaskQueueWindowsUnloadTest"
  VLLifecycleHostTest
    "loads its plug-in with dlopen/dlclose and checks ELF SONAMEs; the Windows counterpart is VLTaskQueueWindowsUnloadTest"
  VLLifecycleEarlyUseTest:VLTaskQueueEarlyUseDeathTest.WorkQueuedAtExitRunsBeforeGlobalsMadeAfterTheFirstHandOver
    "Windows has no drain at exit (a DLL's exit handlers run after ExitProcess has ended the queue's thread: documented beside executeTaskLater and in docs/lifecycle.md)"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCase.TwoHundredCancelledWaitersLeaveTheQueueWorking
    "cancels its waiters with pthread_cancel(), glibc's forced unwinding"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCase.DetachedThreadsHandingOverTwiceAtTheirEndLeaveNoThread
    "hands over from thread_local destructors of ended threads, which MinGW-w64 runs unreliably under Wine, and counts threads in /proc"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCaseDeathTest.ExitFromAnotherThreadWhileMainWaits
    "Windows has no drain at exit"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCaseDeathTest.DrainAtExitRunsAChainOfFollowUps
    "Windows has no drain at exit"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCaseDeathTest.DrainAtExitEndsAWorkerThatRequeuesItself
    "Windows has no drain at exit (the workers left are counted instead)"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCaseDeathTest.DrainAtExitEndsAWorkerThatRequeuesItselfFromALoopBody
    "Windows has no drain at exit (the workers left are counted instead)"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCaseDeathTest.DrainAtExitEndsADeletionChainHandedOverFromDestructors
    "Windows has no drain at exit (the workers left are counted instead)"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCase.ForkRacingHandOversGivesTheChildAWorkingQueue
    "fork() is POSIX"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCase.ForkRacingTheQueuesFirstUse
    "fork() is POSIX"
  VLLifecyclePinHostTest
    "loads its plug-in with dlopen/dlclose and checks ELF SONAMEs; on Windows the pins are exercised by VLTaskQueueWindowsUnloadTest"
  VLTaskQueueTypePinTest
    "loads its factory plug-in with dlopen/dlclose and probes it with RTLD_NOLOAD; on Windows the pins are exercised by VLTaskQueueWindowsUnloadTest"
  VLTaskQueueClosedTest
    "probes the queue from an exit handler registered in .preinit_array, an ELF feature; and Windows has no drain at exit"
  VLLifecycleCodeHostTest
    "loads its plug-ins with dlopen/dlclose, binds symbols across ELF modules (-rdynamic) and checks ELF symbol types; a DLL binds its own copy of every template, and the Windows pins are exercised by VLTaskQueueWindowsUnloadTest"
  VLTaskQueueTest:VLTaskQueue.HandOverAfterTheQueueDrainedStartsANewThread
    "learns that the queue's thread has ended from a thread_local destructor of the test program; under Wine that destructor of a MinGW-w64 thread_local is not run reliably for a thread that ended (the wait times out, or the destructor runs late against a gone Gate): a property of the runtime, not of the queue, whose new thread per drained queue the other VLTaskQueue cases see"
  package
    "test/package/ builds its outside consumers with the host's tools and runs them directly; on Windows package.install, package.exports and a find_package consumer cross-built with the toolchain file run instead (below). pkg-config: the .pc file names -rpath and ELF library names, which a MinGW-w64 program does not use"
)

# The exclusions of the platform being built for (Aarch64Exclusions.cmake
# sets them under qemu-user).
if(WIN32)
  set(ORVVL_PLATFORM_EXCLUSIONS ${ORVVL_WINDOWS_EXCLUSIONS})
endif()

function(orvvl_runs_on_this_platform name result)
  set(runs TRUE)
  list(FIND ORVVL_PLATFORM_EXCLUSIONS "${name}" index)
  if(NOT index EQUAL -1)
    set(runs FALSE)
  endif()
  set(${result} ${runs} PARENT_SCOPE)
endfunction()

# The package tests that run on Windows: the export table of each DLL, the
# outside project of test/package/consumer, which finds the staged install
# through the toolchain file and runs under the emulator, the release ZIP and
# its debug ZIP.
function(orvvl_add_windows_package_tests)
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/package/stage")
  add_test(NAME package.install
    COMMAND ${CMAKE_COMMAND} --install "${PROJECT_BINARY_DIR}" --prefix "${stage}")
  set_tests_properties(package.install PROPERTIES FIXTURES_SETUP orvvl_windows_stage)
  add_test(NAME package.find_package
    COMMAND ${CMAKE_COMMAND}
            "-DSTAGE=${stage}"
            "-DSOURCE=${PROJECT_SOURCE_DIR}/test/package/consumer"
            "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/package/windows-consumer"
            "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}"
            "-DDEPS=${ORVVL_WINDOWS_DEPS}"
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -P "${PROJECT_SOURCE_DIR}/test/WindowsConsumer.cmake")
  set_tests_properties(package.find_package PROPERTIES
    FIXTURES_REQUIRED orvvl_windows_stage
    PASS_REGULAR_EXPRESSION "consumer: ok")
  add_test(NAME package.exports
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-exports.sh"
            $<TARGET_FILE:OrvVlUtility> $<TARGET_FILE:OrvVlCommon> $<TARGET_FILE:OrvVlDevTools>)

  # The release ZIP: scripts/package.sh windows on a tree of its own, then the
  # unpacked archive alone builds and runs the consumer in a new Wine prefix.
  set(release "${CMAKE_CURRENT_BINARY_DIR}/package/windows-release")
  add_test(NAME package.windows.build
    COMMAND ${CMAKE_COMMAND} -E env ORVVL_SKIP_SETUP=1 "ORVVL_WINDOWS_DEPS=${ORVVL_WINDOWS_DEPS}"
            bash "${PROJECT_SOURCE_DIR}/scripts/package.sh" windows "${release}")
  set_tests_properties(package.windows.build PROPERTIES FIXTURES_SETUP orvvl_windows_zip TIMEOUT 600)
  add_test(NAME package.windows.zip
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-windows-zip.sh"
            "${release}/packages/${PROJECT_NAME}-${PROJECT_VERSION}-win64.zip"
            "${PROJECT_SOURCE_DIR}/test/package/consumer" "${CMAKE_TOOLCHAIN_FILE}"
            "${CMAKE_CURRENT_BINARY_DIR}/package/windows-zip" "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set_tests_properties(package.windows.zip PROPERTIES
    FIXTURES_REQUIRED orvvl_windows_zip
    PASS_REGULAR_EXPRESSION "windows package: ok"
    TIMEOUT 600)
  # The debug ZIP beside it: an address in the stripped DLL resolves to its
  # function through the DLL's .gnu_debuglink.
  add_test(NAME package.windows.symbols
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-debug-symbols.sh"
            "${release}/packages/${PROJECT_NAME}-${PROJECT_VERSION}-win64.zip"
            "${release}/packages/${PROJECT_NAME}-${PROJECT_VERSION}-win64-debug.zip"
            "${CMAKE_CURRENT_BINARY_DIR}/package/windows-symbols"
            "${ORVVL_MINGW_TRIPLET}-nm" "${ORVVL_MINGW_TRIPLET}-addr2line")
  set_tests_properties(package.windows.symbols PROPERTIES
    FIXTURES_REQUIRED orvvl_windows_zip
    PASS_REGULAR_EXPRESSION "debug symbols: ok")
endfunction()

# The GoogleTest cases of `executable` that do not run here, as a gtest filter
# list ("A.b:C.d"), or empty.
function(orvvl_windows_excluded_cases executable result)
  set(cases "")
  foreach(entry IN LISTS ORVVL_PLATFORM_EXCLUSIONS)
    if(entry MATCHES "^${executable}:(.+)$")
      list(APPEND cases "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(JOIN cases ":" joined)
  set(${result} "${joined}" PARENT_SCOPE)
endfunction()
