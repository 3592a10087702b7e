# Included before the project's own code by the `tsan` preset
# (CMAKE_PROJECT_TOP_LEVEL_INCLUDES): points find_package(TBB) at a oneTBB
# built with ThreadSanitizer, so that the parallel loop's scheduler is
# instrumented like the rest of the process. The prefix comes from the
# ORVVL_TSAN_TBB cache or environment variable, else from
# scripts/onetbb-tsan.sh (which fetches and builds it once, cached). The
# build tree's RPATH then names that prefix, so the tests load it at run time.

set(_orvvl_tsan_tbb "${ORVVL_TSAN_TBB}")
if(_orvvl_tsan_tbb STREQUAL "" AND NOT "$ENV{ORVVL_TSAN_TBB}" STREQUAL "")
  set(_orvvl_tsan_tbb "$ENV{ORVVL_TSAN_TBB}")
endif()
if(_orvvl_tsan_tbb STREQUAL "")
  message(STATUS "Building oneTBB with ThreadSanitizer (scripts/onetbb-tsan.sh)")
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/onetbb-tsan.sh"
    OUTPUT_VARIABLE _orvvl_tsan_tbb_out
    RESULT_VARIABLE _orvvl_tsan_tbb_result)
  if(NOT _orvvl_tsan_tbb_result EQUAL 0)
    message(FATAL_ERROR "scripts/onetbb-tsan.sh failed (${_orvvl_tsan_tbb_result})")
  endif()
  string(STRIP "${_orvvl_tsan_tbb_out}" _orvvl_tsan_tbb_out)
  string(REGEX REPLACE "^.*\n" "" _orvvl_tsan_tbb "${_orvvl_tsan_tbb_out}")
endif()

set(_orvvl_tsan_tbb_config "${_orvvl_tsan_tbb}/lib/cmake/TBB")
if(NOT EXISTS "${_orvvl_tsan_tbb_config}/TBBConfig.cmake")
  message(FATAL_ERROR "No instrumented oneTBB at '${_orvvl_tsan_tbb}' (ORVVL_TSAN_TBB)")
endif()
# find_package falls back to the system's TBB when TBB_DIR is wrong, so the
# end of the configure checks that the instrumented one was taken.
set(TBB_DIR "${_orvvl_tsan_tbb_config}" CACHE PATH "oneTBB built with ThreadSanitizer" FORCE)
function(_orvvl_check_tsan_tbb)
  if(NOT TBB_DIR STREQUAL "${_orvvl_tsan_tbb_config}")
    message(FATAL_ERROR "find_package(TBB) took ${TBB_DIR}, not the instrumented ${_orvvl_tsan_tbb_config}")
  endif()
  message(STATUS "oneTBB with ThreadSanitizer: ${_orvvl_tsan_tbb}")
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _orvvl_check_tsan_tbb)
