# Runs fxhost process with a plug-in that crashes or fails while processing
# and checks that the run failed and left its output folder as it was: no
# temporary file, the earlier output untouched.
#   cmake -DDIR=folder -DINPUT=file.wav "-DCOMMAND=cmd;args..." [-DEXIT=n]
#         [-DMATCH=re@@re...] -P crash_leaves_no_files.cmake
# The command gets "INPUT INPUT -o DIR/out.wav --outputs DIR" appended.
# EXIT: the exit status the run must end with; MATCH: expressions that its
# stdout and stderr together must each match.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
file(WRITE "${DIR}/out.wav" "an earlier result that must survive\n")
file(GLOB before RELATIVE "${DIR}" "${DIR}/*")
execute_process(COMMAND ${COMMAND} "${INPUT}" "${INPUT}" -o "${DIR}/out.wav" --outputs "${DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB after RELATIVE "${DIR}" "${DIR}/*")
file(READ "${DIR}/out.wav" kept)
if(status EQUAL 0)
  message(FATAL_ERROR "the run did not fail:\n${out}${err}")
endif()
if(DEFINED EXIT AND NOT "${status}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT}:\n${out}${err}")
endif()
string(REPLACE "@@" ";" patterns "${MATCH}")
foreach(pattern IN LISTS patterns)
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "the output does not match ${pattern}:\n${out}${err}")
  endif()
endforeach()
if(NOT after STREQUAL before)
  message(FATAL_ERROR "the folder held '${before}' and now holds '${after}'")
endif()
if(NOT kept STREQUAL "an earlier result that must survive\n")
  message(FATAL_ERROR "the earlier output was changed")
endif()
message("${out}${err}the run failed (${status}) and left the folder as it was")
