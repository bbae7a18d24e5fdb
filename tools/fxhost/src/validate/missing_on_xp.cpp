// MissingOnXp (validate/xp_imports.h) on the table the build made from
// plugin/post_xp_exports.txt. Portable, so that both builds test it.
#include <cstring>
#include <string>

#include "validate/post_xp_exports.h"
#include "validate/xp_imports.h"

namespace fxhost {

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// `pattern` is a name, or '*' followed by the end of a longer name.
bool FunctionMatches(const char* pattern, const std::string& function) {
  if (pattern[0] != '*') return function == pattern;
  const size_t length = std::strlen(pattern + 1);
  return function.size() > length &&
         function.compare(function.size() - length, length, pattern + 1) == 0;
}

// `pattern` is a lower-case name, or a prefix ending in '*'.
bool LibraryMatches(const char* pattern, const std::string& library) {
  const size_t length = std::strlen(pattern);
  if (length > 0 && pattern[length - 1] == '*')
    return library.compare(0, length - 1, pattern, length - 1) == 0;
  return library == pattern;
}

}  // namespace

bool MissingOnXp(const Import& import) {
  const std::string library = Lower(import.library);
  // A few hundred entries, against the few dozen imports of one library.
  for (size_t k = 0; k < kPostXpExportCount; ++k) {
    const PostXpExport& entry = kPostXpExports[k];
    if (!LibraryMatches(entry.library, library)) continue;
    if (std::strcmp(entry.function, "*") == 0 || FunctionMatches(entry.function, import.function))
      return true;
  }
  return false;
}

}  // namespace fxhost
