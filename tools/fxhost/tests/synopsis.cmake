# The synopsis of fxhost's commands in the documentation: the block between
# the lines "<!-- synopsis begin ... -->" and "<!-- synopsis end -->" in
# README.md or a page of docs/, whichever holds it, is what fxhost --synopsis
# prints, as a sh code block.
#   cmake -DMODE=check|write -DROOT=<source folder> -DFXHOST=<fxhost> -P synopsis.cmake
# check fails when a block differs (or there is none); write rewrites the
# blocks from fxhost.
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${FXHOST} --synopsis RESULT_VARIABLE status OUTPUT_VARIABLE synopsis
                ERROR_VARIABLE error)
if(NOT status EQUAL 0 OR synopsis STREQUAL "")
  message(FATAL_ERROR "synopsis: ${FXHOST} --synopsis failed (${status}): ${error}")
endif()
set(fence "```")
set(wanted "\n${fence}sh\n${synopsis}${fence}\n")
set(begin_marker "<!-- synopsis begin")
set(end_marker "<!-- synopsis end -->")

file(GLOB pages "${ROOT}/docs/*.md")
set(found 0)
set(stale "")
foreach(page "${ROOT}/README.md" ${pages})
  if(NOT EXISTS "${page}")
    continue()
  endif()
  file(READ "${page}" text)
  set(rest "${text}")
  set(out "")
  set(changed OFF)
  while(TRUE)
    string(FIND "${rest}" "${begin_marker}" begin)
    if(begin EQUAL -1)
      break()
    endif()
    # The block starts after the begin marker's line and ends at the end marker.
    string(SUBSTRING "${rest}" ${begin} -1 from_begin)
    string(FIND "${from_begin}" "-->" close)
    string(FIND "${from_begin}" "${end_marker}" stop)
    if(close EQUAL -1 OR stop EQUAL -1 OR stop LESS close)
      message(FATAL_ERROR "synopsis: ${page}: a begin marker without its end marker")
    endif()
    math(EXPR start "${begin} + ${close} + 3")
    math(EXPR length "${stop} - ${close} - 3")
    string(SUBSTRING "${rest}" 0 ${start} head)
    string(SUBSTRING "${rest}" ${start} ${length} block)
    math(EXPR after "${begin} + ${stop}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    math(EXPR found "${found} + 1")
    if(NOT block STREQUAL wanted)
      list(APPEND stale "${page}")
      set(changed ON)
    endif()
    string(APPEND out "${head}${wanted}")
    # Past the end marker, so that the next search finds the next block.
    string(LENGTH "${end_marker}" marker_length)
    string(SUBSTRING "${rest}" 0 ${marker_length} marker)
    string(APPEND out "${marker}")
    string(SUBSTRING "${rest}" ${marker_length} -1 rest)
  endwhile()
  if(changed AND MODE STREQUAL "write")
    file(WRITE "${page}" "${out}${rest}")
    message(STATUS "synopsis: rewrote the block in ${page}")
  endif()
endforeach()

if(found EQUAL 0)
  message(FATAL_ERROR "synopsis: no block between \"${begin_marker} -->\" and \"${end_marker}\" "
                      "in ${ROOT}/README.md or ${ROOT}/docs/*.md")
endif()
if(stale AND NOT MODE STREQUAL "write")
  list(JOIN stale ", " names)
  message(FATAL_ERROR "synopsis: the block in ${names} differs from fxhost --synopsis:\n"
                      "${fence}sh\n${synopsis}${fence}\n"
                      "(cmake --build <build folder> --target fxhost_synopsis rewrites it)")
endif()
message(STATUS "synopsis: ${found} block(s) as fxhost --synopsis prints")
