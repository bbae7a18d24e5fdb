// Pieces every SVG picture of a pair shares: the colours of the inputs and of
// output 2, axis steps, and text made safe for XML.
#pragma once

#include <string>

namespace fxhost {

// The colours of the inputs and of output 2, in every panel of the picture.
inline constexpr char kIn0Colour[] = "#7f7f7f";
inline constexpr char kIn1Colour[] = "#b8b8b8";
inline constexpr char kResidualColour[] = "#c0281c";

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about
// `parts` parts (1 for an empty span).
double NiceStep(double span, int parts);

// Text for an XML document: markup characters escaped, valid UTF-8 kept,
// other bytes above 0x7F taken as Latin-1, control characters as '?'.
std::string XmlText(const std::string& text);

}  // namespace fxhost
