/*
 * Packs an SVG document for embedding in HTML: PackPicture cuts it at its root element, deflates
 * it with zlib, encodes the bytes with Base64 and reads the root's size with RootSize. Failure to
 * find a root or to compress leaves the picture empty.
 */
#include "process/report/packed_picture.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

namespace fxhost {

namespace {

// The number after ` name="` in the root element's start tag; 0 if none.
double RootSize(const std::string& svg, size_t root, const char* name) {
  const size_t end = svg.find('>', root);
  const std::string attribute = std::string(" ") + name + "=\"";
  const size_t at = svg.find(attribute, root);
  // An attribute found beyond the start tag's end belongs to a child element and does not count.
  if (at == std::string::npos || at > end) return 0;
  const double value = std::atof(svg.c_str() + at + attribute.size());
  return value > 0 ? value : 0;
}

}  // namespace

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t word = 0;
    for (size_t k = 0; k < 3; ++k)
      word = word << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n input bytes fill n + 1 digits. The single byte M is 77, giving digits 19 and 16, so the
    // text is TQ==.
    for (size_t k = 0; k < 4; ++k) text += k <= n ? kDigits[(word >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

PackedPicture PackPicture(const std::string& svg) {
  PackedPicture picture;
  const size_t root = svg.find("<svg");
  if (root == std::string::npos) return picture;
  const std::string document = svg.substr(root);  // no XML declaration inside HTML
  uLongf size = compressBound(static_cast<uLong>(document.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size,
                reinterpret_cast<const Bytef*>(document.data()), static_cast<uLong>(document.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return picture;
  // compress2 has set `size` to the bytes really written; the buffer was sized for the worst case.
  packed.resize(size);
  picture.base64 = Base64(packed);
  picture.width = RootSize(svg, root, "width");
  picture.height = RootSize(svg, root, "height");
  return picture;
}

}  // namespace fxhost
