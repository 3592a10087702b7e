# Builds the outside consumer project SOURCE against the staged install STAGE
# with the Windows toolchain file, then runs it under EMULATOR with the staged
# DLLs and those of DEPS (oneTBB, the MinGW-w64 runtime) on WINEPATH.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G Ninja
          "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DORVVL_WINDOWS_DEPS=${DEPS}"
          "-DOrvVlUtility_DIR=${STAGE}/lib/cmake/OrvVlUtility"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer failed:\n${output}")
endif()
set(ENV{WINEPATH} "${STAGE}/bin;${DEPS}/bin")
execute_process(COMMAND ${EMULATOR} "${WORK}/consumer.exe"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer exited with ${status}:\n${errors}")
endif()
