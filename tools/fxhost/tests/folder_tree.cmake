# Runs fxhost process on two folders made from the example renders and checks
# its exit status, its table and the outputs it left.
#   cmake -DEXAMPLES=dir -DWORK=dir "-DCOMMAND=cmd;...;process;PLUGIN" -DEXIT=n
#         [-DMATCH=re@@re...] [-DOUTPUTS=rel;rel...] [-DJSON_VERDICTS=v;v...]
#         -P folder_tree.cmake
# The tree: same.wav (identical), "sub dir/take 1.wav" (differs), deep/x/24.wav
# (24-bit, identical), only.wav (in the first folder only) and bad.wav (text).
# OUTPUTS: every file the run must leave in its output folder, no other (no
# temporary file); JSON_VERDICTS: the verdicts of a second run with --json,
# in path order.
file(REMOVE_RECURSE "${WORK}")
foreach(side a b)
  file(MAKE_DIRECTORY "${WORK}/${side}/sub dir" "${WORK}/${side}/deep/x")
  file(COPY_FILE "${EXAMPLES}/render-a.wav" "${WORK}/${side}/same.wav")
  file(COPY_FILE "${EXAMPLES}/render-a-24.wav" "${WORK}/${side}/deep/x/24.wav")
  file(WRITE "${WORK}/${side}/bad.wav" "not audio\n")
endforeach()
file(COPY_FILE "${EXAMPLES}/render-a.wav" "${WORK}/a/sub dir/take 1.wav")
file(COPY_FILE "${EXAMPLES}/render-b.wav" "${WORK}/b/sub dir/take 1.wav")
file(COPY_FILE "${EXAMPLES}/render-a.wav" "${WORK}/a/only.wav")

execute_process(COMMAND ${COMMAND} "${WORK}/a" "${WORK}/b" -o "${WORK}/out" --jobs 3
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
set(problems "")
if(NOT "${status}" STREQUAL "${EXIT}")
  string(APPEND problems "exit status ${status}, expected ${EXIT}\n")
endif()
string(REPLACE "@@" ";" patterns "${MATCH}")
foreach(pattern IN LISTS patterns)
  if(NOT "${out}" MATCHES "${pattern}")
    string(APPEND problems "the table does not match: ${pattern}\n")
  endif()
endforeach()
file(GLOB_RECURSE left RELATIVE "${WORK}/out" "${WORK}/out/*")
list(SORT left)
set(expected ${OUTPUTS})
list(SORT expected)
if(NOT "${left}" STREQUAL "${expected}")
  string(APPEND problems "the output folder holds '${left}', expected '${expected}'\n")
endif()

if(DEFINED JSON_VERDICTS)
  execute_process(COMMAND ${COMMAND} "${WORK}/a" "${WORK}/b" -o "${WORK}/out-json" --json
                  OUTPUT_VARIABLE json ERROR_VARIABLE err)
  string(JSON count ERROR_VARIABLE json_error LENGTH "${json}" pairs)
  if(json_error)
    string(APPEND problems "--json: ${json_error}\n${json}\n")
  else()
    set(verdicts "")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON verdict GET "${json}" pairs ${i} verdict)
      list(APPEND verdicts "${verdict}")
    endforeach()
    if(NOT "${verdicts}" STREQUAL "${JSON_VERDICTS}")
      string(APPEND problems "--json verdicts '${verdicts}', expected '${JSON_VERDICTS}'\n")
    endif()
  endif()
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
