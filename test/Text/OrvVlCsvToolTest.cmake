# Runs orvvl-csv on small sample files and compares exit codes, standard
# output exactly and standard error against a pattern.
# -DTOOL=<program> -DEMULATOR=<wine, qemu or empty> -DWORK=<dir>
# -DSANITIZED=<true when built with a sanitizer> -DWINDOWS=<true for a Windows build>
# Wine turns the Unix command line into UTF-16 by the locale's character set:
# the non-ASCII file names below need a UTF-8 one.
if(WINDOWS)
  set(ENV{LC_ALL} C.UTF-8)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(ASCII 9 TAB)
file(WRITE "${WORK}/good.csv" "name,city\r\n\"Müller, Anna\",\"Köln\"\r\n\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n")
file(WRITE "${WORK}/inch.csv" "id,item,qty\n2,\"Pipe 3\" long\",4\n5,x,6\n")
file(WRITE "${WORK}/unclosed.csv" "ü,\"open\nstill open\n")
file(WRITE "${WORK}/pipe.csv" "a|b|c\n1,5|\"x|y\"|\n\n")
file(WRITE "${WORK}/tab.csv" "a${TAB}b\nc${TAB}d\n")
# The faults of hand-made files: quotes inside fields, text after a closing
# quote. Python's csv module reads them as the tolerant mode must.
file(WRITE "${WORK}/messy.csv" "0,\"he said:\"wonderful.\"\",A\n1,5\" pipe,2\n3,\"ok\"x,\"y\"\n")
# Latin-1 and Windows-1252 bytes: ü (FC), € (80 in Windows-1252).
string(ASCII 252 u_latin1)
string(ASCII 128 euro_1252)
string(ASCII 194 c2)  # U+0080 in UTF-8 is C2 80
file(WRITE "${WORK}/latin1.csv" "name,price\nM${u_latin1}ller,5${euro_1252}\n")
# A record of 200 bytes between two short ones, and a quote that never closes
# before many lines: the record limit stops both at the record's start.
string(REPEAT "x" 200 long_field)
file(WRITE "${WORK}/long.csv" "id,text\n1,${long_field}\n2,short\n")
string(REPEAT "more text\n" 30 open_lines)
file(WRITE "${WORK}/open.csv" "a,b\nc,d\n1,\"open\n${open_lines}")
file(WRITE "${WORK}/データ.csv" "名前,都市\n\"ß\",東京\n")
file(WRITE "${WORK}/データ-bad.csv" "a,b\n1,2\"\n")

# case(<exit> <stdout> <stderr regex> [INPUT <file>] ARGS <arguments>...)
# stdout is compared exactly; "^$" as the pattern asks for an empty stderr.
function(case expected_exit expected_output expected_errors)
  cmake_parse_arguments(PARSE_ARGV 3 CASE "" "INPUT" "ARGS")
  set(input)
  if(CASE_INPUT)
    set(input INPUT_FILE "${CASE_INPUT}")
  endif()
  # Standard output through a file, compared as bytes (carriage returns
  # included); standard error with Windows' CR LF as LF.
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${CASE_ARGS} ${input}
    RESULT_VARIABLE exit_code OUTPUT_FILE "${WORK}/stdout" ERROR_VARIABLE errors TIMEOUT 60)
  string(REPLACE "\r\n" "\n" errors "${errors}")
  # Wine's own complaints about its server connection (seen under load when
  # the program starts threads) are not the program's diagnostics.
  string(REGEX REPLACE "wine client error:[^\n]*\n" "" errors "${errors}")
  file(WRITE "${WORK}/stdout.expected" "${expected_output}")
  file(READ "${WORK}/stdout.expected" expected HEX)
  file(READ "${WORK}/stdout" actual HEX)
  file(READ "${WORK}/stdout" output)
  if(NOT exit_code STREQUAL expected_exit OR NOT actual STREQUAL expected OR NOT errors MATCHES "${expected_errors}")
    message(SEND_ERROR "orvvl-csv ${CASE_ARGS} ${input}:\n  exit ${exit_code} (expected ${expected_exit})\n"
      "  output [${output}] ${actual}\n  expected [${expected_output}] ${expected}\n"
      "  errors [${errors}]\n  expected to match [${expected_errors}]")
  endif()
endfunction()

# expect_file(<file> <contents>): the file holds exactly these bytes (read as
# hex, since file(READ) as text leaves out carriage returns).
function(expect_file file contents)
  file(WRITE "${file}.expected" "${contents}")
  file(READ "${file}.expected" expected HEX)
  file(READ "${file}" actual HEX)
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "${file} holds\n  ${actual}\n  expected\n  ${expected}")
  endif()
endfunction()

set(W "${WORK}")
# check and count; every diagnostic on standard error, results on standard output.
case(0 "" "^$" ARGS check "${W}/good.csv")
case(1 "" "^${W}/inch.csv:2:11: text after a closing quote\n${W}/unclosed.csv:1:3: quoted field not closed at the end of the input: the quote at line 1, column 3 \\(byte 3\\) opened it\n$"
  ARGS check "${W}/inch.csv" "${W}/good.csv" "${W}/unclosed.csv")
case(0 "" "^$" ARGS check --compat "${W}/good.csv")
case(0 "records 3 fields 6\n" "^$" ARGS count "${W}/good.csv")
case(0 "records 3 fields 6\n" "^$" ARGS count "${W}/good.csv" --mode strict)
case(0 "records 6 fields 9\n" "^$" ARGS count --compat "${W}/good.csv")
# Every thread count prints what one sequential reader prints.
foreach(threads IN ITEMS 1 2 7)
  case(0 "records 3 fields 6\n" "^$" ARGS count --threads ${threads} "${W}/good.csv")
  case(1 "" "^${W}/inch.csv:2:11: text after a closing quote\n$" ARGS count --threads=${threads} "${W}/inch.csv")
endforeach()
case(2 "" "--threads takes a number of threads, at least 1, not 0" ARGS count --threads 0 "${W}/good.csv")
case(2 "" "unknown option --threads" ARGS check --threads 2 "${W}/good.csv")
case(0 "records 3 fields 6\n" "^$" ARGS count --delimiter "|" "${W}/pipe.csv")
case(1 "" "^${W}/inch.csv:2:11: text after a closing quote\n$" ARGS count "${W}/inch.csv")
case(0 "records 2 fields 2\n" "^$" ARGS count "${W}/tab.csv")
# The delimiter TAB: literally, as \t and as tab, joined by '=' too.
case(0 "records 2 fields 4\n" "^$" ARGS count --delimiter "${TAB}" "${W}/tab.csv")
case(0 "records 2 fields 4\n" "^$" ARGS count --delimiter "\\t" "${W}/tab.csv")
case(0 "records 2 fields 4\n" "^$" ARGS count --delimiter=tab "${W}/tab.csv")
# - reads standard input, for every command.
case(0 "records 3 fields 6\n" "^$" INPUT "${W}/good.csv" ARGS count -)
case(1 "" "^<stdin>:2:11: text after a closing quote\n$" INPUT "${W}/inch.csv" ARGS check -)
case(0 "a,b\nc,d\n" "^$" INPUT "${W}/tab.csv" ARGS convert --delimiter tab - -)
case(2 "" "can be read once" INPUT "${W}/good.csv" ARGS check - -)
# Files that cannot be read are said in words, with exit status 2.
case(2 "" "^orvvl-csv: ${W}: is a directory, not a file\n$" ARGS check "${W}")
case(2 "" "^orvvl-csv: ${W}/missing.csv: no such file\n$" ARGS count "${W}/missing.csv")
case(2 "" "^orvvl-csv: ${W}/missing.csv: no such file\n$" ARGS convert "${W}/missing.csv" "${W}/not-made.csv")
if(EXISTS "${W}/not-made.csv")
  message(SEND_ERROR "convert created OUT although IN could not be opened")
endif()
# Wrong usage.
case(2 "" "needs exactly one FILE" ARGS count "${W}/good.csv" "${W}/tab.csv")
case(2 "" "--delimiter takes one ASCII character" ARGS count --delimiter ",," "${W}/good.csv")
case(2 "" "--delimiter needs a value" ARGS count "${W}/good.csv" --delimiter)
case(2 "" "unknown option --strange" ARGS check --strange "${W}/good.csv")
case(2 "" "unknown option --crlf" ARGS check --crlf "${W}/good.csv")
case(2 "" "--mode takes strict, lenient or tolerant, not wild" ARGS check --mode wild "${W}/good.csv")
case(2 "" "--encoding takes utf-8, utf-16le, utf-16be, latin1 or windows-1252, not ebcdic"
  ARGS check --encoding ebcdic "${W}/good.csv")
case(2 "" "--max-record-bytes takes a number of bytes" ARGS check --max-record-bytes 12x "${W}/good.csv")
case(2 "" "--max-record-bytes takes a number of bytes" ARGS check --max-record-bytes -1 "${W}/good.csv")
case(2 "" "--max-record-bytes takes a number of bytes"
  ARGS check --max-record-bytes 99999999999999999999 "${W}/good.csv")
case(2 "" "convert needs IN and OUT" ARGS convert "${W}/good.csv")
case(2 "" "unknown command frobnicate" ARGS frobnicate)
case(2 "" "no command")
case(0 "" "^$" ARGS check -- "${W}/good.csv")

# convert: the writer's quoting, LF or CR LF, another delimiter; reading back
# what it wrote gives the same records.
case(0 "name,city\n\"Müller, Anna\",Köln\n\"say \"\"hi\"\"\",\"two\r\nlines\"\n" "^$" ARGS convert "${W}/good.csv" -)
case(0 "" "^$" ARGS convert "${W}/good.csv" "${W}/good-comma.csv")
case(0 "" "^$" ARGS convert --out-delimiter "|" --crlf "${W}/good-comma.csv" "${W}/good-pipe.csv")
expect_file("${W}/good-pipe.csv" "name|city\r\nMüller, Anna|Köln\r\n\"say \"\"hi\"\"\"|\"two\r\nlines\"\r\n")
case(0 "" "^$" ARGS convert --delimiter "|" "${W}/good-pipe.csv" "${W}/good-again.csv")
file(READ "${W}/good-comma.csv" comma HEX)
file(READ "${W}/good-again.csv" again HEX)
if(NOT again STREQUAL comma)
  message(SEND_ERROR "convert and back gave ${again}, not what was converted ${comma}")
endif()
file(READ "${W}/good.csv" original HEX)
case(2 "" "must be different files" ARGS convert "${W}/good.csv" "${W}/good.csv")
file(READ "${W}/good.csv" after HEX)
if(NOT after STREQUAL original)
  message(SEND_ERROR "convert IN IN destroyed its input: [${after}]")
endif()
# Standard input that is OUT itself, as "convert - f.csv < f.csv" gives it.
if(NOT WINDOWS)
  case(2 "" "must be different files" INPUT "${W}/good.csv" ARGS convert - "${W}/good.csv")
  file(READ "${W}/good.csv" after HEX)
  if(NOT after STREQUAL original)
    message(SEND_ERROR "convert - IN < IN destroyed its input: [${after}]")
  endif()
endif()
# At a fault OUT holds the records before it.
case(1 "id,item,qty\n" "^<stdin>:2:11: text after a closing quote\n$" INPUT "${W}/inch.csv" ARGS convert - -)

# Tolerant reading repairs a messy file as Python's csv module reads it, and
# says how many repairs there were and where the first was.
case(0 "0,\"he said:wonderful.\"\"\"\"\",A\n1,\"5\"\" pipe\",2\n3,okx,y\n" "^${W}/messy.csv:1:[0-9]+: [0-9]+ repairs?(, the first)? here: [^\n]+\n$"
  ARGS convert --mode tolerant "${W}/messy.csv" -)
case(1 "" "^${W}/messy.csv:1:13: text after a closing quote\n$" ARGS check "${W}/messy.csv")
case(0 "records 3 fields 9\n" "^${W}/messy.csv:1:[0-9]+: [0-9]+ repairs?(, the first)? here: [^\n]+\n$"
  ARGS count --mode=tolerant "${W}/messy.csv")
case(0 "" "^${W}/messy.csv:1:13: [0-9]+ repairs?(, the first)? here: [^\n]+\n$" ARGS check --mode lenient "${W}/messy.csv")

# Encodings: Latin-1 and Windows-1252 converted exactly to UTF-8; as UTF-8 the
# Latin-1 byte is invalid text, at its place.
case(0 "name,price\nMüller,5${c2}${euro_1252}\n" "^$" ARGS convert --encoding latin1 "${W}/latin1.csv" -)
case(0 "name,price\nMüller,5€\n" "^$" ARGS convert --encoding windows-1252 "${W}/latin1.csv" -)
case(1 "" "^${W}/latin1.csv:2:2: [^\n]*\n$" ARGS check "${W}/latin1.csv")
case(1 "" "^${W}/latin1.csv:2:2: [^\n]*\n$" ARGS check --encoding UTF-8 "${W}/latin1.csv")
case(0 "records 2 fields 4\n" "^$" INPUT "${W}/latin1.csv" ARGS count --encoding latin1 -)

# The record limit: a longer record stops the reading at its start, in every
# mode; with a quote open the message names where it opened.
case(1 "" "^${W}/long.csv:2:1: [^\n]*\n$" ARGS check --max-record-bytes 100 "${W}/long.csv")
case(1 "" "^${W}/long.csv:2:1: [^\n]*\n$" ARGS count --mode tolerant --max-record-bytes 100 "${W}/long.csv")
case(0 "records 3 fields 6\n" "^$" ARGS count --max-record-bytes 1K "${W}/long.csv")
case(0 "records 3 fields 6\n" "^$" ARGS count --max-record-bytes 0 "${W}/long.csv")
case(1 "" "^${W}/open.csv:3:1: [^\n]*line 3, column 3[^\n]*\n$" ARGS check --max-record-bytes 64 "${W}/open.csv")
case(1 "" "^${W}/open.csv:3:1: [^\n]*line 3, column 3[^\n]*\n$" ARGS check --mode tolerant --max-record-bytes 64 "${W}/open.csv")
case(1 "" "^${W}/open.csv:3:3: [^\n]*\n$" ARGS check "${W}/open.csv")

# A file name in any script opens, and diagnostics print it as it is.
case(0 "records 2 fields 4\n" "^$" ARGS count "${W}/データ.csv")
case(1 "" "^${W}/データ-bad.csv:2:4: quote inside an unquoted field\n$" ARGS check "${W}/データ-bad.csv")
case(0 "" "^$" ARGS convert "${W}/データ.csv" "${W}/出力.csv")
expect_file("${W}/出力.csv" "名前,都市\nß,東京\n")

# --help, also after a command, and --version on standard output.
foreach(arguments "--help" "convert;--help")
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${arguments} RESULT_VARIABLE exit_code OUTPUT_VARIABLE output TIMEOUT 60)
  if(NOT exit_code EQUAL 0 OR NOT output MATCHES "usage: orvvl-csv check \\[READING OPTIONS\\] FILE\\.\\.\\."
     OR NOT output MATCHES "records N fields M" OR NOT output MATCHES "--max-record-bytes N")
    message(SEND_ERROR "orvvl-csv ${arguments}: exit ${exit_code}, output [${output}]")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} "${TOOL}" --version RESULT_VARIABLE exit_code OUTPUT_VARIABLE output
  ERROR_VARIABLE errors TIMEOUT 60)
if(NOT exit_code EQUAL 0 OR NOT output MATCHES "^orvvl-csv [0-9]+\\.[0-9]+\\.[0-9]+ \\(OrvVlUtility [0-9]+\\.[0-9]+\\.[0-9]+\\)\r?\n$"
   OR NOT errors STREQUAL "")
  message(SEND_ERROR "orvvl-csv --version: exit ${exit_code}, output [${output}], errors [${errors}]")
endif()

# A file that opens and cannot be read (/proc/self/mem fails at offset 0), and
# one without read permission (root reads it anyway).
if(NOT WINDOWS AND EXISTS /proc/self/mem)
  case(2 "" "^orvvl-csv: /proc/self/mem: reading failed after 0 bytes: [^\n]+\n$" ARGS check /proc/self/mem)
endif()
if(NOT WINDOWS)
  file(WRITE "${W}/secret.csv" "a,b\n")
  file(CHMOD "${W}/secret.csv" PERMISSIONS OWNER_WRITE)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    case(2 "" "^orvvl-csv: ${W}/secret.csv: cannot be read: permission denied\n$" ARGS check "${W}/secret.csv")
  endif()
endif()

# Output that cannot be written is a failure: count into a full device printed
# nothing anyone could read and still exited 0, as if the figures had arrived.
if(EXISTS /dev/full)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" count "${W}/good.csv" OUTPUT_FILE /dev/full
    RESULT_VARIABLE exit_code ERROR_VARIABLE errors TIMEOUT 60)
  if(NOT exit_code EQUAL 2 OR NOT errors MATCHES "writing the output failed")
    message(SEND_ERROR "orvvl-csv count > /dev/full: exit ${exit_code} (expected 2), errors [${errors}]")
  endif()
  case(2 "" "^orvvl-csv: /dev/full: writing failed\n$" ARGS convert "${W}/good.csv" /dev/full)
  # Output that fails while the input is still being read is a failed write,
  # not a failed read.
  string(REPEAT "a field,another field,\"a, quoted one\"\n" 20000 many_records)
  file(WRITE "${W}/many.csv" "${many_records}")
  case(2 "" "^orvvl-csv: /dev/full: writing failed\n$" ARGS convert "${W}/many.csv" /dev/full)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" convert "${W}/many.csv" - OUTPUT_FILE /dev/full
    RESULT_VARIABLE exit_code ERROR_VARIABLE errors TIMEOUT 60)
  string(REPLACE "\r\n" "\n" errors "${errors}")
  if(NOT exit_code EQUAL 2 OR NOT errors MATCHES "^orvvl-csv: <stdout>: writing failed\n$")
    message(SEND_ERROR "orvvl-csv convert many.csv - > /dev/full: exit ${exit_code} (expected 2), errors [${errors}]")
  endif()
endif()

# Memory: one quote that never closes, then 600 MB, read under a 500 MB
# address-space limit. The default record limit stops the reading with the
# record's place; without a limit the memory runs out, which is said in words
# with the place reached. Not under a sanitizer or an emulator, whose address
# space a limit of this size does not fit.
find_program(SH sh)
if(SH AND NOT SANITIZED AND NOT EMULATOR AND NOT WINDOWS)
  file(WRITE "${W}/stray-quote.sh" [=[
limit=$1
shift
{ printf 'a,b\n1,"'; head -c 600000000 /dev/zero | tr '\000' a; } | { ulimit -v "$limit" && exec "$@"; }
]=])
  foreach(limit "" 0)
    set(option)
    if(NOT limit STREQUAL "")
      set(option --max-record-bytes ${limit})
    endif()
    execute_process(COMMAND "${SH}" "${W}/stray-quote.sh" 500000 "${TOOL}" check ${option} -
      RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
    if(limit STREQUAL "")
      set(expected_exit 1)
      set(expected_errors "^<stdin>:2:1: [^\n]+\n$")
    else()
      set(expected_exit 2)
      set(expected_errors "^orvvl-csv: <stdin>: out of memory after reading [0-9]+ bytes of the input, in the record after the one on line 1[^\n]*\n$")
    endif()
    if(NOT exit_code STREQUAL expected_exit OR NOT errors MATCHES "${expected_errors}" OR NOT output STREQUAL "")
      message(SEND_ERROR "orvvl-csv check ${option} - on a stray quote under a memory limit: exit ${exit_code} "
        "(expected ${expected_exit}), output [${output}], errors [${errors}] (expected to match ${expected_errors})")
    endif()
  endforeach()
endif()

# orvvl-csv.exe carries a version resource, as the DLLs do: Explorer and
# GetFileVersionInfo show the version --version prints.
if(WINDOWS)
  find_program(STRINGS strings)
  if(STRINGS AND output MATCHES "^orvvl-csv ([0-9]+\\.[0-9]+\\.[0-9]+) ")
    set(version "${CMAKE_MATCH_1}")
    execute_process(COMMAND "${STRINGS}" -el "${TOOL}" OUTPUT_VARIABLE resource_strings)
    string(REPLACE "\n" ";" resource_strings "${resource_strings}")
    foreach(key FileVersion ProductVersion OriginalFilename)
      list(FIND resource_strings "${key}" index)
      set(value)
      if(NOT index EQUAL -1)
        math(EXPR index "${index} + 1")
        list(GET resource_strings ${index} value)
      endif()
      set(expected "${version}")
      if(key STREQUAL "OriginalFilename")
        set(expected "orvvl-csv.exe")
      endif()
      if(NOT value STREQUAL expected)
        message(SEND_ERROR "orvvl-csv.exe: the version resource's ${key} is '${value}', expected '${expected}'")
      endif()
    endforeach()
  endif()
endif()
