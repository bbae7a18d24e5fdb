# Runs fxhost process with two builds on the same inputs and checks that
# both give the same exit status, the same summary and byte-identical
# outputs, and that both builds' example files are the same bytes.
#   cmake -DFIRST=cmd;args -DSECOND=cmd;args -DINPUTS=dir -DOTHER_INPUTS=dir
#         -DOUT=dir -DCASES=case;case... -P compare_builds.cmake
# FIRST and SECOND: the command that runs each fxhost and its plug-in path,
# e.g. "/b/native/fxhost;/b/native/Diff.so" and
# "/b/win32/wine-run.sh;/b/win32/fxhost.exe;/b/win32/Diff.dll".
# A case is "NAME@IN0@IN1[@option...]", inputs named in INPUTS; each build
# writes NAME.EXT (EXT: IN0's extension, whose container the outputs take),
# and with --outputs NAME.out0.EXT and NAME.out1.EXT.
# With --match the builds' analyses may differ in the last bits, which moves
# a resampled IN1 by as much, and the resampler's own arithmetic may too (also
# with known corrections): outputs 2 of a resampled IN1 must then agree within
# -140 dBFS (FIRST's fxhost compares them) rather than to the byte, and their
# summaries, printed to fewer digits, must still be the same.
# A case whose IN0 and IN1 are A and B is a folder run of the tree this
# script makes of the examples (an identical pair, one that differs, one
# file in A only, one that is no audio): its outputs go to the folder NAME,
# and its table must be the same but for the path separators and the time
# taken. With --report FILE the builds' reports must be the same but for
# what tells when and where each ran (the rows of class "varies"), the
# plug-in's path and the path separators.
# Prints "fxhost-compare: skipped" (the test's skip pattern) when INPUTS
# does not exist, as in a build tree without the first build.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${INPUTS}")
  message("fxhost-compare: skipped: ${INPUTS} does not exist (build the other preset first)")
  return()
endif()

set(problems "")
# Appends `what` to the problems unless files a and b hold the same bytes.
function(expect_same a b what)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${a}" "${b}" RESULT_VARIABLE differ)
  if(differ)
    set(problems "${problems}${what} differs between the builds (or is missing)\n" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB examples RELATIVE "${INPUTS}" "${INPUTS}/render-*.*")
foreach(example IN LISTS examples)
  expect_same("${INPUTS}/${example}" "${OTHER_INPUTS}/${example}" "example file ${example}")
endforeach()

list(GET FIRST -1 first_plugin)
list(REMOVE_AT FIRST -1)
list(GET SECOND -1 second_plugin)
list(REMOVE_AT SECOND -1)

foreach(build first second)
  file(REMOVE_RECURSE "${OUT}/${build}")
  file(MAKE_DIRECTORY "${OUT}/${build}/in")
  foreach(example IN LISTS examples)
    file(COPY "${INPUTS}/${example}" DESTINATION "${OUT}/${build}/in")
  endforeach()
  set(tree "${OUT}/${build}/in")
  file(MAKE_DIRECTORY "${tree}/A/sub dir" "${tree}/B/sub dir")
  file(COPY_FILE "${INPUTS}/render-a.wav" "${tree}/A/same.wav")
  file(COPY_FILE "${INPUTS}/render-a.wav" "${tree}/B/same.wav")
  file(COPY_FILE "${INPUTS}/render-a.wav" "${tree}/A/sub dir/take 1.wav")
  file(COPY_FILE "${INPUTS}/render-b.wav" "${tree}/B/sub dir/take 1.wav")
  file(COPY_FILE "${INPUTS}/render-a.wav" "${tree}/A/only.wav")
  file(WRITE "${tree}/A/bad.wav" "not audio\n")
  file(WRITE "${tree}/B/bad.wav" "not audio\n")
endforeach()

# A report as both builds must write it alike: without the rows that say
# when and where it was made, the plug-in's path nor Windows' separators.
function(normalized_report file plugin out)
  file(READ "${file}" text)
  string(REGEX REPLACE "<tr class=\"varies\">[^\n]*\n" "" text "${text}")
  string(REPLACE "${plugin}" "PLUGIN" text "${text}")
  string(REPLACE "\\\\" "/" text "${text}")  # in the summaries' JSON
  string(REPLACE "\\" "/" text "${text}")
  file(WRITE "${out}" "${text}")
endfunction()

foreach(case IN LISTS CASES)
  string(REPLACE "@" ";" words "${case}")
  list(POP_FRONT words name in0 in1)
  set(folders OFF)
  get_filename_component(ext "${in0}" LAST_EXT)
  set(out "${name}${ext}")
  if(IS_DIRECTORY "${OUT}/first/in/${in0}")
    set(folders ON)
    set(out "${name}")
  endif()
  set(outputs "${out}")
  if("--outputs" IN_LIST words)
    list(APPEND outputs "${name}.out0${ext}" "${name}.out1${ext}")
  endif()
  foreach(build first second)
    if(build STREQUAL "first")
      set(command ${FIRST} process "${first_plugin}")
    else()
      set(command ${SECOND} process "${second_plugin}")
    endif()
    execute_process(COMMAND ${command} "in/${in0}" "in/${in1}" -o "${out}" ${words}
                    WORKING_DIRECTORY "${OUT}/${build}" RESULT_VARIABLE status_${build}
                    OUTPUT_VARIABLE out_${build} ERROR_VARIABLE err_${build})
    string(REPLACE "\r" "" out_${build} "${out_${build}}")
    string(REPLACE "\r" "" err_${build} "${err_${build}}")
    if(folders)
      string(REPLACE "\\" "/" out_${build} "${out_${build}}")
      string(REGEX REPLACE ", [0-9.]+ s\n" ", TIME s\n" out_${build} "${out_${build}}")
    endif()
  endforeach()
  if(folders)
    file(GLOB_RECURSE outputs RELATIVE "${OUT}/first" "${OUT}/first/${out}/*")
    if(NOT outputs)
      string(APPEND problems "${name}: no output in ${OUT}/first/${out}\n")
    endif()
  endif()
  list(FIND words "--report" at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET words ${at} report)
    normalized_report("${OUT}/first/${report}" "${first_plugin}" "${OUT}/first/${report}.same")
    normalized_report("${OUT}/second/${report}" "${second_plugin}" "${OUT}/second/${report}.same")
    expect_same("${OUT}/first/${report}.same" "${OUT}/second/${report}.same"
                "${name}: the report (compare ${OUT}/first/${report}.same and ${OUT}/second/${report}.same)")
  endif()
  message("${name}: exit status ${status_first}\n${out_first}${err_first}")
  if(NOT status_first STREQUAL status_second)
    string(APPEND problems "${name}: exit status ${status_first} and ${status_second}\n${err_second}")
  endif()
  if(NOT out_first STREQUAL out_second OR NOT err_first STREQUAL err_second)
    string(APPEND problems "${name}: the summaries differ:\n${out_first}${err_first}--- and ---\n"
                           "${out_second}${err_second}")
  endif()
  if(out_first MATCHES "IN1 resampled")
    execute_process(COMMAND ${FIRST} process "${first_plugin}" "${OUT}/first/${name}${ext}"
                            "${OUT}/second/${name}${ext}" -o "${OUT}/${name}-builds${ext}"
                            --fail-above -140
                    RESULT_VARIABLE status OUTPUT_VARIABLE builds ERROR_VARIABLE builds)
    if(NOT status EQUAL 0)
      string(APPEND problems "${name}: the builds' outputs 2 differ by more than -140 dBFS:\n"
                             "${builds}")
    endif()
  else()
    foreach(output IN LISTS outputs)
      expect_same("${OUT}/first/${output}" "${OUT}/second/${output}" "${name}: ${output}")
    endforeach()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
list(LENGTH CASES count)
message("the builds agree on all ${count} cases: the same statuses, summaries and reports, byte-identical outputs")
