# Checks that the shipped DLL carries no debug information of its own and
# that a crash address can still be read back to a source line through its
# debug link: each export's address, as the loader would place it at the
# image base, must map to its function in plugin/exports.cpp.
#
#   cmake -DOBJDUMP=<objdump> -DADDR2LINE=<addr2line> -DDLL=<path> -P check_debug_link.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP ADDR2LINE DLL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(failures "")
execute_process(COMMAND "${OBJDUMP}" -h -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h -p ${DLL} failed (${rc})")
endif()

if(dump MATCHES "[ \t](\\.debug_[a-z_]+)[ \t]")
  list(APPEND failures "still holds debug information (section ${CMAKE_MATCH_1})")
endif()
if(NOT dump MATCHES "[ \t]\\.gnu_debuglink[ \t]")
  list(APPEND failures "has no debug link")
endif()

string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _ "${dump}")
set(imageBase "${CMAKE_MATCH_1}")
foreach(name LoadEffect QXVELTDefProps UnLoadEffect)
  # The name's index in the name table, then that entry of the address table.
  string(REGEX MATCH "\\[ *([0-9]+)\\] ${name}\n" _ "${dump}")
  set(index "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\\[ *${index}\\] \\+base\\[ *[0-9]+\\] ([0-9a-fA-F]+) Export RVA" _ "${dump}")
  set(rva "${CMAKE_MATCH_1}")
  if(imageBase STREQUAL "" OR index STREQUAL "" OR rva STREQUAL "")
    list(APPEND failures "cannot find the address of ${name}")
    continue()
  endif()
  math(EXPR address "0x${imageBase} + 0x${rva}" OUTPUT_FORMAT HEXADECIMAL)
  execute_process(COMMAND "${ADDR2LINE}" -f -e "${DLL}" ${address}
                  OUTPUT_VARIABLE where OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT where MATCHES "^_?${name}\n[^\n]*/plugin/exports\\.cpp:[1-9][0-9]*")
    string(REPLACE "\n" " | " where "${where}")
    list(APPEND failures "${name} at ${address} reads back as '${where}'")
  else()
    string(REGEX MATCH "[^/]*$" line "${where}")
    message("${name} at ${address}: ${line}")
  endif()
endforeach()

if(failures)
  foreach(f IN LISTS failures)
    message("FAIL ${DLL}: ${f}")
  endforeach()
  message(FATAL_ERROR "debug link wrong")
endif()
