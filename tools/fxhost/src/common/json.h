// fxhost's JSON output: each report is built as an nlohmann::ordered_json
// document (members in the order they are set) and printed by JsonText in
// the layout scripts have read: two spaces a level, every string exactly the
// UTF-8 it holds, every figure with the number of decimals it is given.
#pragma once

#include <climits>
#include <string>

#include <nlohmann/json.hpp>

namespace fxhost {

using Json = nlohmann::ordered_json;

// A figure printed with `decimals` digits after the point ("-59.9400",
// "2.000000"); null when it is not finite.
Json Fixed(double value, int decimals);

// A linear level (full scale 1.0) in dBFS with four decimals: null for 0
// (-inf dBFS, silence) and NaN, the string "+inf" for an infinite level.
Json Dbfs(double level);

// A JSON text printed before (a pair's summary, as its run printed it),
// carried into a document as it is.
Json Embedded(const std::string& jsonText);

// The document as text, without a final new line. Containers fewer than
// `expandDepth` levels down have one member a line; deeper ones are printed
// on one line ({"a": 1, "b": [2, 3]}), except that an array of objects
// always has one object a line. Bytes of a string that are not UTF-8 (a
// Linux file name may hold any) are each printed as U+FFFD.
std::string JsonText(const Json& document, int expandDepth = INT_MAX);

}  // namespace fxhost
