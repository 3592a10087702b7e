# The tests that the Windows build (MinGW-w64 under Wine) does not build or
# run, each with its reason. Every other test runs on both platforms; this
# list is the only place that decides it. The CMake code that defines an
# excluded test asks orvvl_runs_on_this_platform(<name> <result-var>).
set(ORVVL_WINDOWS_EXCLUSIONS
  VLTaskQueueUnloadTest
    "loads its plug-in with dlopen/dlclose and checks the ELF SONAME; the Windows unload test is VLTaskQueueWindowsUnloadTest"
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
