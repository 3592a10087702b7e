# Builds the outside consumer with the aarch64 toolchain file and runs it
# under EMULATOR. VIA=find_package builds SOURCE/consumer against the staged
# install STAGE; VIA=FetchContent or add_subdirectory builds SOURCE/subproject
# with the library's tree LIBRARY_SOURCE inside it. oneTBB comes from DEPS.
file(REMOVE_RECURSE "${WORK}")
set(configure "${CMAKE_COMMAND}" -B "${WORK}" -G Ninja
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DORVVL_AARCH64_DEPS=${DEPS}")
if(VIA STREQUAL "find_package")
  list(APPEND configure -S "${SOURCE}/consumer" "-DOrvVlUtility_DIR=${STAGE}/lib/cmake/OrvVlUtility"
       -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON)
else()
  list(APPEND configure -S "${SOURCE}/subproject" "-DORVVL_SOURCE=${LIBRARY_SOURCE}" "-DORVVL_VIA=${VIA}")
endif()
execute_process(COMMAND ${configure}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target consumer
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer failed:\n${output}")
endif()
execute_process(COMMAND ${EMULATOR} "${WORK}/consumer"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer exited with ${status}:\n${errors}")
endif()
