# Debian packages through CPack, one per component group:
#   liborvvlutility1     Runtime: the three shared libraries
#   liborvvlutility-dev  Development: headers, .so links, CMake package, pkg-config file,
#                        the orvvl-csv program and its manual page
# Build them from a tree configured with the prefix /usr, so that the library
# directory is Debian's lib/<multiarch>; scripts/package.sh does all of it.
#
# What only a Debian package carries (its copyright file, which points to the
# system's copy of the licence, the Debian changelog and the lintian
# overrides) belongs to the components DebianRuntime and DebianDevelopment.
# Their install rules are EXCLUDE_FROM_ALL: a plain `cmake --install` never
# writes them, and only CPack, which installs component by component, puts
# them into the packages of their groups.

set(ORVVL_DEB_RUNTIME liborvvlutility${PROJECT_VERSION_MAJOR})
set(ORVVL_DEB_DEVELOPMENT liborvvlutility-dev)
set(ORVVL_DEB_SOURCE liborvvlutility)
set(ORVVL_PACKAGE_MAINTAINER "OrvVlUtility maintainers <orvvl-maintainers@orvane.example>"
  CACHE STRING "Maintainer field of the Debian packages")

# Each package carries the licence as Debian wants it: a machine-readable
# copyright file in its documentation directory that points to the system's
# copy of the Apache licence, beside the changelog. The run-time package also
# tells lintian which of CPack's habits are deliberate.
set(ORVVL_DEB_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc")
set(ORVVL_DEB_STAGE "${PROJECT_BINARY_DIR}/debian")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${ORVVL_DEB_STAGE}/copyright" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${ORVVL_DEB_STAGE}/changelog" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.in"
  "${ORVVL_DEB_STAGE}/${ORVVL_DEB_RUNTIME}" @ONLY)
# gzip -n: no name or time stamp in the header, so the package is reproducible.
find_program(ORVVL_GZIP gzip REQUIRED)
execute_process(COMMAND "${ORVVL_GZIP}" -9nc "${ORVVL_DEB_STAGE}/changelog"
  OUTPUT_FILE "${ORVVL_DEB_STAGE}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
foreach(group IN ITEMS Runtime Development)
  if(group STREQUAL Runtime)
    set(package "${ORVVL_DEB_RUNTIME}")
  else()
    set(package "${ORVVL_DEB_DEVELOPMENT}")
  endif()
  install(FILES "${ORVVL_DEB_STAGE}/copyright" "${ORVVL_DEB_STAGE}/changelog.gz"
    DESTINATION "${ORVVL_DEB_DOCDIR}/${package}" COMPONENT Debian${group} EXCLUDE_FROM_ALL)
  string(TOUPPER "${group}" upper)
  set(CPACK_COMPONENT_${upper}_GROUP ${group})
  set(CPACK_COMPONENT_DEBIAN${upper}_GROUP ${group})
endforeach()
# The loader's cache is refreshed through dpkg's ldconfig trigger.
file(WRITE "${ORVVL_DEB_STAGE}/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${ORVVL_DEB_STAGE}/triggers")
install(FILES "${PROJECT_BINARY_DIR}/debian/${ORVVL_DEB_RUNTIME}"
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" COMPONENT DebianRuntime EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME liborvvlutility)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "${ORVVL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development DebianRuntime DebianDevelopment)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${ORVVL_DEB_RUNTIME}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Depends: from the libraries' DT_NEEDED entries (dpkg-shlibdeps), which
# brings oneTBB's run-time package; shlibs: what packages built against these
# libraries depend on.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Each description's first line is its package's synopsis; an empty summary
# keeps CPack from putting the project's description before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"general-purpose utility library of the Orvane Vistrel SDK
OrvVlUtility offers threads and tasks (a thread wrapper, incremental tasks, a
background queue and a parallel loop on oneTBB), locks, memory services,
wide-string CSV, version comparison and diagnostic stream output.
.
This package contains the shared libraries OrvVlUtility, OrvVlCommon and
OrvVlDevTools.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${ORVVL_DEB_DEVELOPMENT}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${ORVVL_DEB_RUNTIME} (= ${PROJECT_VERSION})")
# The orvvl-csv program's dependencies (the C++ runtime) from its DT_NEEDED
# entries; the libraries of this build are found where they were built.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src" "${PROJECT_BINARY_DIR}/companion")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"general-purpose utility library of the Orvane Vistrel SDK (development files)
OrvVlUtility offers threads and tasks (a thread wrapper, incremental tasks, a
background queue and a parallel loop on oneTBB), locks, memory services,
wide-string CSV, version comparison and diagnostic stream output.
.
This package contains the C++17 headers, the CMake package (OrvVl::Utility),
the pkg-config file OrvVlUtility.pc and the orvvl-csv program, which checks,
counts and converts CSV files. Building against it needs no
development files of oneTBB.")

# A cross build (scripts/package.sh aarch64-deb) names the target's Debian
# architecture, and its Depends fields come from scripts/package.sh:
# dpkg-shlibdeps would look the target's libraries up among the installed
# packages of that architecture, and there are none.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
endif()

include(CPack)
