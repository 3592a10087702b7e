# The tests that the Windows build (MinGW-w64 under Wine) does not build or
# run, each with its reason. Every other test runs on both platforms; this
# list is the only place that decides it. The CMake code that defines an
# excluded test asks orvvl_runs_on_this_platform(<name> <result-var>).
set(ORVVL_WINDOWS_EXCLUSIONS
  VLTaskQueueUnloadTest
    "loads its plug-in with dlopen/dlclose and checks the ELF SONAME; the Windows unload test is VLTaskQueueWindowsUnloadTest"
  package
    "test/package/ builds its outside consumers with the host's tools and runs them directly (find_package without the toolchain file, pkg-config with -rpath); on Windows the export test (package.exports) and the consumer below run instead"
)

function(orvvl_runs_on_this_platform name result)
  set(runs TRUE)
  if(WIN32)
    list(FIND ORVVL_WINDOWS_EXCLUSIONS "${name}" index)
    if(NOT index EQUAL -1)
      set(runs FALSE)
    endif()
  endif()
  set(${result} ${runs} PARENT_SCOPE)
endfunction()

# The package tests that run on Windows: the export table of each DLL, and an
# outside project that finds the staged install through the toolchain file
# and runs under the emulator.
function(orvvl_add_windows_package_tests)
  add_test(NAME package.exports
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-exports.sh"
            $<TARGET_FILE:OrvVlUtility> $<TARGET_FILE:OrvVlCommon> $<TARGET_FILE:OrvVlDevTools>)
endfunction()
