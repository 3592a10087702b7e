# Separate debug symbols for the stripped binaries of a release
# (ORVVL_SPLIT_DEBUG, on in the release packaging presets; build with -g).
#
# When an install strips (`cmake --install --strip`, or CPack with
# CPACK_STRIP_FILES), each of the library's own binaries leaves its debug
# information in <build>/debug-symbols/<dir>/.debug/<file>.debug, taken from
# the unstripped file of the build tree, and the stripped installed copy gets
# a .gnu_debuglink section naming that file (with its CRC). Unpacked over the
# install, the symbols sit where gdb and addr2line look for a debug link:
# beside the binary, in its .debug/ folder. scripts/package.sh archives them.
set(ORVVL_DEBUG_SYMBOLS_DIR "${PROJECT_BINARY_DIR}/debug-symbols")

# orvvl_install_debug_symbols(<target> <install-dir> <component>)
function(orvvl_install_debug_symbols target dir component)
  if(NOT ORVVL_SPLIT_DEBUG)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "ORVVL_SPLIT_DEBUG needs objcopy (CMAKE_OBJCOPY)")
  endif()
  # ELF debug sections compress well; gdb and addr2line read them compressed.
  set(compress "")
  if(NOT WIN32)
    set(compress --compress-debug-sections=zlib)
  endif()
  set(name "$<TARGET_FILE_NAME:${target}>")
  set(symbols "${ORVVL_DEBUG_SYMBOLS_DIR}/${dir}/.debug/${name}.debug")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${name}\")
      file(MAKE_DIRECTORY \"${ORVVL_DEBUG_SYMBOLS_DIR}/${dir}/.debug\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug ${compress}
        \"$<TARGET_FILE:${target}>\" \"${symbols}\" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\"
        \"--add-gnu-debuglink=${symbols}\" \"\${installed}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()
