# Writes the C++ table of Unicode's simple case folding (the C and S lines
# of CaseFolding.txt, Debian's unicode-data) for fxhost, which pairs the
# files of two folders by it on Windows, whose names do not tell case apart.
#
#   cmake -DDATA=<CaseFolding.txt> -DOUT=<generated .cpp> -P case_folding.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var DATA OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(STRINGS "${DATA}" lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
set(entries "")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" matched "${line}")
  string(APPEND entries "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 1000)
  message(FATAL_ERROR "${DATA} gives only ${count} simple case foldings")
endif()

file(WRITE "${OUT}.new" "// Made from ${DATA} by cmake/case_folding.cmake: do not edit.
#include \"common/case_folding.h\"

namespace fxhost {

// Code point, its simple case folding; in the order of the code points.
const CaseFolding kCaseFoldings[] = {
${entries}};
const int kCaseFoldingCount = ${count};

}  // namespace fxhost
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
