// Unit tests of the HTML report without running a pair: a summary's figures
// in words (and the fields fxhost does not know yet), the links to files,
// the packed pictures, and the page of a folder run: its order, its reasons,
// its growth with the pairs and how it is written.
#include "process/html/html_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "process/html/summary_html.h"
#include "process/report/packed_picture.h"
#include "report_reading.h"

namespace fs = std::filesystem;
using namespace fxhost;
using fxhost_test::UnpackPicture;

namespace {

// The summary `fxhost process --json` prints for the example renders.
const char kSummary[] = R"json({
  "mode": "difference",
  "inputs": [
    {"path": "examples/render-a.wav", "sample_format": "16-bit PCM", "frames": 96000},
    {"path": "examples/render-b.wav", "sample_format": "16-bit PCM", "frames": 96000}
  ],
  "output": "diff.wav",
  "format": {"channels": 2, "sample_rate": 48000, "sample_format": "16-bit PCM", "as": null,
             "container": "WAV (Microsoft)", "frames": 96000, "seconds": 2.000000,
             "lengths": "equal"},
  "match": null,
  "output2": {"peak_dbfs": -59.9387, "rms_dbfs": -68.0607, "nan_samples": 0,
              "full_scale_samples": 0,
              "channels": [
                {"channel": 1, "peak_dbfs": null, "rms_dbfs": null, "identical": true,
                 "first_difference_frame": null, "largest_difference_dbfs": null},
                {"channel": 2, "peak_dbfs": -59.9387, "rms_dbfs": -65.0504, "identical": false,
                 "first_difference_frame": 36000, "largest_difference_dbfs": -59.9387}]},
  "verdict": {"identical": false,
              "first_difference": {"frame": 36000, "seconds": 0.750000, "channel": 2},
              "largest_difference_dbfs": -59.9387, "fail_above_dbfs": null, "passed": true},
  "plugin_mismatches": 0,
  "exit_status": 0
})json";

// Takes an edited summary back to text, since SummaryFiguresHtml reads JSON text and not a parsed
// object. ordered_json keeps keys in the order they were added, so a field a test adds comes after
// those of kSummary; plain json would sort them by name.
std::string Figures(const nlohmann::ordered_json& summary) {
  return SummaryFiguresHtml(summary.dump());
}

// Each known field in words, with its value, in its group.
TEST(SummaryHtml, KnownFieldsInWords) {
  const std::string html = SummaryFiguresHtml(kSummary);
  // The snippets keep the tags between a label and its value, so a right figure under a wrong
  // label still fails. They also fix the rounding: -59.9387 must show as -59.94 dBFS and 0.750000
  // as 0.750 s.
  const std::vector<std::string> want = {
      "<h4>Null test</h4>",
      "<dt>bit-identical</dt><dd>no</dd>",
      "<dt>largest difference</dt><dd>-59.94 dBFS</dd>",
      "<dt>first difference</dt><dd>frame 36000, time 0.750 s, channel 2</dd>",
      "<dt>threshold (--fail-above)</dt><dd>none given</dd>",
      "<h4>Output 2</h4>",
      "<dt>RMS (not sine-corrected)</dt><dd>-68.06 dBFS</dd>",
      // per channel: silence is -inf, a channel without a difference has none
      "<tr><td>1</td><td>-inf dBFS</td><td>-inf dBFS</td><td>yes</td><td>-</td><td>-inf dBFS</td></tr>",
      "<tr><td>2</td><td>-59.94 dBFS</td><td>-65.05 dBFS</td><td>no</td><td>36000</td><td>-59.94 dBFS</td></tr>",
      "<h4>Matching (--match)</h4>\n<p>not matched (no --match)</p>",
      "<dt>sample rate</dt><dd>48000 Hz</dd>",
      "<dt>read as (--as)</dt><dd>as in the files</dd>",
      "<dt>length</dt><dd>2.000 s</dd>",
      "<tr><th>IN1</th><td>examples/render-b.wav</td><td>16-bit PCM</td><td>96000</td></tr>",
      "<dt>exit status of the pair&apos;s run</dt><dd>0</dd>",
  };
  // EXPECT and not ASSERT, so one wrong figure does not hide the others; a failure prints the
  // snippet and then the whole HTML to compare.
  for (const auto& snippet : want) EXPECT_NE(html.find(snippet), std::string::npos) << snippet << "\n" << html;
  // The heading stands for the generic group, which must be absent when no field is left over. A
  // field added to kSummary that the report has no words for makes this fail.
  EXPECT_EQ(html.find("More figures"), std::string::npos) << "every field is known";
  // The groups in their order: the verdict first.
  EXPECT_LT(html.find("Null test"), html.find("Output 2"));
  EXPECT_LT(html.find("Output 2"), html.find("Format"));
}

// Fields fxhost does not know (such as later versions add) show under the
// figures, named after their keys, with units read from them; new columns
// join their tables.
TEST(SummaryHtml, UnknownFieldsShowGenerically) {
  auto summary = nlohmann::ordered_json::parse(kSummary);
  // The key's ending gives the unit: bands_hz loses its suffix and Hz goes to the numbers in the
  // array. integrated_lufs gets no unit here; its underscore becomes a space and -23.5 is shown as
  // it stands.
  summary["tonality"] = {{"bands_hz", {100, 1000, 10000}}, {"integrated_lufs", -23.5}};
  summary["verdict"]["largest_position"] = {{"frame", 40000}, {"channel", 2}};
  // nlohmann reads a braced list as an object when its elements are pairs led by a string, and as
  // an array otherwise. The outer braces thus make an array holding one object, which is expected
  // as a table with one row.
  summary["verdict"]["stretches"] = {{{"first_frame", 36000}, {"frames", 60000}, {"peak_dbfs", -60.1}}};
  summary["format"]["dither"] = "none";
  // Index 1 is channel 2, so channel 1 lacks this field. The new column has to come last in the
  // table, after the known ones.
  summary["output2"]["channels"][1]["stretches_above"] = 3;
  const std::string html = Figures(summary);
  // The shape of an unknown value decides how it shows: an object as an inner list, an array of
  // objects as a table with its heads taken from the keys, an array of numbers as one line with
  // commas. Fields inside a known group carry that group's title before their own name.
  const std::vector<std::string> want = {
      "<h4>More figures</h4>",
      "<dt>Null test: largest position</dt><dd><dl class=\"inner\"><dt>frame</dt><dd>40000</dd>"
      "<dt>channel</dt><dd>2</dd></dl></dd>",
      "<dt>Null test: stretches</dt><dd><table class=\"figs\"><thead><tr><th>first frame</th>"
      "<th>frames</th><th>peak</th></tr></thead><tbody>\n<tr><td>36000</td><td>60000</td>"
      "<td>-60.10 dBFS</td></tr>",
      "<dt>Format: dither</dt><dd>none</dd>",
      "<dt>tonality</dt><dd><dl class=\"inner\"><dt>bands</dt><dd>100 Hz, 1000 Hz, 10000 Hz</dd>"
      "<dt>integrated lufs</dt><dd>-23.5</dd></dl></dd>",
      "<th>stretches above</th>",
      "<td>-59.94 dBFS</td><td>3</td></tr>",
  };
  for (const auto& snippet : want) EXPECT_NE(html.find(snippet), std::string::npos) << snippet << "\n" << html;
  // The known figures are still in their places.
  EXPECT_NE(html.find("<dt>largest difference</dt><dd>-59.94 dBFS</dd>"), std::string::npos);
  // find gives npos, the largest size_t, for a missing text, so this comparison alone would pass
  // without the right-hand heading. The snippets above have already required "More figures".
  EXPECT_LT(html.find("<h4>Files and run</h4>"), html.find("<h4>More figures</h4>"));
}

TEST(SummaryHtml, MatchedPair) {
  auto summary = nlohmann::ordered_json::parse(kSummary);
  summary["match"] = nlohmann::ordered_json::parse(R"({
    "offset_frames": 137.25, "offset_ms": 2.859375, "gain_db": 0.5, "drift_ppm": null,
    "residual_rms_dbfs": -99.6762, "null_depth_db": "+inf", "resampled": true,
    "processed_as": "32-bit float", "max_offset_ms": 500.0,
    "compared": {"first_frame": 23, "frames": 287679}, "window_frames": 65536,
    "points_used": 1, "spread_frames": 0.000001,
    "points": [{"frame": 36000, "offset_frames": 137.25, "correlation": 0.98834, "state": "used"}],
    "channels": [{"channel": 1, "gain_db": -0.25, "residual_rms_dbfs": null, "null_depth_db": 78.0}]
  })");
  const std::string html = Figures(summary);
  const std::vector<std::string> want = {
      "<dt>offset of IN1 (positive: later)</dt><dd>+137.2500 frames</dd>",
      "<dt>offset of IN1 in time</dt><dd>+2.8594 ms</dd>",
      "<dt>gain applied to IN1</dt><dd>+0.500 dB</dd>",
      "<dt>clock drift of IN1</dt><dd>not measured (no --drift)</dd>",
      "<dt>null depth</dt><dd>+inf dB</dd>",
      "<dt>compared</dt><dd>from frame 23, frames 287679</dd>",
      "<dt>analysis window</dt><dd>65536 frames</dd>",
      "<tr><td>36000</td><td>+137.2500 frames</td><td>0.9883</td><td>used</td></tr>",
      "<tr><td>1</td><td>-0.250 dB</td><td>-inf dBFS</td><td>78.00 dB</td></tr>",
  };
  for (const auto& snippet : want) EXPECT_NE(html.find(snippet), std::string::npos) << snippet << "\n" << html;
  // The snippets leave out some fields of the match object, such as spread_frames and points_used.
  // Those must not land in the generic group either.
  EXPECT_EQ(html.find("More figures"), std::string::npos);
}

// --spectrum's object: per channel its weighted levels and a table of the
// bands, with the units in the heads; the loudness of each signal in one
// line of words, where a signal below the gate says so.
TEST(SummaryHtml, SpectrumBandsPerChannelAndLoudness) {
  auto summary = nlohmann::ordered_json::parse(kSummary);
  // in0 and depth are JSON values and not doubles, so that a band can carry null for a silent
  // input or the string "+inf" for its depth.
  auto band = [](double hz, nlohmann::ordered_json in0, double gain, nlohmann::ordered_json depth) {
    return nlohmann::ordered_json{{"hz", hz},         {"in0_dbfs", in0},          {"in1_dbfs", -20.5},
                                  {"residual_dbfs", -40.25}, {"gain_db", gain},   {"phase_deg", -3.25},
                                  {"coherence", 0.99812},    {"null_depth_db", depth}};
  };
  // The A-weighted level depends on the channel, -61.5 for channel 1 and -62.5 for channel 2, so a
  // block that showed the other channel's level would be noticed.
  auto channel = [&band](int c) {
    return nlohmann::ordered_json{{"channel", c},
                                  {"a_weighted_rms_dbfs", -60.5 - c},
                                  {"band_rms_dbfs", -61.25},
                                  {"bands", {band(31.5, nullptr, 0.5, "+inf"), band(1000, -21, -0.125, 19.25)}}};
  };
  summary["spectrum"] = {
      {"fft_length", 16384}, {"window", "hann"}, {"overlap", 0.5}, {"segments", 10},
      {"a_weighted_rms_dbfs", -68.0708}, {"band_rms_dbfs", -68.061}, {"band_hz", {20.0, 20000.0}},
      {"channels", {channel(1), channel(2)}},
      {"loudness",
       {{"in0", {{"integrated_lufs", -14.06}, {"range_lu", 2.34}, {"true_peak_dbtp", -8.5}}},
        {"in1", {{"integrated_lufs", -14.1}, {"range_lu", 2.3}, {"true_peak_dbtp", -8.46}}},
        {"residual", {{"integrated_lufs", nullptr}, {"range_lu", nullptr}, {"true_peak_dbtp", -81.2}}},
        {"residual_relative_lu", nullptr}}},
      {"new_figure_db", 1.5}};
  const std::string html = Figures(summary);
  // -0.125 and -3.25 are exact in binary and lie halfway between two shown values, so they round
  // to the even digit: -0.12 and -3.2. Band cells carry bare numbers because the heads name the
  // units, while the levels above the table keep theirs.
  const std::vector<std::string> want = {
      "<div class=\"group wide\"><h4>Spectrum and loudness (--spectrum)</h4>",
      "<dt>FFT length</dt><dd>16384</dd>",
      "<dt>A-weighted RMS of output 2</dt><dd>-68.07 dBFS</dd>",
      "<dt>IN0</dt><dd>integrated -14.1 LUFS, range 2.3 LU, true peak -8.5 dBTP</dd>",
      "<dt>output 2</dt><dd>integrated below -70 LUFS (the gate), range none, true peak -81.2 dBTP</dd>",
      "<dt>output 2 against IN0</dt><dd>not measured</dd>",
      "<div class=\"each\"><dl class=\"inner\"><dt>channel</dt><dd>2</dd>"
      "<dt>A-weighted RMS of output 2</dt><dd>-62.50 dBFS</dd>",
      "<th>band, Hz</th><th>IN0, dBFS</th><th>IN1, dBFS</th><th>output 2, dBFS</th>"
      "<th>gain of IN1, dB</th><th>phase of IN1, \u00b0</th><th>coherence</th><th>null depth, dB</th>",
      // IN0 silent in a band: no level, and an infinite null depth.
      "<tr><td>31.5</td><td>-inf</td><td>-20.50</td><td>-40.25</td><td>+0.50</td><td>-3.2</td>"
      "<td>0.998</td><td>+inf</td></tr>",
      "<tr><td>1000</td><td>-21.00</td><td>-20.50</td><td>-40.25</td><td>-0.12</td><td>-3.2</td>"
      "<td>0.998</td><td>19.25</td></tr>",
      // A field of the object not known yet, under its group's name.
      "<dt>Spectrum and loudness (--spectrum): new figure</dt><dd>1.50 dB</dd>",
  };
  for (const auto& snippet : want) EXPECT_NE(html.find(snippet), std::string::npos) << snippet << "\n" << html;
  // Counts the blocks by searching again from one past the last hit, which ends when find returns
  // npos.
  size_t channels = 0;
  for (size_t at = html.find("<div class=\"each\">"); at != std::string::npos;
       at = html.find("<div class=\"each\">", at + 1))
    ++channels;
  EXPECT_EQ(channels, 2u);
  // The spectrum was added as the last key of the summary but must show between matching and
  // format, so the order of the groups does not follow the order of the keys.
  EXPECT_LT(html.find("<h4>Matching (--match)</h4>"), html.find("<h4>Spectrum and loudness"));
  EXPECT_LT(html.find("<h4>Spectrum and loudness"), html.find("<h4>Format</h4>"));
  EXPECT_EQ(html.find("<dt>spectrum</dt>"), std::string::npos) << "not shown generically";
}

TEST(SummaryHtml, TextIsEscapedAndNonObjectsGiveNothing) {
  auto summary = nlohmann::ordered_json::parse(kSummary);
  // This value reaches the page through a known field, the table of the files. The next line takes
  // the generic way, where the key comes from the input as well and needs the same escaping.
  summary["inputs"][0]["path"] = "<b>&\"x\".wav";
  summary["new <key>"] = "<i>";
  const std::string html = Figures(summary);
  EXPECT_NE(html.find("&lt;b&gt;&amp;&quot;x&quot;.wav"), std::string::npos) << html;
  EXPECT_NE(html.find("<dt>new &lt;key&gt;</dt><dd>&lt;i&gt;</dd>"), std::string::npos) << html;
  // The closing bracket is part of the search, so a longer tag that merely begins with the same
  // letter would not count.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  // Text that does not parse and JSON that is not an object get the same answer, an empty string
  // and no exception. "null" and "[1, 2]" are valid JSON and are turned down for their type.
  for (const char* text : {"", "[1, 2]", "not json", "null"}) EXPECT_EQ(SummaryFiguresHtml(text), "") << text;
}

// The first argument is the folder that holds the page, not the page itself: from "out", the file
// "out/a b.wav" is just "a%20b.wav". Dots are resolved before the comparison, so "out/r/../x.wav"
// is out/x.wav, one step up from out/r. Slashes stay, but # and ? must be encoded, or a browser
// would take the rest of the name for a fragment or a query. Characters outside ASCII are encoded
// byte by byte.
TEST(ReportLinks, RelativeAndPercentEncoded) {
  struct Case {
    const char* page;
    const char* file;
    const char* href;
  };
  const std::vector<Case> cases = {
      {"out", "out/a b.wav", "a%20b.wav"},
      {"out", "in/x.wav", "../in/x.wav"},
      {".", "sub dir/take #1?.wav", "sub%20dir/take%20%231%3F.wav"},
      {"out/r", "out/r/../x.wav", "../x.wav"},
#if defined(_WIN32)
      {"C:\\pages", "c:/pages/x\\y.wav", "x/y.wav"},
      {"C:/pages", "Z:\\d\\x.wav", "file:///Z:/d/x.wav"},  // another drive
#else
      {"a", "a:b.wav", "../a%3Ab.wav"},  // no scheme out of a colon (a drive on Windows)
#endif
      {"pages", "d/\xC3\xA9&%.wav", "../d/%C3%A9%26%25.wav"},
      {"x/y", "x/y/z", "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(RelativeHref(c.page, c.file), c.href) << c.page << " " << c.file;
}

TEST(PackedPictures, RoundTripFromTheRootElement) {
  // The XML declaration in front must be dropped, since the picture ends up inside an HTML page;
  // what is unpacked has to begin at the <svg tag. The height has a fraction to show that sizes
  // are not cut to integers.
  std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" "
                    "height=\"672.5\">";
  // Many lines that are nearly the same give the packer something to shorten. The limit of a
  // quarter below applies to the Base64 text, which is itself a third longer than the packed
  // bytes.
  for (int i = 0; i < 2000; ++i) svg += "<line x1=\"" + std::to_string(i) + "\"/>";
  svg += "</svg>\n";
  const PackedPicture picture = PackPicture(svg);
  EXPECT_EQ(UnpackPicture(picture.base64), svg.substr(svg.find("<svg")));
  EXPECT_EQ(picture.width, 1000);
  EXPECT_EQ(picture.height, 672.5);
  EXPECT_LT(picture.base64.size(), svg.size() / 4) << "a repetitive picture packs small";
  // Without an <svg root there is nothing to pack, and the result is empty, the same value Write
  // returns for a pair that has no picture.
  EXPECT_TRUE(PackPicture("<html></html>").empty());
  // A missing size is no reason to reject a picture: it is packed as usual and its width stays 0.
  const PackedPicture sizeless = PackPicture("<svg></svg>");
  EXPECT_EQ(UnpackPicture(sizeless.base64), "<svg></svg>");
  EXPECT_EQ(sizeless.width, 0);
  // Base64's three endings.
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  // The length is given because a C string would end at the zero byte. 0xFF checks that a byte
  // above 127 is not taken as negative: FF 00 10 splits into the six-bit values 63, 48, 0 and 16,
  // which are "/", "w", "A" and "Q".
  EXPECT_EQ(Base64(std::string("\xFF\x00\x10", 3)), "/wAQ");
}

// ---------------------------------------------------------------- the page
class ReportPage : public ::testing::Test {
 public:
  void SetUp() override {
    // The test's name keeps the tests of this fixture out of each other's folder. It is cleared
    // first as well, because a run that was cut off leaves its files behind and
    // WrittenWholeOrNotAtAll counts what the folder holds.
    dir_ = fs::path(::testing::TempDir()) /
           ("fxhost-report-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Makes a pair whose fields agree with its verdict. The summary is kSummary whatever `largest`
  // says, so a level in the table that follows `largest` must have come from the pair and not from
  // the JSON.
  static FolderPair Pair(const std::string& rel, PairVerdict verdict, double largest = 0,
                         const std::string& reason = "") {
    FolderPair pair;
    pair.rel = rel;
    pair.verdict = verdict;
    pair.largestDb = largest;
    pair.reason = reason;
    // Failed and passed pairs both have a difference, so both get a place for it: frame 4800 at
    // 48000 Hz is 0.1 s. An identical pair has none.
    if (verdict == PairVerdict::kFailed || verdict == PairVerdict::kPassed) {
      pair.frame = 4800;
      pair.seconds = 0.1;
      pair.channel = 1;
    }
    // A missing or failed-to-run pair has no summary, and the tests rely on that for the absent
    // picture and figures. kNotRun is not excluded here and does get one.
    if (verdict != PairVerdict::kMissing && verdict != PairVerdict::kError) {
      pair.status = 0;
      pair.summaryJson = kSummary;
    }
    pair.files = {{"IN0", "a/" + rel}, {"IN1", "b/" + rel}, {"output 2", "out/" + rel}};
    return pair;
  }

  // Writes the page and returns what is on disk, so the tests see the finished file. The checks
  // are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string Write(const FolderRun& run, const std::string& name = "report.html") {
    ReportRun about;
    about.folders = true;
    about.plugin = "Diff.so";
    about.args = {"process", "Diff.so", "a", "b", "-o", "out"};
    const PackedPicture picture = PackPicture("<svg width=\"10\" height=\"5\"></svg>");
    std::string error;
    const fs::path path = dir_ / name;
    // The index passed to the picture function counts in run.pairs, not in the order of the page.
    // An empty picture means that the pair gets no plot.
    EXPECT_TRUE(WriteHtmlReport(path.string(), run, about,
                                [&](size_t i) { return run.pairs[i].summaryJson.empty() ? PackedPicture() : picture; },
                                &error))
        << error;
    // Binary mode keeps line ends as they were written, so the size of the string is the size of
    // the file, which the growth test depends on.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// In the order of `ids`, the value of `attribute` of each element whose id
// starts with `prefix`.
std::vector<std::string> InOrder(const std::string& html, const std::string& prefix, const std::string& attribute) {
  std::vector<std::string> found;
  // The search includes id=" so that links such as href="#pair-2" are not taken for the elements
  // they point to.
  for (size_t at = html.find("id=\"" + prefix); at != std::string::npos; at = html.find("id=\"" + prefix, at + 1)) {
    const size_t end = html.find('>', at);
    const size_t value = html.find(attribute + "=\"", at);
    // The value must come before the tag's closing bracket, otherwise it belongs to a later
    // element. The search starts at the id, so an attribute written before the id is not found.
    if (value == std::string::npos || value > end) continue;
    // The 2 skips the equals sign and the opening quote.
    const size_t start = value + attribute.size() + 2;
    found.push_back(html.substr(start, html.find('"', start) - start));
  }
  return found;
}

TEST_F(ReportPage, WorstFirstWithReasonsCountsAndPictures) {
  FolderRun run;
  run.dirs[0] = "a";
  run.dirs[1] = "b";
  run.outDir = "out";
  run.jobs = 2;
  // In path order, as a folder run keeps them.
  run.pairs = {Pair("a.wav", PairVerdict::kIdentical),
               Pair("b.wav", PairVerdict::kFailed, -20),
               Pair("c.wav", PairVerdict::kError, 0, "crashed: signal 8, SIGFPE"),
               Pair("d.wav", PairVerdict::kFailed, std::numeric_limits<double>::infinity()),
               Pair("e.wav", PairVerdict::kMissing, 0, "only in a"),
               Pair("f.wav", PairVerdict::kPassed, -70)};
  const std::string html = Write(run);
  // Rows and sections worst first: error, missing, failures by the largest
  // difference, passes, identical pairs.
  const std::vector<std::string> order = {"error", "missing", "failed", "failed", "passed", "identical"};
  // The ids keep the place in run.pairs while the rows are sorted, so the expected rows are 2, 4,
  // 3, 1, 5, 0. Links from the table to the sections thus hold whatever the order.
  EXPECT_EQ(InOrder(html, "row-", "data-verdict"), order);
  EXPECT_EQ(InOrder(html, "pair-", "data-verdict"), order);
  // The sort key stands apart from the shown text: "Infinity" is a spelling JavaScript turns into
  // a number, which "+inf dBFS" is not.
  EXPECT_NE(html.find("<tr id=\"row-3\" class=\"v-failed\" data-verdict=\"failed\"><td data-key=\"2\">FAILED"
                      "</td><td data-key=\"Infinity\">+inf dBFS</td>"),
            std::string::npos);
  EXPECT_LT(html.find("id=\"row-3\""), html.find("id=\"row-1\"")) << "+inf before -20 dBFS";
  // The reasons, in the list of problems and in the table.
  EXPECT_NE(html.find("<a href=\"#pair-2\">c.wav</a>: error, crashed: signal 8, SIGFPE</li>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"#pair-4\">e.wav</a>: missing, only in a</li>"), std::string::npos);
  EXPECT_NE(html.find("<td>crashed: signal 8, SIGFPE</td></tr>"), std::string::npos);
  // The counts, and the run's verdict.
  EXPECT_NE(html.find("data-verdict=\"failed\" data-count=\"2\""), std::string::npos);
  EXPECT_NE(html.find("data-verdict=\"identical\" data-count=\"1\""), std::string::npos);
  // An error decides the run's verdict even though two pairs failed. The missing file counts among
  // the 6 but not among the pairs that could not be processed.
  EXPECT_NE(html.find("<strong>errors</strong>: 1 pair could not be processed; 1 error, 1 missing, "
                      "2 FAILED, 1 passed, 1 identical of 6 files"),
            std::string::npos);
  // A picture for each pair with a summary, none for the others; the
  // figures of each summary.
  size_t pictures = 0;
  for (size_t at = html.find("data-picture="); at != std::string::npos; at = html.find("data-picture=", at + 1))
    ++pictures;
  // Six pairs less the error and the missing one.
  EXPECT_EQ(pictures, 4u);
  // The ratio comes from the width and height of the packed picture, 10 by 5 in Write.
  EXPECT_NE(html.find("<figure class=\"plot\" id=\"plot-0\" style=\"aspect-ratio: 10 / 5\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"plot-2\""), std::string::npos);
  size_t figures = 0;
  for (size_t at = html.find("<div class=\"figures\">"); at != std::string::npos;
       at = html.find("<div class=\"figures\">", at + 1))
    ++figures;
  EXPECT_EQ(figures, 4u);
  // Self-contained: nothing loaded from elsewhere.
  for (const char* outside : {"<script src", "<link", "<img", "http://", "https://", "@import", "url("})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

// Each pair adds the same to the file: it grows linearly.
TEST_F(ReportPage, SizeGrowsLinearlyWithThePairs) {
  // Names have a fixed number of digits and levels run from -60 to -66, so pairs of one verdict
  // take nearly the same room. The file's name holds the count, which keeps the three pages apart.
  auto size = [this](int pairs) {
    FolderRun run;
    for (int i = 0; i < pairs; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "take-%05d.wav", i);
      run.pairs.push_back(Pair(name, i % 3 == 0 ? PairVerdict::kIdentical : PairVerdict::kFailed, -60 - i % 7));
    }
    return static_cast<double>(Write(run, "r" + std::to_string(pairs) + ".html").size());
  };
  const double s100 = size(100), s200 = size(200), s400 = size(400);
  // The slope from 200 to 400 pairs has to match the one from 100 to 200 within 1 percent. The
  // fixed part of the page cancels out in the differences. A quadratic term c would show clearly:
  // 600c per pair here against 300c there. The tolerance leaves room for indices that gain a
  // digit.
  const double perPair = (s400 - s200) / 200;
  EXPECT_NEAR((s200 - s100) / 100, perPair, perPair * 0.01);
  // With the shares of 100 pairs taken away, something must remain for the part of the page that
  // does not depend on them.
  EXPECT_GT(s100, 100 * perPair) << "a pair costs what its own part of the page holds";
}

TEST_F(ReportPage, WrittenWholeOrNotAtAll) {
  FolderRun run;
  run.pairs = {Pair("a.wav", PairVerdict::kIdentical)};
  // The stream is a temporary, closed at the end of this statement, so the old text is on disk
  // before Write replaces it.
  std::ofstream(dir_ / "report.html") << "the report before";
  const std::string html = Write(run);
  // rfind with position 0 tests the start of the string: the new page must have replaced the old
  // text and not followed it.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("</html>\n"), std::string::npos);
  std::vector<std::string> names;
  // The folder was empty after SetUp, so any other name in it was left by the writing.
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"report.html"}) << "no temporary file left";

  ReportRun about;
  std::string error;
  // A folder that does not exist is an error with a message. It is not created, which the last
  // check confirms.
  EXPECT_FALSE(WriteHtmlReport((dir_ / "no-folder" / "r.html").string(), run, about, nullptr, &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(fs::exists(dir_ / "no-folder"));
}

// With --spectrum the table has a column of the residual's loudness, its
// sort key the LUFS (below the gate: -Infinity); without, it has none.
TEST_F(ReportPage, ResidualLoudnessColumnWithSpectrum) {
  FolderRun run;
  run.pairs = {Pair("a.wav", PairVerdict::kFailed, -20), Pair("b.wav", PairVerdict::kPassed, -70),
               Pair("c.wav", PairVerdict::kMissing, 0, "only in a")};
  // The pairs are not marked as analysed yet. Both calls of Write describe the run in the same
  // way, so the column has to depend on the marks set below.
  const std::string plain = Write(run, "plain.html");
  EXPECT_EQ(plain.find("residual loudness"), std::string::npos);
  EXPECT_NE(plain.find("<td class=\"path\"><a href=\"#pair-0\">a.wav</a></td>"), std::string::npos);
  run.pairs[0].analysed = true;
  run.pairs[0].residualLufs = -33.25;
  run.pairs[0].relativeLu = -19.5;
  run.pairs[1].analysed = true;
  // Minus infinity stands for a residual below the gate. It shows as words and without a relative
  // value, but still counts as measured.
  run.pairs[1].residualLufs = -std::numeric_limits<double>::infinity();
  const std::string html = Write(run, "spectrum.html");
  EXPECT_NE(html.find("<th data-type=\"number\">first difference</th><th data-type=\"number\" "
                      "data-first=\"descending\">residual loudness</th><th data-type=\"text\" "
                      "class=\"path\">pair</th>"),
            std::string::npos)
      << html;
  // A snippet runs on into the next cell to tie the loudness to its pair. The key keeps four
  // decimals where the text rounds to one. A pair without analysis has an empty key and a dash,
  // which keeps it distinct from -Infinity.
  const std::vector<std::string> cells = {
      "<td data-key=\"-33.2500\">-33.2 LUFS (-19.5 LU)</td><td class=\"path\"><a href=\"#pair-0\">",
      "<td data-key=\"-Infinity\">below -70 LUFS</td><td class=\"path\"><a href=\"#pair-1\">",
      "<td data-key=\"\">-</td><td class=\"path\"><a href=\"#pair-2\">"};
  for (const auto& cell : cells) EXPECT_NE(html.find(cell), std::string::npos) << cell;
}

// The counts still cover the whole run, 3 files, while the table holds what was done.
TEST_F(ReportPage, InterruptedRun) {
  FolderRun run;
  run.interrupted = true;
  run.pairs = {Pair("a.wav", PairVerdict::kIdentical), Pair("b.wav", PairVerdict::kNotRun),
               Pair("c.wav", PairVerdict::kNotRun)};
  const std::string html = Write(run);
  EXPECT_NE(html.find("<strong>interrupted</strong>: 1 pair done of 3; 1 identical, 2 not run of 3 files"),
            std::string::npos);
  // Pair gives the kNotRun pairs a summary too, so it is their verdict that must keep them out of
  // the table, not a lack of figures.
  EXPECT_EQ(InOrder(html, "row-", "data-verdict"), std::vector<std::string>{"identical"})
      << "pairs not run have no row";
}

}  // namespace
