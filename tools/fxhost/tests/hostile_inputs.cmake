# fxhost on hostile inputs and outputs, the same cases on both builds: files
# it cannot take give a clear "fxhost:" line and their status, never a crash;
# a path it must not write (the plug-in, fxhost itself, a read-only file, as
# an output, --plot or --report) is refused and left as it was; and nothing
# of a refused run is left behind.
# The inputs are made by hostile-fixtures (hostile_fixtures.cpp).
#   cmake -DCOMMAND=runner;fxhost -DFIXTURES=runner;hostile-fixtures
#         -DPLUGIN=file -DWORK=dir [-DLIMIT=prlimit;--as=N] -P hostile_inputs.cmake
# LIMIT runs the huge-block case under an address-space limit (natively,
# where the machine's memory would otherwise hold the buffers a block of a
# million frames of 256 channels asks for; the 32-bit build has its own).
cmake_minimum_required(VERSION 3.25)

set(problems "")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(w "${WORK}")
get_filename_component(extension "${PLUGIN}" LAST_EXT)

execute_process(COMMAND ${FIXTURES} "${PLUGIN}" "${w}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hostile-fixtures failed (${status}):\n${out}${err}")
endif()
# fxhost refusing to write over itself runs as a copy, so that a fault
# destroys no build.
list(GET COMMAND -1 fxhost)
get_filename_component(fxhost_extension "${fxhost}" LAST_EXT)
set(fxhost_copy "${w}/fxhost-copy${fxhost_extension}")
file(COPY_FILE "${fxhost}" "${fxhost_copy}")
set(copy_command ${COMMAND})
list(POP_BACK copy_command)
list(APPEND copy_command "${fxhost_copy}")

# Files that must stay as they are: a copy of the plug-in under a name of its
# own, and a read-only render.
file(COPY_FILE "${PLUGIN}" "${w}/plugin-copy${extension}")
file(COPY_FILE "${PLUGIN}" "${w}/plot-plugin${extension}")
file(COPY_FILE "${w}/plain.wav" "${w}/keep.wav")
file(COPY_FILE "${w}/plain.wav" "${w}/read-only.wav")
file(CHMOD "${w}/read-only.wav" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
file(WRITE "${w}/read-only.html" "<p>kept</p>\n")
file(CHMOD "${w}/read-only.html" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
file(SHA256 "${w}/read-only.html" report_hash)
# Paths of more than 260 characters, for a single pair and a folder run
# whose output folders do not exist yet.
string(REPEAT "long-folder-name-" 6 part)
set(long "${w}/${part}1/${part}2/${part}3")
file(MAKE_DIRECTORY "${long}/in0/${part}4" "${long}/in1/${part}4")
file(COPY_FILE "${w}/plain.wav" "${long}/in0/${part}4/take.wav")
file(COPY_FILE "${w}/plain.wav" "${long}/in1/${part}4/take.wav")
file(SHA256 "${PLUGIN}" plugin_hash)
file(SHA256 "${w}/plain.wav" plain_hash)

# Cases: name|exit status|what the output must match|arguments ("@" between
# them).
set(P "${PLUGIN}")
set(cases
  "ulaw-match|8|null test: FAILED: the inputs differ|process@${P}@${w}/ulaw-a.wav@${w}/ulaw-b.wav@-o@${w}/ulaw-out.wav@--match"
  "ima-match|8|null test: FAILED: the inputs differ|process@${P}@${w}/ima-a.wav@${w}/ima-b.wav@-o@${w}/ima-out.wav@--match"
  "s8-match|8|null test: FAILED: the inputs differ|process@${P}@${w}/s8-a.aiff@${w}/s8-b.aiff@-o@${w}/s8-out.aiff@--match"
  "flac-no-length|8|4800 frames@@null test: FAILED: the inputs differ|process@${P}@${w}/nolength.flac@${w}/nolength-b.flac@-o@${w}/nolength-out.flac@--plot@${w}/nolength.svg"
  "rate-zero|4|^fxhost: cannot read [^\n]*rate0.wav: its header gives a sample rate, channel count or sample format out of range \\(damaged file\\?\\)\n$|process@${P}@${w}/rate0.wav@${w}/plain.wav@-o@${w}/out.wav"
  "rate-huge|4|^fxhost: cannot read [^\n]*rate-huge.wav: its header gives a sample rate|process@${P}@${w}/plain.wav@${w}/rate-huge.wav@-o@${w}/out.wav"
  "cut-plugin-info|3|^fxhost: cannot load plug-in [^\n]*cut-plugin: the file is cut short: it has 20000 bytes, its headers describe [0-9]+ \\(an incomplete copy\\?\\)\n$|info@${w}/cut-plugin"
  "cut-plugin-process|3|^fxhost: cannot load plug-in [^\n]*cut-plugin: the file is cut short|process@${w}/cut-plugin@${w}/plain.wav@${w}/plain.wav@-o@${w}/out.wav"
  "not-a-library|3|^fxhost: cannot load plug-in [^\n]*plain.wav: [^%\n]+\n$|info@${w}/plain.wav"
  "out-is-plugin|6|^fxhost: output [^\n]*plugin-copy[^\n]* is the plug-in [^\n]*plugin-copy[^\n]*. choose another path\n$|process@${w}/plugin-copy${extension}@${w}/plain.wav@${w}/plain.wav@-o@${w}/plugin-copy${extension}"
  "plot-is-plugin|6|^fxhost: --plot [^\n]* is the plug-in|process@${w}/plot-plugin${extension}@${w}/plain.wav@${w}/plain.wav@-o@${w}/out.wav@--plot@${w}/plot-plugin${extension}"
  "out-is-fxhost|6|^fxhost: output [^\n]* is fxhost itself. choose another path\n$|process@${P}@${w}/plain.wav@${w}/plain.wav@-o@${fxhost_copy}"
  "out-read-only|6|^fxhost: cannot write [^\n]*read-only.wav: it is read-only, and fxhost does not replace a read-only file. make it writable or choose another path\n$|process@${P}@${w}/plain.wav@${w}/keep.wav@-o@${w}/read-only.wav"
  "plot-read-only|6|^fxhost: cannot write [^\n]*read-only.wav: it is read-only|process@${P}@${w}/plain.wav@${w}/keep.wav@-o@${w}/out.wav@--plot@${w}/read-only.wav"
  "report-read-only|6|^fxhost: cannot write [^\n]*read-only.html: it is read-only|process@${P}@${w}/plain.wav@${w}/keep.wav@-o@${w}/out.wav@--report@${w}/read-only.html"
  "match-many-channels|8|null test: FAILED: the inputs differ|process@${P}@${w}/ch200-a.wav@${w}/ch200-b.wav@-o@${w}/out.wav@--match"
  "match-rate-too-many-channels|5|^fxhost: --match converts IN1 from 44100 Hz to 48000 Hz for at most 128 channels \\(the rate converter's limit\\). [^\n]*ch200-a.wav has 200\n$|process@${P}@${w}/ch200-a.wav@${w}/ch200-b-44k.wav@-o@${w}/out.wav@--match"
  "long-path|0|null test: bit-identical|process@${P}@${w}/plain.wav@${w}/keep.wav@-o@${long}/${part}out.wav"
  "long-path-folders|0|1 file: 1 identical|process@${P}@${long}/in0@${long}/in1@-o@${long}/new/${part}out"
  "spectrum-rate-2ghz|2|^fxhost: --spectrum's loudness meters for 2 channels at 2000000000 Hz need 36621 MiB, more than fxhost may take here \\([0-9]+ MiB\\)\n$|process@${P}@${w}/rate-2ghz.wav@${w}/rate-2ghz.wav@-o@${w}/out.wav@--spectrum"
  "huge-block|8|null test: FAILED: the inputs differ|process@${P}@${w}/ch256-a.wav@${w}/ch256-b.wav@-o@${w}/ch256-out.wav@--block@1048576@--as@f64@--outputs@${w}")

foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 expect)
  list(GET fields 2 match)
  list(GET fields 3 arguments)
  string(REPLACE "@" ";" arguments "${arguments}")
  set(command ${COMMAND})
  if(name STREQUAL "huge-block" AND LIMIT)
    set(command ${LIMIT} ${COMMAND})
  elseif(name STREQUAL "out-is-fxhost")
    set(command ${copy_command})
  endif()
  execute_process(COMMAND ${command} ${arguments} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  string(REPLACE "\r" "" all "${all}")
  message("${name}: status ${status}\n${all}")
  if(NOT status STREQUAL expect)
    string(APPEND problems "${name}: exit status ${status}, expected ${expect}\n")
  endif()
  string(REPLACE "@@" ";" patterns "${match}")
  foreach(pattern IN LISTS patterns)
    if(NOT all MATCHES "${pattern}")
      string(APPEND problems "${name}: output does not match: ${pattern}\n")
    endif()
  endforeach()
endforeach()

# What was refused is as it was: each file, its hash before, what it is.
foreach(kept IN ITEMS "plugin-copy${extension}|${plugin_hash}|the plug-in named as output"
                      "plot-plugin${extension}|${plugin_hash}|the plug-in named by --plot"
                      "read-only.wav|${plain_hash}|the read-only output"
                      "read-only.html|${report_hash}|the read-only report")
  string(REPLACE "|" ";" fields "${kept}")
  list(GET fields 0 file)
  list(GET fields 1 before)
  list(GET fields 2 what)
  file(SHA256 "${w}/${file}" hash)
  if(NOT hash STREQUAL before)
    string(APPEND problems "${what} was changed\n")
  endif()
endforeach()
file(SHA256 "${fxhost}" hash)
file(SHA256 "${fxhost_copy}" copy_hash)
if(NOT hash STREQUAL copy_hash)
  string(APPEND problems "fxhost named as output was changed\n")
endif()
if(NOT EXISTS "${long}/${part}out.wav" OR NOT EXISTS "${long}/new/${part}out/${part}4/take.wav")
  string(APPEND problems "the outputs at paths of more than 260 characters are missing\n")
endif()
file(GLOB leftovers "${w}/.*")
if(leftovers)
  string(APPEND problems "temporary files left behind: ${leftovers}\n")
endif()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
