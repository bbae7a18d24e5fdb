# Names outside ASCII and outside the ANSI code page, end to end: a plug-in,
# inputs, an output and two folders named with ä, € and テイク reach their
# files, and info --json, process --json and the folder JSON give every name
# back exactly as it was given. Also: a fullwidth output name next to its
# ASCII look-alike (ｋｅｅｐ.wav, keep.wav) is a file of its own, fullwidth
# digits are no number, and (WINDOWS, with a terminal from `script`) a
# console shows the names as they are.
#   cmake -DCOMMAND=runner;fxhost -DPLUGIN=file -DEXAMPLES=dir -DWORK=dir
#         [-DWINDOWS=ON] -P unicode_names.cmake
cmake_minimum_required(VERSION 3.25)

set(problems "")
macro(problem text)
  string(APPEND problems "${text}\n")
endmacro()

# Runs fxhost with the arguments; its stdout (CR LF made LF) in out_var.
function(fxhost expect out_var)
  execute_process(COMMAND ${COMMAND} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  if(NOT status STREQUAL "${expect}")
    set(problems "${problems}fxhost ${ARGN}: exit status ${status}, expected ${expect}\n${out}${err}\n"
        PARENT_SCOPE)
  endif()
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

# Expects the JSON value at the path of members and indices after `expected`.
function(expect_json json what expected)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    set(problems "${problems}${what}: ${error}\n" PARENT_SCOPE)
  elseif(NOT value STREQUAL expected)
    set(problems "${problems}${what} is \"${value}\", expected \"${expected}\"\n" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(dir "${WORK}/テイク ä€")
file(MAKE_DIRECTORY "${dir}")
get_filename_component(extension "${PLUGIN}" LAST_EXT)
set(plugin "${dir}/Diff-ä€テイク${extension}")
file(COPY_FILE "${PLUGIN}" "${plugin}")
set(in0 "${dir}/Mischung ä.wav")
set(in1 "${dir}/Übung €テイク.wav")
set(out "${dir}/Ausgabe テイク.wav")
file(COPY_FILE "${EXAMPLES}/render-a.wav" "${in0}")
file(COPY_FILE "${EXAMPLES}/render-b.wav" "${in1}")

# info --json: the plug-in's path.
fxhost(0 json info "${plugin}" --json)
expect_json("${json}" "info --json: plugin" "${plugin}" plugin)

# process --json: IN0, IN1 and OUT, and OUT written.
# They differ: status 8.
fxhost(8 json process "${PLUGIN}" "${in0}" "${in1}" -o "${out}" --json)
expect_json("${json}" "process --json: IN0" "${in0}" inputs 0 path)
expect_json("${json}" "process --json: IN1" "${in1}" inputs 1 path)
expect_json("${json}" "process --json: OUT" "${out}" output)
if(NOT EXISTS "${out}")
  problem("process: ${out} was not written")
endif()

# The folder JSON: the folders, the pair's relative path (with '/'), and its
# summary's paths (the folder and the relative path joined by the system's
# separator), and the pair's output in its subfolder.
set(dir0 "${WORK}/A テイク")
set(dir1 "${WORK}/B ä€")
set(outdir "${WORK}/out テイク")
set(rel "sub ä/Mischung €.wav")
file(MAKE_DIRECTORY "${dir0}/sub ä" "${dir1}/sub ä")
file(COPY_FILE "${EXAMPLES}/render-a.wav" "${dir0}/${rel}")
file(COPY_FILE "${EXAMPLES}/render-b.wav" "${dir1}/${rel}")
fxhost(8 json process "${PLUGIN}" "${dir0}" "${dir1}" -o "${outdir}" --json)
expect_json("${json}" "folder JSON: DIR0" "${dir0}" inputs 0)
expect_json("${json}" "folder JSON: DIR1" "${dir1}" inputs 1)
expect_json("${json}" "folder JSON: OUTDIR" "${outdir}" output)
expect_json("${json}" "folder JSON: the pair" "${rel}" pairs 0 path)
expect_json("${json}" "folder JSON: the pair's verdict" "failed" pairs 0 verdict)
if(WINDOWS)
  set(sep "\\")
else()
  set(sep "/")
endif()
string(REPLACE "/" "${sep}" rel_native "${rel}")
expect_json("${json}" "folder JSON: the pair's IN0" "${dir0}${sep}${rel_native}"
            pairs 0 summary inputs 0 path)
expect_json("${json}" "folder JSON: the pair's OUT" "${outdir}${sep}${rel_native}"
            pairs 0 summary output)
if(NOT EXISTS "${outdir}/${rel}")
  problem("folder run: ${outdir}/${rel} was not written")
endif()

# --report run in a folder named with テイク: the page is written under its
# name, says where it ran (the working folder, read through the wide
# function on Windows) and links to the inputs by their UTF-8 bytes. The
# renders differ: -50 dBFS lets the pair pass.
execute_process(COMMAND ${COMMAND} process "${PLUGIN}" "Mischung ä.wav" "Übung €テイク.wav"
                        -o "Bericht.wav" --report "Bericht テイク.html" --fail-above -50
                WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT status STREQUAL "0" OR NOT EXISTS "${dir}/Bericht テイク.html")
  problem("process --report in ${dir}: exit status ${status}, no report\n${out}")
else()
  file(READ "${dir}/Bericht テイク.html" html)
  foreach(part ", in [^<;]*テイク ä€; "
               "<a href=\"Mischung%20%C3%A4.wav\">Mischung ä.wav</a>"
               "<a href=\"%C3%9Cbung%20%E2%82%AC%E3%83%86%E3%82%A4%E3%82%AF.wav\">")
    if(NOT html MATCHES "${part}")
      string(REGEX MATCH "ran on[^\n]*" ran "${html}")
      problem("the report of a run in ${dir} lacks ${part} (${ran})")
    endif()
  endforeach()
endif()

# ｋｅｅｐ.wav is not keep.wav: the existing keep.wav stays as it was. (The
# inputs have ASCII names here, so that only the output's name is at stake.)
file(COPY_FILE "${EXAMPLES}/render-a.wav" "${WORK}/a.wav")
file(COPY_FILE "${EXAMPLES}/render-b.wav" "${WORK}/b.wav")
file(COPY_FILE "${EXAMPLES}/render-a.wav" "${WORK}/keep.wav")
fxhost(8 ignored process "${PLUGIN}" "${WORK}/a.wav" "${WORK}/b.wav" -o "${WORK}/ｋｅｅｐ.wav")
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${EXAMPLES}/render-a.wav"
                        "${WORK}/keep.wav" RESULT_VARIABLE changed)
if(changed)
  problem("-o ｋｅｅｐ.wav changed keep.wav")
endif()
if(NOT EXISTS "${WORK}/ｋｅｅｐ.wav")
  problem("-o ｋｅｅｐ.wav wrote no ｋｅｅｐ.wav")
endif()

# Fullwidth digits are not digits.
fxhost(2 text process "${PLUGIN}" "${WORK}/a.wav" "${WORK}/b.wav" -o "${WORK}/block.wav"
       --block ４０９６)
if(NOT text MATCHES "--block needs a number of frames")
  problem("--block ４０９６: not the usage error:\n${text}")
endif()

# A console: the text of info and an error, each name as it is. Under a
# terminal Wine gives the program a console, and draws what it writes with
# cursor movements between the characters; those are taken out.
find_program(SCRIPT script)
if(WINDOWS AND SCRIPT)
  string(ASCII 27 escape)
  set(missing "${dir}/nichts-ä€テイク.dll")
  foreach(case "info;${plugin};plug-in +${plugin}\n" "info;${missing};cannot load plug-in ${missing}")
    list(GET case 0 command)
    list(GET case 1 argument)
    list(GET case 2 expected)
    set(line "stty cols 1000;")  # no wrapped lines
    foreach(word IN LISTS COMMAND ITEMS "${command}" "${argument}")
      string(APPEND line " '${word}'")
    endforeach()
    execute_process(COMMAND "${SCRIPT}" -qec "${line}" /dev/null INPUT_FILE /dev/null
                    OUTPUT_VARIABLE shown ERROR_VARIABLE shown)
    string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" shown "${shown}")
    string(REPLACE "\r" "" shown "${shown}")
    if(NOT shown MATCHES "${expected}")
      problem("a console shows\n${shown}\nwithout \"${expected}\"")
    endif()
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("every name came back as it was given")
