# Checks the DLL's export and import tables as the loader sees them: exactly
# the three exports, by their undecorated names and with no ordinal-only
# entries, and imports from KERNEL32.dll and msvcrt.dll only.
#
#   cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DDLL=<path> -P check_dll_tables.cmake

foreach(var OBJDUMP DLL)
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
set(inNames FALSE)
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

if(failures)
  foreach(f IN LISTS failures)
    message("FAIL ${DLL}: ${f}")
  endforeach()
  message(FATAL_ERROR "DLL tables wrong")
endif()
message("exports: ${exportText}; imports: ${importText}")
