// The figures of one pair's summary (the JSON object `fxhost process --json`
// prints) as HTML for the report: the fields fxhost knows in words, in their
// groups, and every other field the summary holds after them, named after
// its key, so that fields added to the summary later show without a change
// here.
#pragma once

#include <string>

namespace fxhost {

// HTML for a pair's figures from its summary; "" when summaryJson is not a
// JSON object.
std::string SummaryFiguresHtml(const std::string& summaryJson);

// HTML text: markup characters escaped as for XML, line breaks kept.
std::string HtmlText(const std::string& text);

}  // namespace fxhost
