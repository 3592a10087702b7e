# Cross build for Linux on 64-bit ARM with Debian's g++-aarch64-linux-gnu.
# Tests run under qemu-user: ctest starts every program through
# CMAKE_CROSSCOMPILING_EMULATOR, with the target's loader and libraries taken
# from /usr/aarch64-linux-gnu.
#
# oneTBB and GoogleTest for aarch64 are not installed by Debian's cross
# packages; scripts/aarch64.sh builds them into ORVVL_AARCH64_DEPS (default
# ${ORVVL_CACHE_DIR}/aarch64/prefix, ORVVL_CACHE_DIR defaulting to
# ~/.cache/orvvl), which is searched like the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ORVVL_AARCH64_TRIPLET aarch64-linux-gnu)
set(ORVVL_AARCH64_SYSROOT /usr/${ORVVL_AARCH64_TRIPLET})
set(CMAKE_C_COMPILER ${ORVVL_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORVVL_AARCH64_TRIPLET}-g++)

if(NOT ORVVL_AARCH64_DEPS)
  if(DEFINED ENV{ORVVL_AARCH64_DEPS})
    set(ORVVL_AARCH64_DEPS "$ENV{ORVVL_AARCH64_DEPS}")
  elseif(DEFINED ENV{ORVVL_CACHE_DIR})
    set(ORVVL_AARCH64_DEPS "$ENV{ORVVL_CACHE_DIR}/aarch64/prefix")
  else()
    set(ORVVL_AARCH64_DEPS "$ENV{HOME}/.cache/orvvl/aarch64/prefix")
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH ${ORVVL_AARCH64_SYSROOT} "${ORVVL_AARCH64_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libtbb.so.12 lies outside the target's system folders: the linker needs it
# to resolve the libraries' dependencies, and the emulated loader to run them.
# -E sets the variable inside the emulated process only, not for qemu itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${ORVVL_AARCH64_DEPS}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${ORVVL_AARCH64_DEPS}/lib")
find_program(ORVVL_QEMU_AARCH64 qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(ORVVL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${ORVVL_QEMU_AARCH64};-L;${ORVVL_AARCH64_SYSROOT};-E;LD_LIBRARY_PATH=${ORVVL_AARCH64_DEPS}/lib")
endif()
