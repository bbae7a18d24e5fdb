// fxhost.exe imports nothing that Windows XP SP3 lacks, so that it starts
// there: an import added by new code (a newer wide function, a newer C
// runtime function) fails here. And the GetTickCount64 it brings along for
// XP's sake counts on across GetTickCount's wrap. Its manifest asks for the
// UTF-8 code page and long paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/tick_count.h"
#include "common/utf8.h"
#include "validate/xp_imports.h"

namespace {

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
  // libwinpthread's GetTickCount64 (Vista on) is fxhost's own.
  EXPECT_EQ(missing, "");
}

TEST(FxhostImports, ManifestAsksForUtf8AndLongPaths) {
  HMODULE image = LoadLibraryExW(fxhost::Widen(FXHOST_EXE).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr) << FXHOST_EXE;
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no application manifest";
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string manifest(bytes, SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
}

TEST(FxhostImports, TickCountWidenedAcrossTheWrap) {
  std::atomic<uint64_t> state{0};
  const struct {
    uint32_t now;
    uint64_t widened;
  } steps[] = {
      {1000, 1000},
      {0xFFFFFFF0u, 0xFFFFFFF0u},
      {0xFFFFFFF0u, 0xFFFFFFF0u},        // the same count again
      {0x10, 0x100000010ull},            // past 2^32
      {0x20, 0x100000020ull},
      {0xFFFFFFFFu, 0x1FFFFFFFFull},
      {5, 0x200000005ull},               // the second wrap
  };
  for (const auto& step : steps) EXPECT_EQ(fxhost::WidenTickCount(step.now, &state), step.widened);
}

}  // namespace
