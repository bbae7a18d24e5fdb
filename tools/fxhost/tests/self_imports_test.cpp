// What fxhost.exe imports that Windows XP SP3 lacks, and so what keeps it
// from starting there: only what is known, so that an import added by new
// code (a newer wide function, a newer C runtime function) fails here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "validate/xp_imports.h"

namespace {

// The C++ threads of the posix threading variant come with libwinpthread,
// whose version in this toolchain calls GetTickCount64 (Vista on) directly.
const char kKnown[] = " KERNEL32.dll:GetTickCount64";

TEST(FxhostImports, NothingElseThatWindowsXpLacks) {
  // Mapped, not started: its imports are read, not resolved.
  HMODULE image = LoadLibraryExW(fxhost::Widen(FXHOST_EXE).c_str(), nullptr,
                                 DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr) << FXHOST_EXE;
  const std::vector<fxhost::Import> imports = fxhost::ModuleImports(image);
  std::string missing;
  bool wide = false;
  for (const fxhost::Import& import : imports) {
    if (fxhost::MissingOnXp(import)) missing += " " + import.library + ":" + import.function;
    if (import.function == "CreateFileW") wide = true;
  }
  FreeLibrary(image);
  EXPECT_TRUE(wide) << "the import table was not read";
  EXPECT_EQ(missing, kKnown);
}

}  // namespace
