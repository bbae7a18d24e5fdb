// Which imports Windows XP SP3 lacks, judged by the table the build makes
// from plugin/post_xp_exports.txt: each kind of entry (a function, a whole
// library, a library prefix, a name suffix) and the names just beside them.
#include <gtest/gtest.h>

#include <string>

#include "validate/xp_imports.h"

namespace fxhost {
namespace {

struct Case {
  const char* library;
  const char* function;
  bool missing;
};

TEST(MissingOnXp, EachKindOfEntry) {
  const Case cases[] = {
      // Functions by name: the first and last of each list, in any library case.
      {"KERNEL32.dll", "AcquireSRWLockExclusive", true},
      {"KERNEL32.dll", "Wow64SuspendThread", true},
      {"kernel32.DLL", "GetTickCount64", true},
      {"msvcrt.dll", "_aligned_msize", true},
      {"MSVCRT.dll", "wcsnlen", true},
      // Function names match exactly.
      {"KERNEL32.dll", "gettickcount64", false},
      {"KERNEL32.dll", "GetTickCount", false},
      {"KERNEL32.dll", "GetTickCount64A", false},
      {"KERNEL32.dll", "#123", false},
      // msvcrt's checked ("_s") and locale ("_l") functions, but not the
      // suffix alone, nor other libraries' names ending so.
      {"msvcrt.dll", "strcpy_s", true},
      {"msvcrt.dll", "_strtod_l", true},
      {"msvcrt.dll", "_s", false},
      {"msvcrt.dll", "strcpy", false},
      {"msvcrt.dll", "malloc", false},
      {"KERNEL32.dll", "strcpy_s", false},
      // Whole libraries, by name and by prefix.
      {"UCRTBASE.dll", "malloc", true},
      {"vcruntime140.dll", "memcpy", true},
      {"vcruntime140.dll.bak", "memcpy", false},
      {"api-ms-win-core-synch-l1-2-0.dll", "Sleep", true},
      {"EXT-MS-WIN-foo.dll", "Bar", true},
      {"api-ms-wi.dll", "Sleep", false},
      {"USER32.dll", "MessageBeep", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MissingOnXp({c.library, c.function}), c.missing) << c.library << " " << c.function;
}

}  // namespace
}  // namespace fxhost
