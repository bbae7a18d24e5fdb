/*
 * Finds a code point's folding by binary search in the generated table, and folds UTF-8 text by
 * decoding, folding and encoding one character at a time.
 */
#include "common/case_folding.h"

#include <algorithm>

#include "common/utf8.h"

namespace fxhost {

uint32_t FoldCase(uint32_t codePoint) {
  const CaseFolding* end = kCaseFoldings + kCaseFoldingCount;
  // The search needs kCaseFoldings in ascending order of from.
  const CaseFolding* at = std::lower_bound(
      kCaseFoldings, end, codePoint,
      [](const CaseFolding& entry, uint32_t value) { return entry.from < value; });
  return at != end && at->from == codePoint ? at->to : codePoint;
}

std::string FoldCase(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf8(FoldCase(DecodeUtf8(utf8, &i)), &out);
  return out;
}

}  // namespace fxhost
