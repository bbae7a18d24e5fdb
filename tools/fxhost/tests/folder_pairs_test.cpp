// Unit tests of what a folder run of fxhost process decides without running
// anything: which files pair, where each pair's paths go, and how a child's
// arguments are quoted on Windows.
#include "process/folders/folder_pairs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/cli.h"
#include "host/subprocess.h"

namespace fs = std::filesystem;

namespace {

// The extension counts in either case, but it must be the last one and match whole: "x.wav.bak"
// and "x.wav " with its trailing space are refused. A leading dot refuses a name whatever its
// extension, and "wav" without a dot has none.
TEST(FolderPairs, AudioFileNames) {
  const std::vector<std::pair<const char*, bool>> names = {
      {"take.wav", true},   {"TAKE.WAV", true},    {"mix.Flac", true},  {"a.aiff", true},
      {"a.aif", true},      {"a.rf64", true},      {"a.caf", true},     {"x.av", false},
      {"notes.txt", false}, {".hidden.wav", false}, {"wav", false},     {"x.wav.bak", false},
      {"x.", false},        {"x.wav ", false},
  };
  for (const auto& [name, audio] : names) EXPECT_EQ(fxhost::IsAudioFileName(name), audio) << name;
}

// Each option that names a place has a rule for turning a pair's relative path into its own path:
// -o keeps the path, --outputs gives the folder the pair lies in, and --plot puts .svg in place of
// the extension. Options that take no path have no rule, hence the null results.
TEST(FolderPairs, PathsOfEachPair) {
  const fxhost::PathRule* output = fxhost::PathRuleOf("-o");
  const fxhost::PathRule* outputs = fxhost::PathRuleOf("--outputs");
  const fxhost::PathRule* plot = fxhost::PathRuleOf("--plot");
  // The rules are dereferenced below, so a missing one has to end the test here.
  ASSERT_NE(output, nullptr);
  ASSERT_NE(outputs, nullptr);
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(fxhost::PathRuleOf("--block"), nullptr);
  EXPECT_EQ(fxhost::PathRuleOf("--as"), nullptr);
  EXPECT_EQ(fxhost::PathRuleOf("-o")->kind, fxhost::PathRuleOf("--output")->kind);

  const fs::path root = "out";
  struct Case {
    const fxhost::PathRule* rule;
    std::string rel;
    fs::path path;
    fs::path folder;
  };
  // The expected paths are joined with fs::path to get the platform's separators, while `rel` is
  // written with "/". The last two rows show that just the final extension of the file name is
  // replaced, and that the dot in the folder "v1.2" is not taken for one.
  const std::vector<Case> cases = {
      {output, "x.wav", root / "x.wav", root},
      {output, "a/b/x.wav", root / "a" / "b" / "x.wav", root / "a" / "b"},
      {outputs, "x.wav", root, root},
      {outputs, "a/b/x.wav", root / "a" / "b", root / "a" / "b"},
      {plot, "a/x.wav", root / "a" / "x.svg", root / "a"},
      {plot, "a/x.take.wav", root / "a" / "x.take.svg", root / "a"},
      {plot, "v1.2/noext", root / "v1.2" / "noext.svg", root / "v1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule->option) + " " + c.rel);
    std::string folder;
    // The call returns the path and also fills in the folder it needs, which for --outputs is the
    // same as the path.
    EXPECT_EQ(fxhost::PairPath(*c.rule, root.string(), c.rel, &folder), c.path.string());
    EXPECT_EQ(folder, c.folder.string());
  }
}

// Gives each test an empty folder of its own, named after the test so that two tests do not share
// files. SetUp removes what an earlier run may have left there before creating it.
class FolderScan : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("fxhost-scan-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the parent folders too. The length of `text` matters where a test checks the sizes the
  // scan reports.
  void Touch(const fs::path& rel, const std::string& text = "x") {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }
  fs::path dir_;
};

// Files pair by the same relative path under both folders, and a file on one side is still listed,
// with `present` telling which side has it. Text files and everything under a dot folder stay out
// even though both sides have them, which leaves four entries, in path order.
TEST_F(FolderScan, PairsBySamePathSkipsOthers) {
  Touch("a/one.wav");
  Touch("b/one.wav", "longer");
  Touch("a/sub/two.wav");
  Touch("b/sub/three.wav");
  Touch("a/notes.txt");
  Touch("b/notes.txt");
  Touch("a/.hidden/four.wav");
  Touch("b/.hidden/four.wav");
  fs::create_directories(dir_ / "a" / "folder.wav");  // a folder, not a file
  Touch("b/folder.wav");
  const auto entries = fxhost::ScanFolders((dir_ / "a").string(), (dir_ / "b").string());
  ASSERT_EQ(entries.size(), 4u);
  // The folder of that name in "a" does not count as a file, so the entry is present in "b" alone.
  EXPECT_EQ(entries[0].rel, "folder.wav");
  EXPECT_FALSE(entries[0].present[0]);
  EXPECT_TRUE(entries[0].present[1]);
  EXPECT_EQ(entries[1].rel, "one.wav");
  EXPECT_TRUE(entries[1].paired());
  // One byte from the default "x", six from "longer".
  EXPECT_EQ(entries[1].bytes[0], 1u);
  EXPECT_EQ(entries[1].bytes[1], 6u);
  EXPECT_EQ(entries[2].rel, "sub/three.wav");
  EXPECT_FALSE(entries[2].present[0]);
  EXPECT_EQ(entries[3].rel, "sub/two.wav");
  EXPECT_FALSE(entries[3].present[1]);
}

// Windows file names do not tell case apart; Linux ones do.
// Windows file names do not tell case apart, outside ASCII too (Café and
// CAFÉ); Linux ones do.
TEST_F(FolderScan, CaseOfNames) {
  Touch("a/Sub/Take.WAV");
  Touch("b/sub/take.wav");
  // The capital is in a different place on each side (é with Ü, É with ü), so folding one side
  // alone would not make them match. u8path is needed because Windows would otherwise read the
  // bytes in its own code page.
  Touch(fs::u8path("a/Caf\u00e9/\u00dcbung.wav"));
  Touch(fs::u8path("b/CAF\u00c9/\u00fcBUNG.wav"));
  const auto entries = fxhost::ScanFolders((dir_ / "a").string(), (dir_ / "b").string());
#if defined(_WIN32)
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].paired());
  // A pair whose spellings differ is listed under the name from the first folder.
  EXPECT_EQ(entries[0].rel, "Caf\u00e9/\u00dcbung.wav");
  EXPECT_TRUE(entries[1].paired());
  EXPECT_EQ(entries[1].rel, "Sub/Take.WAV");
#else
  // Where case counts, the same four files are four entries with one side each.
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& entry : entries) EXPECT_FALSE(entry.paired()) << entry.rel;
#endif
}

// A folder is within itself, and a path that does not exist yet can be within it too. "ab" begins
// with the same text as "a" but is a different folder, and "a/../ab" must be resolved before it is
// compared.
TEST_F(FolderScan, WithinAFolder) {
  fs::create_directories(dir_ / "a" / "b");
  fs::create_directories(dir_ / "ab");
  const std::string a = (dir_ / "a").string();
  const std::vector<std::pair<fs::path, bool>> cases = {
      {dir_ / "a", true},
      {dir_ / "a" / "b", true},
      {dir_ / "a" / "not-yet" / "made", true},
      {dir_ / "ab", false},
      {dir_ / "a" / ".." / "ab", false},
      {dir_, false},
  };
  for (const auto& [path, within] : cases) EXPECT_EQ(fxhost::IsWithin(path.string(), a), within) << path;
#if !defined(_WIN32)
  // The link lies outside "a" but leads into it, so the answer has to follow links, even for a
  // file "x" that does not exist.
  fs::create_directory_symlink(dir_ / "a", dir_ / "link");
  EXPECT_TRUE(fxhost::IsWithin((dir_ / "link" / "x").string(), a));
#endif
}

// The command line a Windows child is given splits back into the same
// arguments, by the C runtime's rules, as the child splits its own.
TEST(Subprocess, WindowsQuotingSplitsBack) {
  // Backslashes are special just before a quote: 2n of them and a quote give n and a delimiter,
  // 2n+1 give n and a literal quote. So the path ending in a backslash after a space needs it
  // doubled inside its quotes, while those in the server path can stay single. The empty argument
  // survives only if it is quoted.
  const std::vector<std::string> args = {
      "C:\\Program Files\\fxhost.exe", "", "plain", "with space", "tab\there",
      "quote\"inside", "trailing\\", "trailing space\\", "\\\\server\\share\\a b",
      "a\\\"b", "many\\\\\"q", "\"", "\\", "x y\\\\", "new\nline"};
  std::string line;
  // The test for the separator looks at the line so far and not at the argument, so the empty
  // argument gets its space as well.
  for (const auto& arg : args) line += (line.empty() ? "" : " ") + fxhost::QuoteArgument(arg);
  EXPECT_EQ(fxhost::SplitCommandLine(line), args) << line;
}

// The program's name ends at a space outside quotes and takes no escapes;
// the arguments after it keep every byte of their UTF-8.
TEST(Subprocess, ProgramNameAndUtf8Arguments) {
  // In the third case the backslash before the quote does not escape it: the quote closes the
  // name, which keeps its backslash, and "x" is the next argument. In the fourth the name ends at
  // the space, and after it the same two characters do give a literal quote.
  const struct {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"fxhost.exe info x", {"fxhost.exe", "info", "x"}},
      {"\"C:\\Program Files\\fxhost.exe\" info", {"C:\\Program Files\\fxhost.exe", "info"}},
      {"\"C:\\a b\\\" x", {"C:\\a b\\", "x"}},
      {"C:\\dir\\ a\\\"b", {"C:\\dir\\", "a\"b"}},
      {"fxhost.exe", {"fxhost.exe"}},
      {"x.exe \"M\xc3\xa4 \xe2\x82\xac.wav\" \xef\xbd\x8b\xef\xbd\x85\xef\xbd\x85\xef\xbd\x90.wav",
       {"x.exe", "M\xc3\xa4 \xe2\x82\xac.wav", "\xef\xbd\x8b\xef\xbd\x85\xef\xbd\x85\xef\xbd\x90.wav"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fxhost::SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
