// fxhost's text at its edges: UTF-8 to and from the UTF-16 of the Windows
// wide functions, a plug-in's 8-bit texts, the case folding that pairs
// Windows names, and the JSON printer's strings, figures and layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/case_folding.h"
#include "common/json.h"
#include "common/utf8.h"

namespace {

using fxhost::Json;

// Names as a Windows folder may hold them, each kept by the round trip
// UTF-16 -> UTF-8 -> UTF-16 (a lone surrogate included: NTFS allows it).
TEST(Utf8, WindowsNamesRoundTrip) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"take.wav", "take.wav"},
      {u"Mischung \u00e4.wav", "Mischung \xc3\xa4.wav"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\u30c6\u30a4\u30af", "\xe3\x83\x86\xe3\x82\xa4\xe3\x82\xaf"},
      {u"\uff4b\uff45\uff45\uff50.wav", "\xef\xbd\x8b\xef\xbd\x85\xef\xbd\x85\xef\xbd\x90.wav"},
      {u"\U0001F3B5", "\xf0\x9f\x8e\xb5"},  // a surrogate pair: one four-byte character
      {std::u16string(1, u'\xd83c') + u"x", "\xed\xa0\xbcx"},  // lone high surrogate
      {u"x" + std::u16string(1, u'\xdfb5'), "x\xed\xbe\xb5"},  // lone low surrogate
      {std::u16string(1, u'\0') + u"a", std::string("\0a", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fxhost::Utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(fxhost::Utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
  }
}

// Bytes that are not UTF-8 (a Linux name may hold any) become U+FFFD, one
// for each byte, and what follows them is read as it is.
TEST(Utf8, BytesThatAreNotUtf8) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"x\xff.wav", u"x\ufffd.wav"},
      {"\x80z", u"\ufffdz"},                          // a continuation byte alone
      {"\xc0\xaf", u"\ufffd\ufffd"},                  // overlong '/'
      {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},        // overlong, three bytes
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xe3\x83", u"\ufffd\ufffd"},                  // cut off at the end
      {"\xe3\x83z", u"\ufffd\ufffdz"},                // cut off before an ASCII byte
      {"\xc3\xa4\xe9t\xc3\xa9", u"\u00e4\ufffdt\u00e9"},  // Latin-1 amid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(fxhost::Utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
}

#if defined(_WIN32)
// Paths of MAX_PATH characters and more get the prefix that lifts the limit,
// after the clean-up that the prefix turns off; shorter ones stay as given.
TEST(Utf8, WidePaths) {
  const std::string name(300, 'x');
  const std::wstring wide(300, L'x');
  const struct {
    std::string path;
    std::wstring wide;
  } cases[] = {
      {"take.wav", L"take.wav"},
      {"out/\xef\xbd\x8b.wav", L"out/\uff4b.wav"},
      {"NUL", L"NUL"},
      {"C:\\" + name, L"\\\\?\\C:\\" + wide},
      {"C:/a/../" + name + "/./b.wav", L"\\\\?\\C:\\" + wide + L"\\b.wav"},
      {"\\\\server\\share\\" + name, L"\\\\?\\UNC\\server\\share\\" + wide},
      {"\\\\?\\C:\\" + name, L"\\\\?\\C:\\" + wide},
  };
  for (const auto& c : cases) EXPECT_EQ(fxhost::WidePath(c.path), c.wide) << c.path;
  // A long relative path is made absolute.
  const std::wstring relative = fxhost::WidePath(name + "\\b.wav");
  EXPECT_EQ(relative.compare(0, 4, L"\\\\?\\"), 0);
  EXPECT_EQ(relative.substr(relative.size() - wide.size() - 6), wide + L"\\b.wav");
}
#endif

TEST(Utf8, PluginTextsAreLatin1) {
  EXPECT_EQ(fxhost::Utf8FromLatin1("Diff"), "Diff");
  EXPECT_EQ(fxhost::Utf8FromLatin1("Gr\xf6\xdf" "e \x80\xff"),
            "Gr\xc3\xb6\xc3\x9f" "e \xc2\x80\xc3\xbf");
}

// Every string is printed as the UTF-8 it holds; what JSON must escape is
// escaped; bytes that are not UTF-8 are each printed as U+FFFD, and the
// text stays JSON that reads back.
// Names that Windows takes for the same fold to the same text; names it
// keeps apart do not.
TEST(CaseFolding, SameNameOnWindows) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Take.WAV", "take.wav", true},
      {"Caf\u00e9", "CAF\u00c9", true},                                    // é, É
      {"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3", "\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2", true},  // final sigma
      {"\u0414\u0443\u0431\u043b\u044c", "\u0434\u0423\u0411\u041b\u042c", true},  // Cyrillic
      {"\U00010400", "\U00010428", true},                                  // Deseret, beyond 16 bits
      {"\uff2b\uff25\uff25\uff30", "\uff4b\uff45\uff45\uff50", true},      // fullwidth upper and lower
      {"\uff4b\uff45\uff45\uff50", "keep", false},                       // fullwidth is not ASCII
      {"Stra\u00dfe", "STRASSE", false},                                    // one character to one
      {"\u00e4", "a\u0308", false},                                        // no normalisation
      {"ab\xff", "AB\xff", true},                                          // bytes that are not UTF-8 stay
  };
  for (const auto& c : cases)
    EXPECT_EQ(fxhost::FoldCase(c.a) == fxhost::FoldCase(c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(fxhost::FoldCase(0x1E9E), 0xDFu);  // capital sharp s
  EXPECT_EQ(fxhost::FoldCase(0x10FFFF), 0x10FFFFu);
}

TEST(JsonText, Strings) {
  const struct {
    std::string value;
    std::string printed;
  } cases[] = {
      {"/tmp/\xe3\x83\x86\xe3\x82\xa4\xe3\x82\xaf \xc3\xa4\xe2\x82\xac/Mischung \xc3\xa4.wav",
       "\"/tmp/\xe3\x83\x86\xe3\x82\xa4\xe3\x82\xaf \xc3\xa4\xe2\x82\xac/Mischung \xc3\xa4.wav\""},
      {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
      {"say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
      {"a\nb\x01", "\"a\\nb\\u0001\""},
      {"x\xff\xfe.wav", "\"x\xef\xbf\xbd\xef\xbf\xbd.wav\""},
      {"\xed\xa0\xbc", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a lone surrogate's form
  };
  for (const auto& c : cases) {
    const std::string text = fxhost::JsonText(Json{{"path", c.value}});
    EXPECT_EQ(text, "{\n  \"path\": " + c.printed + "\n}") << c.value;
    EXPECT_NO_THROW(Json::parse(text)) << text;
  }
  // Keys are strings too.
  EXPECT_EQ(fxhost::JsonText(Json{{"\xc3\xa4\xff", 1}}), "{\n  \"\xc3\xa4\xef\xbf\xbd\": 1\n}");
}

// Figures keep the decimals they are given, whatever the shortest form of
// the number would be.
TEST(JsonText, Figures) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Json value;
    const char* printed;
  } cases[] = {
      {fxhost::Fixed(2.0, 6), "2.000000"},
      {fxhost::Fixed(-60.0, 4), "-60.0000"},
      {fxhost::Fixed(0.000012, 6), "0.000012"},
      {fxhost::Fixed(137.25, 6), "137.250000"},
      {fxhost::Fixed(1.0 / 3.0, 3), "0.333"},
      {fxhost::Fixed(inf, 4), "null"},
      {fxhost::Fixed(std::nan(""), 4), "null"},
      {fxhost::Dbfs(1.0), "0.0000"},
      {fxhost::Dbfs(0.5), "-6.0206"},
      {fxhost::Dbfs(0.0), "null"},
      {fxhost::Dbfs(std::nan("")), "null"},
      {fxhost::Dbfs(inf), "\"+inf\""},
      {Json(int64_t{-9007199254740993}), "-9007199254740993"},
      {Json(true), "true"},
      {Json(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(fxhost::JsonText(c.value), c.printed);
  const Json read = Json::parse(fxhost::JsonText(Json{{"a", fxhost::Fixed(-60.0, 4)}}));
  EXPECT_EQ(read["a"].get<double>(), -60.0);
}

TEST(JsonText, Layout) {
  const Json document = {{"mode", "difference"},
                         {"inputs", {"a", "b"}},
                         {"empty", Json::array()},
                         {"none", Json::object()},
                         {"pairs", {{{"path", "x"}, {"n", {1, 2}}}, {{"path", "y"}}}}};
  // Every container one member a line, two spaces a level.
  EXPECT_EQ(fxhost::JsonText(document),
            "{\n"
            "  \"mode\": \"difference\",\n"
            "  \"inputs\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"pairs\": [\n"
            "    {\n"
            "      \"path\": \"x\",\n"
            "      \"n\": [\n"
            "        1,\n"
            "        2\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"y\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Below the first level on one line, but an array of objects one a line.
  EXPECT_EQ(fxhost::JsonText(document, 1),
            "{\n"
            "  \"mode\": \"difference\",\n"
            "  \"inputs\": [\"a\", \"b\"],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"pairs\": [\n"
            "    {\"path\": \"x\", \"n\": [1, 2]},\n"
            "    {\"path\": \"y\"}\n"
            "  ]\n"
            "}");
}

// A summary printed before sits in a larger document as it was printed,
// its lines indented to its level.
TEST(JsonText, Embedded) {
  const std::string summary = "{\r\n  \"seconds\": 2.000000,\n  \"path\": \"\xc3\xa4\"\n}\n";
  const Json document = {{"pairs", {{{"path", "a.wav"}, {"summary", fxhost::Embedded(summary)}}}}};
  EXPECT_EQ(fxhost::JsonText(document),
            "{\n"
            "  \"pairs\": [\n"
            "    {\n"
            "      \"path\": \"a.wav\",\n"
            "      \"summary\": {\n"
            "        \"seconds\": 2.000000,\n"
            "        \"path\": \"\xc3\xa4\"\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
}

}  // namespace
