// The table of what Windows XP SP3 lacks, which the build makes from
// plugin/post_xp_exports.txt; that file says what an entry means.
#pragma once

#include <cstddef>

namespace fxhost {

struct PostXpExport {
  const char* library;   // lower case; a trailing '*' makes it a prefix
  const char* function;  // "*": the whole library; a leading '*': a suffix
};

extern const PostXpExport kPostXpExports[];
extern const size_t kPostXpExportCount;

}  // namespace fxhost
