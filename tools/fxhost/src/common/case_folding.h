// Unicode's simple case folding, for comparing names that do not tell case
// apart (Windows file names): "Café" and "CAFÉ", "Σίσυφος" and "ΣΊΣΥΦΟΣ"
// fold to the same text. Simple folding maps one character to one, so
// "STRASSE" and "Straße" stay apart, as Windows keeps them.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

struct CaseFolding {
  uint32_t from, to;
};
// The table, made at build time from Unicode's CaseFolding.txt.
extern const CaseFolding kCaseFoldings[];
extern const int kCaseFoldingCount;

// A code point's simple case folding (itself if it has none).
uint32_t FoldCase(uint32_t codePoint);
// UTF-8 text with every character folded; each byte that is not UTF-8
// becomes U+FFFD (names read from Windows always are UTF-8).
std::string FoldCase(const std::string& utf8);

}  // namespace fxhost
