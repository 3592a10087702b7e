# Checks that every C++ block of the README is a copy of an example that the
# test suite builds and runs. A block names its example in the line before it:
#
#   <!-- snippet: examples/snippets/Tasks.cpp -->
#   ```cpp
#   (the lines between "// [readme]" and "// [readme end]" in that file)
#   ```
#
# Fails when a block differs from its example, when a C++ block names no
# example, or when an example is shown nowhere.
#
#   cmake [-DREADME=<file>] [-DUPDATE=ON] -P examples/snippets/CheckReadme.cmake
#
# With UPDATE=ON the README's blocks are rewritten from the examples instead.
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(NOT DEFINED README)
  set(README "${root}/README.md")
endif()

set(beginMarker "// [readme]\n")
set(endMarker "// [readme end]\n")
set(blockMarker "<!-- snippet: ")
set(fence "```cpp\n")

# The lines of `text` as a list; ';', '[' and ']' are masked so that they
# neither split nor join elements.
function(split_lines text out)
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The first line that differs between `a` and `b`, as "line N".
function(first_difference a b out)
  split_lines("${a}" linesA)
  split_lines("${b}" linesB)
  list(LENGTH linesA countA)
  list(LENGTH linesB countB)
  set(line 0)
  while(line LESS countA AND line LESS countB)
    list(GET linesA ${line} lineA)
    list(GET linesB ${line} lineB)
    if(NOT lineA STREQUAL lineB)
      break()
    endif()
    math(EXPR line "${line} + 1")
  endwhile()
  math(EXPR line "${line} + 1")
  set(${out} "line ${line}" PARENT_SCOPE)
endfunction()

# The marked region of the example at `path` (relative to the repository).
function(read_region path out)
  if(NOT EXISTS "${root}/${path}")
    message(FATAL_ERROR "${README}: the snippet ${path} does not exist")
  endif()
  file(READ "${root}/${path}" text)
  string(FIND "${text}" "${beginMarker}" begin)
  string(FIND "${text}" "${beginMarker}" lastBegin REVERSE)
  string(FIND "${text}" "${endMarker}" end)
  if(begin EQUAL -1 OR end LESS begin OR NOT begin EQUAL lastBegin)
    message(FATAL_ERROR "${path}: expected one region between \"// [readme]\" and \"// [readme end]\" lines")
  endif()
  string(LENGTH "${beginMarker}" markerLength)
  math(EXPR begin "${begin} + ${markerLength}")
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${text}" ${begin} ${length} region)
  set(${out} "${region}" PARENT_SCOPE)
endfunction()

file(READ "${README}" readme)
set(rest "${readme}")
set(rebuilt "")
set(shown "")
set(blocks 0)
set(failed FALSE)
string(LENGTH "${blockMarker}" blockMarkerLength)
string(LENGTH "${fence}" fenceLength)

while(TRUE)
  string(FIND "${rest}" "${blockMarker}" at)
  if(at EQUAL -1)
    string(APPEND rebuilt "${rest}")
    break()
  endif()
  # Everything up to the block's marker stays as it is.
  string(SUBSTRING "${rest}" 0 ${at} prose)
  string(APPEND rebuilt "${prose}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" " -->\n" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${README}: a snippet marker without \" -->\" at the end of its line")
  endif()
  math(EXPR pathLength "${close} - ${blockMarkerLength}")
  string(SUBSTRING "${rest}" ${blockMarkerLength} ${pathLength} path)
  math(EXPR headLength "${close} + 5")
  string(SUBSTRING "${rest}" 0 ${headLength} markerLine)
  string(SUBSTRING "${rest}" ${headLength} -1 rest)
  string(FIND "${rest}" "${fence}" fenceAt)
  if(NOT fenceAt EQUAL 0)
    message(FATAL_ERROR "${README}: the marker of ${path} is not followed by a ```cpp line")
  endif()
  string(SUBSTRING "${rest}" ${fenceLength} -1 rest)
  string(FIND "${rest}" "```\n" closeAt)
  if(closeAt EQUAL -1)
    message(FATAL_ERROR "${README}: the block of ${path} is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${closeAt} block)
  string(SUBSTRING "${rest}" ${closeAt} -1 rest)

  read_region("${path}" region)
  if(NOT block STREQUAL region AND NOT UPDATE)
    set(failed TRUE)
    first_difference("${block}" "${region}" where)
    message(SEND_ERROR "${README}: the block of ${path} differs from the file at ${where} of the block")
  endif()
  string(APPEND rebuilt "${markerLine}${fence}${region}")
  list(APPEND shown "${path}")
  math(EXPR blocks "${blocks} + 1")
endwhile()

# Every C++ block must be one of the checked ones.
string(REGEX MATCHALL "(^|\n)```cpp\n" fences "${readme}")
list(LENGTH fences fenceCount)
if(NOT fenceCount EQUAL blocks)
  set(failed TRUE)
  message(SEND_ERROR "${README}: ${fenceCount} C++ blocks, but only ${blocks} name their snippet")
endif()

file(GLOB examples RELATIVE "${root}" "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
foreach(example IN LISTS examples)
  if(NOT example IN_LIST shown)
    set(failed TRUE)
    message(SEND_ERROR "${README}: ${example} is not shown")
  endif()
endforeach()

if(UPDATE AND NOT rebuilt STREQUAL readme)
  file(WRITE "${README}" "${rebuilt}")
  message(STATUS "${README}: copied the snippets into their blocks")
endif()
if(failed)
  message(FATAL_ERROR "${README}: the README and the examples disagree (UPDATE=ON copies the examples in)")
else()
  message(STATUS "${README}: all ${blocks} C++ blocks match their snippets")
endif()
