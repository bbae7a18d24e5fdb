// What a loaded Windows library imports (Windows only), and which of its
// imports Windows XP SP3 lacks: a library with such an import does not load
// there.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

struct Import {
  std::string library;   // as the import table names it ("KERNEL32.dll")
  std::string function;  // the name, or "#ordinal"
};

// The imports (normal and delay-loaded) of the module loaded at `base`.
// Windows only.
std::vector<Import> ModuleImports(const void* base);

// Whether Windows XP SP3 lacks the library, or the function in it. Judged by
// the list in plugin/post_xp_exports.txt, compiled in: the functions
// KERNEL32.dll and msvcrt.dll gained after XP SP3 and the libraries XP has
// not got; other libraries are taken as they are.
bool MissingOnXp(const Import& import);

}  // namespace fxhost
