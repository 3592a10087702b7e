# The Linux release archive OrvVlUtility-<version>-linux-<processor>.tar.gz
# (ORVVL_ARCHIVE, the linux-release and aarch64-release presets;
# scripts/package.sh linux|aarch64), for systems without the Debian packages.
# Unpacked anywhere, it is complete:
#   lib/       the three shared libraries (their run path is $ORIGIN) and,
#              beside them, oneTBB's libtbb.so.12, the CMake package and
#              OrvVlUtility.pc (both relocatable)
#   include/   the headers
#   bin/       orvvl-csv, which finds the libraries through ../lib
#   LICENSE, licenses/, share/doc/OrvVlUtility/LICENSE
#              the library's licence; licenses/ holds those of the bundled
#              libtbb.so.12 (oneTBB's Apache-2.0 text and its third-party
#              notices, among them ITT notify's BSD-3-Clause terms), and
#              licenses/README.txt says which covers which file
# It needs the C and C++ run-times its binaries were linked against on
# Debian 12, or newer ones: glibc 2.34 and libstdc++ of GCC 12 (GLIBCXX_3.4.30).

# oneTBB's licence texts: LICENSE.txt and third-party-programs.txt of its
# source. By default from share/doc/TBB of its prefix, where
# scripts/aarch64-deps.sh puts them; for the system's oneTBB, which installs
# neither, scripts/package.sh passes the source that scripts/fetch-onetbb.sh
# fetches.
cmake_path(GET TBB_DIR PARENT_PATH orvvl_tbb_prefix)  # <prefix>/<libdir>/cmake
cmake_path(GET orvvl_tbb_prefix PARENT_PATH orvvl_tbb_prefix)
cmake_path(GET orvvl_tbb_prefix PARENT_PATH orvvl_tbb_prefix)
set(ORVVL_TBB_LICENSE_DIR "${orvvl_tbb_prefix}/share/doc/TBB" CACHE PATH
  "Folder with oneTBB's LICENSE.txt and third-party-programs.txt, shipped with its library")
foreach(file IN ITEMS LICENSE.txt third-party-programs.txt)
  if(NOT EXISTS "${ORVVL_TBB_LICENSE_DIR}/${file}")
    message(FATAL_ERROR "No ${file} of oneTBB in ORVVL_TBB_LICENSE_DIR (${ORVVL_TBB_LICENSE_DIR}): "
                        "the archive ships oneTBB's licence and notices with its library. Point it at "
                        "oneTBB's source (scripts/package.sh passes the tree scripts/fetch-onetbb.sh fetches)")
  endif()
endforeach()

install(FILES "${ORVVL_TBB_LICENSE_DIR}/LICENSE.txt" DESTINATION licenses
  RENAME oneTBB-LICENSE.txt COMPONENT Runtime)
install(FILES "${ORVVL_TBB_LICENSE_DIR}/third-party-programs.txt" DESTINATION licenses
  RENAME oneTBB-third-party-programs.txt COMPONENT Runtime)
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/licenses/README.txt" CONTENT
"The libraries in lib/ besides OrvVlUtility's own and the licence of each:
$<TARGET_SONAME_FILE_NAME:TBB::tbb>: oneTBB, Apache License 2.0, oneTBB-LICENSE.txt; the third-party code it contains (ITT notify, BSD-3-Clause), oneTBB-third-party-programs.txt
")
install(FILES "${PROJECT_BINARY_DIR}/licenses/README.txt" DESTINATION licenses COMPONENT Runtime)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . COMPONENT Runtime)
# libtbb.so.12 under its SONAME, the name the loader looks for; a stripped
# install strips it as it strips the library's own files.
install(CODE "
  set(orvvl_tbb \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:TBB::tbb>\")
  message(STATUS \"Installing: \${orvvl_tbb}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
  file(COPY_FILE \"$<TARGET_FILE:TBB::tbb>\" \"\${orvvl_tbb}\")
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${orvvl_tbb}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT Runtime)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SYSTEM_NAME "linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
# One archive with every component, under a top folder of the package's name.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
