# Runs fxhost process with a plug-in that crashes while processing and checks
# that the run failed and left its output folder as it was: no temporary
# file, the earlier output untouched.
#   cmake -DDIR=folder -DINPUT=file.wav "-DCOMMAND=cmd;args..." [-DMESSAGE=text]
#         -P crash_leaves_no_files.cmake
# MESSAGE, if given, is a line the run must print on stderr.
# The command gets "INPUT INPUT -o DIR/out.wav --outputs DIR" appended.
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
if(MESSAGE)
  string(FIND "${err}" "${MESSAGE}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "stderr lacks '${MESSAGE}':\n${err}")
  endif()
endif()
if(NOT after STREQUAL before)
  message(FATAL_ERROR "the folder held '${before}' and now holds '${after}'")
endif()
if(NOT kept STREQUAL "an earlier result that must survive\n")
  message(FATAL_ERROR "the earlier output was changed")
endif()
message("the run failed (${status}) and left the folder as it was")
