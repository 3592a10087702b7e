# The Windows install and its ZIP package (the windows-release presets;
# scripts/package.sh windows). Unpacked anywhere, it is complete:
#   bin/       the three DLLs and, beside them, the DLLs they load that Windows
#              does not provide: oneTBB's libtbb12.dll and the MinGW-w64
#              run-time (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll)
#   lib/       the import libraries, the CMake package and OrvVlUtility.pc
#   include/   the headers
#   LICENSE    the library's licence (also in share/doc/OrvVlUtility/);
#              licenses/ those of the DLLs shipped with it, and
#              licenses/README.txt says which covers which DLL
# The run-time DLLs and their licences are taken from the toolchain and from
# the oneTBB build that TBB_DIR points to, so nothing is copied by hand.

# oneTBB: its DLL from the imported target, its licence and third-party
# notices from the share/doc/TBB folder of its install prefix
# (scripts/windows-deps.sh copies them there from the source tree, as oneTBB's
# own install rules leave them out).
cmake_path(GET TBB_DIR PARENT_PATH orvvl_tbb_prefix)  # <prefix>/lib/cmake
cmake_path(GET orvvl_tbb_prefix PARENT_PATH orvvl_tbb_prefix)
cmake_path(GET orvvl_tbb_prefix PARENT_PATH orvvl_tbb_prefix)
# Its third-party notices travel with it: the DLL contains ITT notify, whose
# BSD-3-Clause terms third-party-programs.txt carries.
set(orvvl_tbb_docs "${orvvl_tbb_prefix}/share/doc/TBB")
foreach(file IN ITEMS LICENSE.txt third-party-programs.txt)
  if(NOT EXISTS "${orvvl_tbb_docs}/${file}")
    message(FATAL_ERROR "No oneTBB ${file} in ${orvvl_tbb_docs}: the Windows package must carry it "
                        "(scripts/windows-deps.sh puts it there)")
  endif()
endforeach()
install(FILES "$<TARGET_FILE:TBB::tbb>" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)
install(FILES "${orvvl_tbb_docs}/LICENSE.txt" DESTINATION licenses RENAME oneTBB-LICENSE.txt COMPONENT Runtime)
install(FILES "${orvvl_tbb_docs}/third-party-programs.txt" DESTINATION licenses
  RENAME oneTBB-third-party-programs.txt COMPONENT Runtime)
set(orvvl_license_notes "libtbb12.dll: oneTBB, Apache License 2.0, oneTBB-LICENSE.txt; the third-party code it contains (ITT notify, BSD-3-Clause), oneTBB-third-party-programs.txt\n")

# The MinGW-w64 run-time, where this compiler links it from. Each DLL's
# licence is the copyright file of the Debian package that ships it (for
# libstdc++ and libgcc, the GPL with the GCC Runtime Library Exception; for
# winpthreads, the MIT and BSD terms of MinGW-w64).
find_program(ORVVL_DPKG_QUERY dpkg-query)
set(orvvl_what_libstdc++-6.dll "the GNU C++ library, GPL-3.0 with the GCC Runtime Library Exception")
set(orvvl_what_libgcc_s_seh-1.dll "GCC's run-time library, GPL-3.0 with the GCC Runtime Library Exception")
set(orvvl_what_libwinpthread-1.dll "MinGW-w64's winpthreads, MIT and BSD terms")
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not find ${dll}")
  endif()
  file(REAL_PATH "${path}" path)
  install(FILES "${path}" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)
  set(package "")
  if(ORVVL_DPKG_QUERY)
    execute_process(COMMAND "${ORVVL_DPKG_QUERY}" -S "${path}"
      OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)(:[a-z0-9]+)?: ")
      set(package "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(copyright "/usr/share/doc/${package}/copyright")
  if(NOT package OR NOT EXISTS "${copyright}")
    message(FATAL_ERROR "No licence found for ${path}: the Windows package takes it from the copyright "
                        "file of the Debian package that ships the DLL")
  endif()
  file(REAL_PATH "${copyright}" copyright)
  install(FILES "${copyright}" DESTINATION licenses RENAME "${package}.copyright" COMPONENT Runtime)
  string(APPEND orvvl_license_notes "${dll}: ${orvvl_what_${dll}}, ${package}.copyright\n")
endforeach()
# The copyright file of GCC's run-time names the GPL, whose text Debian keeps
# apart (base-files); the package carries it.
set(orvvl_gpl3 /usr/share/common-licenses/GPL-3)
if(NOT EXISTS "${orvvl_gpl3}")
  message(FATAL_ERROR "No GPL-3.0 text at ${orvvl_gpl3}, which the GCC run-time's licence names")
endif()
install(FILES "${orvvl_gpl3}" DESTINATION licenses RENAME GPL-3.txt COMPONENT Runtime)
string(APPEND orvvl_license_notes "GPL-3.txt: the GNU General Public License, version 3, named by the GCC run-time's terms\n")
# The run-time DLLs come with their debug information (libstdc++-6.dll is
# 23 MB with it): a stripped install (CPack's, or cmake --install --strip)
# strips them as it strips the library's own DLLs.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(dll IN ITEMS libtbb12.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${dll}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT Runtime)

file(WRITE "${PROJECT_BINARY_DIR}/licenses/README.txt"
  "The DLLs in bin/ besides OrvVlUtility's own and the licence of each:\n${orvvl_license_notes}")
install(FILES "${PROJECT_BINARY_DIR}/licenses/README.txt" DESTINATION licenses COMPONENT Runtime)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . COMPONENT Runtime)

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
# One archive with every component, under a top folder of the package's name.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL Runtime Development Licence)
include(CPack)
