# Writes the C++ table of what Windows XP SP3 lacks (plugin/post_xp_exports.txt)
# for fxhost, which carries it compiled in. Fails on a line that is not
# "DLL function" or that repeats another.
#
#   cmake -DLIST=<post_xp_exports.txt> -DOUT=<generated .cpp> -P post_xp_exports.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var LIST OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(STRINGS "${LIST}" lines)
set(entries "")
set(seen "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  # A library's file name (or a prefix) and a function's: nothing that could
  # end the C string it becomes.
  if(NOT line MATCHES "^([A-Za-z0-9_.-]+([.][dD][lL][lL]|[*]))[ \t]+([*]?[A-Za-z0-9_]+|[*])$")
    message(FATAL_ERROR "${LIST}:${number}: expected \"DLL function\", got \"${line}\"")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" library)
  set(function "${CMAKE_MATCH_3}")
  if("${library} ${function}" IN_LIST seen)
    message(FATAL_ERROR "${LIST}:${number}: \"${line}\" is listed twice")
  endif()
  list(APPEND seen "${library} ${function}")
  string(APPEND entries "    {\"${library}\", \"${function}\"},\n")
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "${LIST} lists nothing")
endif()

file(CONFIGURE OUTPUT "${OUT}.new" @ONLY CONTENT
"// What Windows XP SP3 lacks, made by the build from plugin/post_xp_exports.txt
// (cmake/post_xp_exports.cmake); edit that file, not this one.
#include \"validate/post_xp_exports.h\"

namespace fxhost {

const PostXpExport kPostXpExports[] = {
@entries@};
const size_t kPostXpExportCount = sizeof kPostXpExports / sizeof kPostXpExports[0];

}  // namespace fxhost
")
# Left as it is when nothing changed, so that nothing is compiled again.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
