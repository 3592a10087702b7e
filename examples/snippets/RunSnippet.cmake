# Runs PROGRAM (through EMULATOR when cross-built, e.g. Wine) and fails unless
# it exits with 0 and its standard output matches the regular expression in the
# file EXPECTED. A Windows program's text-mode CR LF counts as LF.
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REPLACE "\r\n" "\n" output "${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}\n--- stdout\n${output}--- stderr\n${errors}")
endif()
file(READ "${EXPECTED}" pattern)
if(NOT output MATCHES "${pattern}")
  message(FATAL_ERROR "the output of ${PROGRAM} does not match\n${pattern}\n--- stdout\n${output}")
endif()
message(STATUS "${PROGRAM}:\n${output}")
