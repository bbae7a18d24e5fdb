/*
 * Helpers for SVG output: one chooses round axis steps, the other makes arbitrary bytes fit for an
 * XML document. Neither keeps any state.
 */
#include "process/report/svg_parts.h"

#include <cmath>

#include "common/text_format.h"

namespace fxhost {

double NiceStep(double span, int parts) {
  // Written as a negation so that NaN is caught along with zero and negative spans, before the
  // logarithm.
  if (!(span > 0)) return 1;
  // The step is rounded up, never down. A span of 60 in 5 parts gives raw 12 and power 10; 1 * 10
  // is too small, so the step is 20. A raw step of 70 exceeds 5 * 10 and gives 100.
  const double raw = span / parts;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

std::string XmlText(const std::string& text) {
  std::string out;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += c == '\t' ? '\t' : '?';
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // A whole, shortest-form UTF-8 sequence passes as it is.
    const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // The length check comes first, so a sequence cut off by the end of the text is never read
    // past it.
    bool valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogates
    }
    if (valid && length == 4) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (valid) {
      out.append(text, i, length);
      // The loop's own ++i takes the last step.
      i += length - 1;
    } else {
      // Only this one byte is consumed, and the next is judged afresh: a lone 0xE9 becomes
      // "&#xE9;".
      out += Format("&#x%X;", c);
    }
  }
  return out;
}

}  // namespace fxhost
