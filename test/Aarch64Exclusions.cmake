# The tests that the aarch64 build does not run under qemu-user, each with its
# reason, and how the suite runs there. Every other test runs as on x86-64;
# this list is the only place that decides it. It applies to a Linux cross
# build with CMAKE_CROSSCOMPILING_EMULATOR (the aarch64 preset); a native
# aarch64 build runs everything. Entries follow
# WindowsExclusions.cmake: a test file's executable, a single GoogleTest case
# as <executable>:<Suite.Case>, or `package` for test/package/.
#
# Not tests of the suite, so not listed: the benchmarks (the aarch64 preset
# builds none: Google Benchmark has no aarch64 build here) and the quality
# gates (the dev preset's checks of the x86-64 build).
set(ORVVL_AARCH64_EXCLUSIONS
  VLLifecycleTest:VLTaskQueueLifecycle.ForkChildRunsItsOwnWorkAndNotTheParents
    "qemu-user 7.2 aborts (cpu_exec: assertion failed: cpu == current_cpu) when a process forks while another thread runs and the child then starts a thread, which is this scenario; a program without the library does the same, and it passes natively"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCase.ForkRacingHandOversGivesTheChildAWorkingQueue
    "the same qemu-user abort: it forks while four threads hand over, and the child starts a consumer thread"
  VLTaskQueueEdgeCaseTest:VLTaskQueueEdgeCase.ForkRacingTheQueuesFirstUse
    "the same qemu-user abort: it forks while another thread makes the queue, and the child starts a consumer thread"
  package
    "test/package/ builds its outside consumers with the host's tools, runs them directly and builds Debian packages for the host; under qemu package.install, package.exports and the find_package, FetchContent and add_subdirectory consumers, cross-built with the toolchain file, and the tests of the release archive and of the arm64 Debian packages (package.aarch64.*, with a pkg-config consumer) run instead (below). The clang++ consumer is the x86-64 build's"
)

set(ORVVL_AARCH64_EMULATED FALSE)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(ORVVL_AARCH64_EMULATED TRUE)
  set(ORVVL_PLATFORM_EXCLUSIONS ${ORVVL_AARCH64_EXCLUSIONS})
endif()

# A program that qemu-user runs and that executes itself again (GoogleTest's
# death tests execv() their argv[0]) would hand an aarch64 file to the host's
# kernel. The test `target` therefore runs with argv[0] set to a host script
# beside it that starts it under the emulator again, passing its arguments on.
function(orvvl_run_through_emulator target)
  if(NOT ORVVL_AARCH64_EMULATED)
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.emulated")
  set(command "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND command "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT "${script}"
    CONTENT "#!/bin/sh\nexec ${command}-0 \"$0\" '$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR};-0;${script}")
endfunction()

# The package tests that run under the emulator: the staged install, the
# export table of each library, the outside consumer cross-built with the
# toolchain file, against the staged CMake package and with the library's
# source tree in its build (FetchContent, add_subdirectory), each run under the
# emulator, the release archive with its debug symbols, and the arm64 Debian
# packages.
function(orvvl_add_aarch64_package_tests)
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/package/stage")
  add_test(NAME package.install
    COMMAND ${CMAKE_COMMAND} --install "${PROJECT_BINARY_DIR}" --prefix "${stage}")
  set_tests_properties(package.install PROPERTIES FIXTURES_SETUP orvvl_aarch64_stage)
  foreach(via IN ITEMS find_package FetchContent add_subdirectory)
    add_test(NAME package.${via}
      COMMAND ${CMAKE_COMMAND}
              "-DVIA=${via}"
              "-DSTAGE=${stage}"
              "-DLIBRARY_SOURCE=${PROJECT_SOURCE_DIR}"
              "-DSOURCE=${PROJECT_SOURCE_DIR}/test/package"
              "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/package/aarch64-${via}"
              "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}"
              "-DDEPS=${ORVVL_AARCH64_DEPS}"
              "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
              -P "${PROJECT_SOURCE_DIR}/test/Aarch64Consumer.cmake")
    set_tests_properties(package.${via} PROPERTIES PASS_REGULAR_EXPRESSION "consumer: ok" TIMEOUT 600)
  endforeach()
  set_tests_properties(package.find_package PROPERTIES FIXTURES_REQUIRED orvvl_aarch64_stage)
  add_test(NAME package.exports
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-exports.sh"
            $<TARGET_FILE:OrvVlUtility> $<TARGET_FILE:OrvVlCommon> $<TARGET_FILE:OrvVlDevTools>)

  # The release archive: scripts/package.sh aarch64 on a tree of its own; the
  # unpacked archive alone builds the consumer with the toolchain file (its
  # oneTBB prefix an empty folder), which runs under qemu-user with nothing
  # but the target's system libraries (-L) and the archive's lib/; then an
  # address in the stripped library resolves through the debug archive.
  set(release "${CMAKE_CURRENT_BINARY_DIR}/package/aarch64-release")
  set(archive "${release}/packages/${PROJECT_NAME}-${PROJECT_VERSION}-linux-aarch64")
  add_test(NAME package.aarch64.build
    COMMAND ${CMAKE_COMMAND} -E env ORVVL_SKIP_SETUP=1 "ORVVL_AARCH64_DEPS=${ORVVL_AARCH64_DEPS}"
            bash "${PROJECT_SOURCE_DIR}/scripts/package.sh" aarch64 "${release}")
  set_tests_properties(package.aarch64.build PROPERTIES FIXTURES_SETUP orvvl_aarch64_archive TIMEOUT 600)
  add_test(NAME package.aarch64.archive
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-archive.sh" "${archive}.tar.gz"
            "${PROJECT_SOURCE_DIR}/test/package/consumer" "${CMAKE_CURRENT_BINARY_DIR}/package/aarch64-archive"
            "${CMAKE_COMMAND}" "${CMAKE_CXX_COMPILER}" "${CMAKE_TOOLCHAIN_FILE}"
            "${ORVVL_QEMU_AARCH64}" -L "${ORVVL_AARCH64_SYSROOT}")
  set_tests_properties(package.aarch64.archive PROPERTIES
    FIXTURES_REQUIRED orvvl_aarch64_archive
    PASS_REGULAR_EXPRESSION "archive: ok"
    TIMEOUT 600)
  add_test(NAME package.aarch64.symbols
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-debug-symbols.sh" "${archive}.tar.gz"
            "${archive}-debug.tar.gz" "${CMAKE_CURRENT_BINARY_DIR}/package/aarch64-symbols"
            "${ORVVL_AARCH64_TRIPLET}-nm" "${ORVVL_AARCH64_TRIPLET}-addr2line")
  set_tests_properties(package.aarch64.symbols PROPERTIES
    FIXTURES_REQUIRED orvvl_aarch64_archive
    PASS_REGULAR_EXPRESSION "debug symbols: ok")

  # The arm64 Debian packages (scripts/package.sh aarch64-deb): their file
  # lists and control fields, the consumer cross-built against the root they
  # extract to and run under qemu-user, and lintian.
  set(debian "${CMAKE_CURRENT_BINARY_DIR}/package/debian-arm64")
  add_test(NAME package.aarch64.debian.build
    COMMAND ${CMAKE_COMMAND} -E env ORVVL_SKIP_SETUP=1 ORVVL_LINTIAN=0 "ORVVL_AARCH64_DEPS=${ORVVL_AARCH64_DEPS}"
            bash "${PROJECT_SOURCE_DIR}/scripts/package.sh" aarch64-deb "${debian}")
  set_tests_properties(package.aarch64.debian.build PROPERTIES FIXTURES_SETUP orvvl_aarch64_debian TIMEOUT 600)
  add_test(NAME package.aarch64.debian.debs
    COMMAND ${CMAKE_COMMAND} -E env "ORVVL_AARCH64_DEPS=${ORVVL_AARCH64_DEPS}"
            bash "${PROJECT_SOURCE_DIR}/test/package/check-debian.sh" debs "${debian}"
            "${CMAKE_CURRENT_BINARY_DIR}/package/debian-arm64-debs" "${PROJECT_SOURCE_DIR}/test/package/consumer"
            "${PROJECT_SOURCE_DIR}" "${CMAKE_COMMAND}" "${CMAKE_CXX_COMPILER}" "${CMAKE_TOOLCHAIN_FILE}"
            "${ORVVL_QEMU_AARCH64}" -L "${ORVVL_AARCH64_SYSROOT}")
  set_tests_properties(package.aarch64.debian.debs PROPERTIES
    FIXTURES_REQUIRED orvvl_aarch64_debian
    PASS_REGULAR_EXPRESSION "consumer: ok")
  add_test(NAME package.aarch64.debian.lintian
    COMMAND bash "${PROJECT_SOURCE_DIR}/test/package/check-lintian.sh" "${debian}/packages")
  set_tests_properties(package.aarch64.debian.lintian PROPERTIES
    FIXTURES_REQUIRED orvvl_aarch64_debian SKIP_RETURN_CODE 77)
endfunction()
