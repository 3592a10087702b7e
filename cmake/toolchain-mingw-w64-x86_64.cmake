# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers of the posix
# thread model (std::thread and std::mutex need it). Tests run under Wine:
# ctest starts every .exe through CMAKE_CROSSCOMPILING_EMULATOR.
#
# The Windows builds of oneTBB and GoogleTest are not packaged;
# scripts/windows-deps.sh builds them into ORVVL_WINDOWS_DEPS (default
# $ORVVL_CACHE_DIR/mingw-w64/prefix, the cache root defaulting to
# ~/.cache/orvvl), which is searched like the MinGW-w64 sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVVL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVVL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVVL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVVL_MINGW_TRIPLET}-windres)

if(NOT ORVVL_WINDOWS_DEPS)
  if(DEFINED ENV{ORVVL_WINDOWS_DEPS})
    set(ORVVL_WINDOWS_DEPS "$ENV{ORVVL_WINDOWS_DEPS}")
  elseif(DEFINED ENV{ORVVL_CACHE_DIR})
    set(ORVVL_WINDOWS_DEPS "$ENV{ORVVL_CACHE_DIR}/mingw-w64/prefix")
  else()
    set(ORVVL_WINDOWS_DEPS "$ENV{HOME}/.cache/orvvl/mingw-w64/prefix")
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ORVVL_MINGW_TRIPLET} "${ORVVL_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12 puts no wine64 on PATH.
find_program(ORVVL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ORVVL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVVL_WINE}")
endif()
