// An SVG picture packed for the HTML report: deflated (zlib format) and in
// base64, which the report's script unpacks with the browser's own
// DecompressionStream when the picture comes into view. A fifth of the
// SVG's size, so that a report of many pairs stays small and quick to read.
#pragma once

#include <string>

namespace fxhost {

struct PackedPicture {
  std::string base64;            // the document from its root element on
  double width = 0, height = 0;  // the root's size; 0 where it gives none
  bool empty() const { return base64.empty(); }
};

// The picture packed; empty when svg has no <svg> root element.
PackedPicture PackPicture(const std::string& svg);

// Text in base64 (RFC 4648, with padding).
std::string Base64(const std::string& bytes);

}  // namespace fxhost
