# Checks the DLL's export and import tables as the loader sees them: exactly
# the three exports, by their undecorated names and with no ordinal-only
# entries, and imports by name from KERNEL32.dll and msvcrt.dll only, each of
# them in the list of allowed imports. Optionally also the file's size and
# what its link map says was linked into it.
#
#   cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DDLL=<path> -DALLOWED=<list file>
#         [-DMAX_SIZE=<bytes>] [-DMAP=<link map> -DFORBIDDEN=<library;...>]
#         -P check_dll_tables.cmake
#
# The list file holds one "DLL function" a line; # starts a comment.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP DLL ALLOWED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc}): ${err}")
endif()

set(failures "")

if(NOT dump MATCHES "file format pei-i386")
  list(APPEND failures "not a 32-bit x86 PE image")
endif()

# The export directory's two counts: functions (any entry, named or not) and names.
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" _ "${dump}")
set(functionCount "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)" _ "${dump}")
set(nameCount "${CMAKE_MATCH_1}")
if(NOT functionCount STREQUAL "00000003" OR NOT nameCount STREQUAL "00000003")
  list(APPEND failures
       "export directory has '${functionCount}' functions and '${nameCount}' names, expected 3 and 3")
endif()

# Names from the name pointer table, imports from the import directory.
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(exports "")
set(imports "")
set(functions "")
set(inNames FALSE)
set(inFunctions FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(inNames TRUE)
  elseif(inNames)
    if(line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    else()
      set(inNames FALSE)
    endif()
  endif()
  if(line MATCHES "DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dllName)
    list(APPEND imports "${dllName}")
    set(inFunctions TRUE)
  elseif(inFunctions)
    # "<vma> <hint> <name>" per function; a blank line ends the DLL's list.
    if(line MATCHES "^[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@?$]*)[ \t]*$")
      list(APPEND functions "${dllName} ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*$")
      set(inFunctions FALSE)
    elseif(NOT line MATCHES "^[ \t]+vma:")
      list(APPEND failures "imports from ${dllName} by ordinal or in an unknown form: '${line}'")
    endif()
  endif()
endforeach()

list(SORT exports)
string(JOIN ", " exportText ${exports})
string(JOIN ", " importText ${imports})
if(NOT exports STREQUAL "LoadEffect;QXVELTDefProps;UnLoadEffect")
  list(APPEND failures
       "exported names are '${exportText}', expected exactly LoadEffect, QXVELTDefProps, UnLoadEffect")
endif()

# The loader matches module names without regard to case.
set(kernel32Seen FALSE)
foreach(dllName IN LISTS imports)
  string(TOUPPER "${dllName}" upper)
  if(upper STREQUAL "KERNEL32.DLL")
    set(kernel32Seen TRUE)
  elseif(NOT upper STREQUAL "MSVCRT.DLL")
    list(APPEND failures "imports ${dllName}")
  endif()
endforeach()
if(NOT kernel32Seen)
  list(APPEND failures "no import of KERNEL32.dll found (imports: '${importText}')")
endif()

# Every imported function must be on the list; the loader matches function
# names exactly and module names without regard to case.
file(STRINGS "${ALLOWED}" allowedLines)
set(allowed "")
foreach(entry IN LISTS allowedLines)
  string(REGEX REPLACE "#.*" "" entry "${entry}")
  string(STRIP "${entry}" entry)
  if(entry MATCHES "^([^ \t]+)[ \t]+([^ \t]+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" module)
    list(APPEND allowed "${module} ${CMAKE_MATCH_2}")
  elseif(NOT entry STREQUAL "")
    message(FATAL_ERROR "${ALLOWED}: not a \"DLL function\" line: '${entry}'")
  endif()
endforeach()
list(LENGTH functions functionCount)
if(functionCount EQUAL 0)
  list(APPEND failures "no imported function found")
endif()
foreach(function IN LISTS functions)
  string(REGEX MATCH "^([^ ]+) (.+)$" _ "${function}")
  string(TOUPPER "${CMAKE_MATCH_1}" module)
  if(NOT "${module} ${CMAKE_MATCH_2}" IN_LIST allowed)
    list(APPEND failures "imports ${CMAKE_MATCH_1}!${CMAKE_MATCH_2}, which is not in ${ALLOWED}")
  endif()
endforeach()

if(DEFINED MAX_SIZE)
  file(SIZE "${DLL}" size)
  if(size GREATER MAX_SIZE)
    list(APPEND failures "is ${size} bytes, more than ${MAX_SIZE}")
  endif()
endif()

# The link map names every archive member that went into the DLL as
# .../libNAME.a(member).
if(DEFINED MAP)
  file(READ "${MAP}" map)
  foreach(library IN LISTS FORBIDDEN)
    string(FIND "${map}" "/${library}.a(" at)
    if(NOT at EQUAL -1)
      string(SUBSTRING "${map}" ${at} 120 member)
      string(REGEX REPLACE "\\).*" ")" member "${member}")
      list(APPEND failures "holds code of ${library}: ...${member}")
    endif()
  endforeach()
endif()

if(failures)
  foreach(f IN LISTS failures)
    message("FAIL ${DLL}: ${f}")
  endforeach()
  message(FATAL_ERROR "DLL tables wrong")
endif()
message("exports: ${exportText}; ${functionCount} imports from ${importText}, all of them allowed")
