#include "common/case_folding.h"

#include <algorithm>

namespace fxhost {

uint32_t FoldCase(uint32_t codePoint) {
  const CaseFolding* end = kCaseFoldings + kCaseFoldingCount;
  const CaseFolding* at = std::lower_bound(
      kCaseFoldings, end, codePoint,
      [](const CaseFolding& entry, uint32_t value) { return entry.from < value; });
  return at != end && at->from == codePoint ? at->to : codePoint;
}

namespace {

void Append(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string FoldCase(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = byte(i);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + static_cast<size_t>(length) <= utf8.size();
    uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (int k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (!valid) {
      out += utf8[i++];  // not UTF-8: kept as it is
      continue;
    }
    Append(FoldCase(c), &out);
    i += static_cast<size_t>(length);
  }
  return out;
}

}  // namespace fxhost
