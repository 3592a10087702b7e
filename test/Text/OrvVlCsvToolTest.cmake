# Runs orvvl-csv on small sample files and compares exit codes and output
# lines exactly. -DTOOL=<program> -DEMULATOR=<wine or empty> -DWORK=<dir>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/good.csv" "name,city\r\n\"Müller, Anna\",\"Köln\"\r\n\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n")
file(WRITE "${WORK}/inch.csv" "id,item,qty\n2,\"Pipe 3\" long\",4\n5,x,6\n")
file(WRITE "${WORK}/unclosed.csv" "ü,\"open\nstill open\n")
file(WRITE "${WORK}/pipe.csv" "a|b|c\n1,5|\"x|y\"|\n\n")
file(WRITE "${WORK}/tab.csv" "a\tb\nc\td\n")

set(failures 0)
# check_run(<expected exit> <expected stdout> args...)
function(check_run expected_exit expected_output)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGN}
    RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
  string(REPLACE "\r\n" "\n" output "${output}")
  if(NOT exit_code STREQUAL expected_exit OR NOT output STREQUAL expected_output)
    message(SEND_ERROR "orvvl-csv ${ARGN}:\n  exit ${exit_code} (expected ${expected_exit})\n"
      "  output [${output}]\n  expected [${expected_output}]\n  errors [${errors}]")
  endif()
endfunction()

check_run(0 "" check "${WORK}/good.csv")
check_run(1 "${WORK}/inch.csv:2:11: text after a closing quote\n${WORK}/unclosed.csv:1:3: quoted field not closed at the end of the input\n"
  check "${WORK}/inch.csv" "${WORK}/good.csv" "${WORK}/unclosed.csv")
check_run(0 "" check --compat "${WORK}/good.csv")
check_run(0 "records 3 fields 6\n" count "${WORK}/good.csv")
check_run(0 "records 3 fields 6\n" count --delimiter "|" "${WORK}/pipe.csv")
check_run(0 "records 2 fields 4\n" count --delimiter "\t" "${WORK}/tab.csv")
check_run(0 "records 2 fields 2\n" count "${WORK}/tab.csv")
check_run(1 "${WORK}/inch.csv:2:11: text after a closing quote\n" count "${WORK}/inch.csv")
check_run(2 "" count "${WORK}/missing.csv")
# Every thread count prints what one sequential reader prints.
foreach(threads IN ITEMS 1 2 7)
  check_run(0 "records 3 fields 6\n" count --threads ${threads} "${WORK}/good.csv")
  check_run(1 "${WORK}/inch.csv:2:11: text after a closing quote\n" count --threads ${threads} "${WORK}/inch.csv")
endforeach()
check_run(2 "" count --threads 0 "${WORK}/good.csv")
check_run(2 "" count --threads "${WORK}/good.csv")
check_run(2 "" check --threads 2 "${WORK}/good.csv")
check_run(2 "" count "${WORK}/good.csv" "${WORK}/tab.csv")
check_run(2 "" count --delimiter ",," "${WORK}/good.csv")
check_run(2 "" check --strange "${WORK}/good.csv")
check_run(2 "" convert "${WORK}/good.csv")
check_run(2 "")

execute_process(COMMAND ${EMULATOR} "${TOOL}" --help RESULT_VARIABLE exit_code OUTPUT_VARIABLE output TIMEOUT 60)
if(NOT exit_code EQUAL 0 OR NOT output MATCHES "usage: orvvl-csv check \\[--delimiter C\\] \\[--compat\\] FILE\\.\\.\\."
   OR NOT output MATCHES "records N fields M")
  message(SEND_ERROR "orvvl-csv --help: exit ${exit_code}, output [${output}]")
endif()

# Output that cannot be written is a failure: count into a full device printed
# nothing anyone could read and still exited 0, as if the figures had arrived.
if(EXISTS /dev/full)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" count "${WORK}/good.csv" OUTPUT_FILE /dev/full
    RESULT_VARIABLE exit_code ERROR_VARIABLE errors TIMEOUT 60)
  if(NOT exit_code EQUAL 2 OR NOT errors MATCHES "writing the output failed")
    message(SEND_ERROR "orvvl-csv count > /dev/full: exit ${exit_code} (expected 2), errors [${errors}]")
  endif()
endif()
