// End-to-end tests of the null test's verdict as users set it: clipping on
// reading, the outputs' container and sample format, tolerances, where the
// inputs differ, ranges, polarity and known corrections, errors for scripts
// and the exit status of a pair that differs. Real fxhost and plug-in, on
// files written here; every figure expected is worked out here from the
// signals written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fxhost_test_files.h"
#include "test_signals.h"

namespace fs = std::filesystem;
using namespace fxhost_test;
using fxhost_signals::Piece;
using fxhost_signals::WriteSamples;

namespace {

class VerdictTest : public ::testing::Test {
 public:
  void SetUp() override {
    MakeTestFolder("verdict", &dir_, &scratch_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"process", DIFF_PLUGIN});
    return Fxhost(args, scratch_);
  }
  nlohmann::json Json(const Result& r) {
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out << r.err;
    return j;
  }

  fs::path dir_;
  fs::path scratch_;
};

double Db(double level) { return 20 * std::log10(level); }

// Two float renders with overs (peaks at +5 dBFS) that differ by 0.42 dB at
// one peak: read as 24-bit PCM both peaks clip to the same value. That is
// never "bit-identical": the samples clipped are counted, the difference
// before clipping is the largest difference, and --fail-above judges it.
TEST_F(VerdictTest, ClippingOnReadingNeverHidesADifference) {
  const int frames = 4800;
  std::vector<float> a(frames), b;
  for (int i = 0; i < frames; ++i)
    a[i] = static_cast<float>(std::pow(10, 5 / 20.0) * std::sin(2 * M_PI * 100 * i / 48000.0));
  b = a;
  const int peak = 120;  // a quarter period of 100 Hz: the first peak
  b[peak] = static_cast<float>(a[peak] * std::pow(10, 0.42 / 20));
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, b);
  // The samples beyond 24-bit PCM's limits, as --help defines the reading.
  auto clippedIn = [](const std::vector<float>& x) {
    int64_t n = 0;
    for (float v : x) n += v * 8388608.0 > 8388607.0 || v * 8388608.0 < -8388608.0;
    return n;
  };
  const double hidden = std::fabs(double(b[peak]) - double(a[peak]));

  Result r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--as", "s24"});
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_EQ(r.out.find("bit-identical"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("null test: 1 samples differ only beyond full scale: reading them as "
                       "24-bit PCM clipped them equal"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("samples clipped on reading (beyond its limits): " +
                       std::to_string(clippedIn(a)) + " of " + P("a.wav") + ", " +
                       std::to_string(clippedIn(b)) + " of " + P("b.wav")),
            std::string::npos)
      << r.out;

  r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--as", "s24", "--json"});
  const nlohmann::json j = Json(r);
  EXPECT_EQ(j["inputs"][0]["clipped_samples"], clippedIn(a));
  EXPECT_EQ(j["inputs"][1]["clipped_samples"], clippedIn(b));
  EXPECT_EQ(j["verdict"]["identical"], false);
  EXPECT_EQ(j["verdict"]["clipped_equal"], 1);
  EXPECT_NEAR(j["verdict"]["largest_difference_dbfs"].get<double>(), Db(hidden), 1e-4);
  EXPECT_EQ(j["verdict"]["largest_difference"]["frame"], peak);
  EXPECT_EQ(j["verdict"]["first_difference"]["frame"], peak);
  EXPECT_EQ(j["output2"]["peak_dbfs"], nullptr);  // output 2 itself is silent

  // --fail-above judges the difference before clipping.
  for (const auto& [threshold, status] :
       {std::pair<double, int>{Db(hidden) - 0.01, 8}, std::pair<double, int>{Db(hidden) + 0.01, 0}}) {
    r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--as", "s24", "--fail-above",
             std::to_string(threshold)});
    EXPECT_EQ(r.status, status) << threshold << "\n" << r.out;
  }
  // Without --as the same pair differs in output 2 too.
  r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--json"});
  EXPECT_NEAR(Json(r)["output2"]["peak_dbfs"].get<double>(), Db(hidden), 1e-4);
}

// The outputs' container follows OUT's extension where it names one
// libsndfile writes, else IN0's; --format sets their sample format, each
// sample rounded and clipped; what libsndfile cannot write is refused before
// anything is written, naming the way out.
TEST_F(VerdictTest, OutputContainerAndFormat) {
  const Piece piece(2, 48000);
  const int64_t frames = 48000;
  WriteSamples(P("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, piece.Take(frames));
  WriteSamples(P("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000,
               fxhost_signals::Later(piece, frames, {25, -0.5, 0, 1e-4}));
  WriteSamples(P("a.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 48000, piece.Take(frames));
  struct Case {
    std::vector<std::string> args;
    int status;
    int format;           // of OUT; 0: none written
    const char* message;  // on stderr, or ""
  };
  const Case cases[] = {
      {{P("a.flac"), P("b.flac"), "-o", P("d.wav"), "--match"}, 8,
       SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
      {{P("a.flac"), P("b.flac"), "-o", P("d.flac"), "--match"}, 6, 0,
       "libsndfile cannot write FLAC (Free Lossless Audio Codec) with 32-bit float; --format TYPE "
       "writes the outputs in a sample format it holds (s16, s24), or an OUT ending in .wav"},
      {{P("a.flac"), P("b.flac"), "-o", P("d.flac"), "--match", "--format", "s24"}, 8,
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
      {{P("a.flac"), P("b.flac"), "-o", P("d.flac"), "--format", "f32"}, 6, 0,
       "libsndfile cannot write FLAC (Free Lossless Audio Codec) with 32-bit float; it holds "
       "s16, s24"},
      {{P("a.w64"), P("a.w64"), "-o", P("d.FLAC")}, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
      {{P("a.flac"), P("a.flac"), "-o", P("d.Aif")}, 0, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
      {{P("a.w64"), P("a.w64"), "-o", P("d.out")}, 0, SF_FORMAT_W64 | SF_FORMAT_PCM_16, ""},
      {{P("a.w64"), P("a.w64"), "-o", P("d.caf"), "--format", "f64"}, 0,
       SF_FORMAT_CAF | SF_FORMAT_DOUBLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3] + (c.args.size() > 4 ? " " + c.args[4] : ""));
    for (const char* name : {"d.wav", "d.flac", "d.FLAC", "d.Aif", "d.out", "d.caf"}) fs::remove(P(name));
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.format == 0) {
      EXPECT_FALSE(fs::exists(c.args[3]));
      continue;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(c.args[3].c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
  }
  // The 24-bit output is the float one rounded to 24 bits, sample for
  // sample: the same matched run, written both ways.
  ASSERT_EQ(Run({P("a.flac"), P("b.flac"), "-o", P("d.wav"), "--match"}).status, 8);
  ASSERT_EQ(Run({P("a.flac"), P("b.flac"), "-o", P("d.flac"), "--match", "--format", "s24"}).status, 8);
  SF_INFO fi, ii;
  const std::vector<float> f = ReadAudio<float>(P("d.wav"), &fi);
  const std::vector<int32_t> i = ReadAudio<int32_t>(P("d.flac"), &ii);
  ASSERT_EQ(f.size(), i.size());
  for (size_t k = 0; k < f.size(); ++k) {
    const double scaled = std::clamp(double(f[k]) * 8388608.0, -8388608.0, 8388607.0);
    ASSERT_EQ(i[k], static_cast<int32_t>(std::nearbyint(scaled)) * 256) << "sample " << k;
  }
  // Into WAV, whose samples fxhost writes as bytes itself, each format is
  // the float output rounded and clipped the same way, as libsndfile reads
  // it back (integers left-justified in 32 bits).
  for (const auto& [format, bits] : {std::pair<const char*, int>{"u8", 8}, {"s16", 16}, {"s24", 24},
                                     {"s32", 32}, {"f64", 0}}) {
    SCOPED_TRACE(format);
    const std::string out = P(std::string("d-") + format + ".wav");
    ASSERT_EQ(Run({P("a.flac"), P("b.flac"), "-o", out, "--match", "--format", format}).status, 8);
    SF_INFO oi;
    if (bits == 0) {
      const std::vector<double> d = ReadAudio<double>(out, &oi);
      ASSERT_EQ(d.size(), f.size());
      for (size_t k = 0; k < f.size(); ++k) ASSERT_EQ(d[k], double(f[k])) << "sample " << k;
      continue;
    }
    const std::vector<int32_t> n = ReadAudio<int32_t>(out, &oi);
    ASSERT_EQ(n.size(), f.size());
    const double full = std::ldexp(1.0, bits - 1);
    for (size_t k = 0; k < f.size(); ++k) {
      const double scaled = std::clamp(double(f[k]) * full, -full, full - 1);
      const int64_t want = static_cast<int64_t>(std::nearbyint(scaled)) * (int64_t{1} << (32 - bits));
      ASSERT_EQ(n[k], static_cast<int32_t>(want)) << "sample " << k;
    }
  }
}

// Two stereo 16-bit renders differing by exactly 1 LSB on the left channel
// and 3 LSB on the right: thresholds in dBFS, in LSB and per channel, and the
// null depth.
TEST_F(VerdictTest, Tolerances) {
  const int frames = 4800;
  std::vector<int16_t> a(frames * 2), b;
  for (int i = 0; i < frames * 2; ++i) a[i] = static_cast<int16_t>(1000 * std::sin(i * 0.01));
  b = a;
  b[2 * 1000] += 1;
  b[2 * 2000 + 1] += 3;
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, b);
  const double lsb = 1 / 32768.0;
  struct Case {
    const char* threshold;
    int status;
    std::vector<int> failing;  // channels, from 1
    const char* line;
  };
  const Case cases[] = {
      {"1lsb", 8, {2}, "null test: FAILED: the largest difference is above -90.31 dBFS (--fail-above 1lsb, of 16-bit PCM), on channel 2\n"},
      {"3LSB", 0, {}, "null test: passed: the largest difference is not above -80.77 dBFS"},
      {"0.5lsb", 8, {1, 2}, "on channels 1 and 2\n"},
      {"-96", 8, {1, 2}, "above -96.00 dBFS (--fail-above), on channels 1 and 2\n"},
      {"-80,-90", 8, {2}, "null test: FAILED: channel 2's largest difference -80.77 dBFS is above its threshold -90.00 dBFS (--fail-above -80,-90)\n"},
      {"-91,3lsb", 8, {1}, "channel 1's largest difference -90.31 dBFS is above its threshold -91.00 dBFS"},
      {"-90,1lsb", 8, {2}, "channel 2's largest difference -80.77 dBFS is above its threshold -90.31 dBFS"},
      {"-90.3,3lsb", 0, {}, "null test: passed: no channel's largest difference is above its threshold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    Result r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--fail-above", c.threshold});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--fail-above", c.threshold, "--json"});
    const nlohmann::json v = Json(r)["verdict"];
    std::vector<int> failing;
    for (const auto& f : v["failed"]) {
      EXPECT_EQ(f["check"], "fail-above");
      failing.push_back(f["channel"].get<int>());
      const int channel = f["channel"].get<int>();
      EXPECT_NEAR(f["largest_difference_dbfs"].get<double>(), Db((channel == 1 ? 1 : 3) * lsb), 1e-4);
    }
    EXPECT_EQ(failing, c.failing);
    EXPECT_EQ(v["passed"], c.status == 0);
  }
  {  // The LSB of 24-bit PCM.
    std::vector<int32_t> a24(frames), b24;
    for (int i = 0; i < frames; ++i) a24[i] = static_cast<int32_t>(100000 * std::sin(i * 0.01)) * 256;
    b24 = a24;
    b24[10] += 2 * 256;
    WriteAudio(P("a24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, a24);
    WriteAudio(P("b24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, b24);
    const Result r = Run({P("a24.wav"), P("b24.wav"), "-o", P("d.wav"), "--fail-above", "1lsb", "--json"});
    EXPECT_EQ(r.status, 8);
    const nlohmann::json v = Json(r)["verdict"];
    EXPECT_NEAR(v["fail_above_dbfs"].get<double>(), Db(1 / 8388608.0), 1e-4);
    EXPECT_EQ(v["lsb"]["of"], "24-bit PCM");
    EXPECT_NEAR(v["largest_difference_dbfs"].get<double>(), Db(2 / 8388608.0), 1e-4);
  }
  // Refused, or warned about.
  struct Bad {
    std::vector<std::string> options;
    int status;
    const char* says;
  };
  const Bad bad[] = {
      {{"--fail-above", "-90,-90,-90"}, 2, "--fail-above -90,-90,-90 gives 3 values; " },
      {{"--fail-above", "loud"}, 2, "--fail-above needs a level in dBFS"},
      {{"--fail-above", "-1lsb"}, 2, "--fail-above needs a level in dBFS"},
      {{"--fail-above", "-90,"}, 2, "--fail-above needs a level in dBFS"},
      {{"--fail-above", "96"}, 0, "fxhost: warning: --fail-above 96 is above full scale: only a difference of more than +96 dBFS fails; did you mean -96?"},
      {{"--min-null-depth", "many"}, 2, "--min-null-depth needs a depth in dB"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.options[1]);
    std::vector<std::string> args = {P("a.wav"), P("b.wav"), "-o", P("d.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }

  // The null depth: IN1 = IN0 * 0.99 in float, a residual 40 dB below IN0.
  std::vector<float> x(frames), y(frames);
  for (int i = 0; i < frames; ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(i * 0.01));
    y[i] = x[i] - 0.01f * x[i];
  }
  WriteAudio(P("x.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, x);
  WriteAudio(P("y.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, y);
  long double xx = 0, rr = 0;
  for (int i = 0; i < frames; ++i) {
    const float residual = x[i] - y[i];
    xx += static_cast<long double>(x[i]) * x[i];
    rr += static_cast<long double>(residual) * residual;
  }
  const double depth = 10 * std::log10(static_cast<double>(xx / rr));
  for (const auto& [minimum, status] : {std::pair<double, int>{depth - 0.01, 0},
                                        std::pair<double, int>{depth + 0.01, 8}}) {
    const Result r = Run({P("x.wav"), P("y.wav"), "-o", P("d.wav"), "--min-null-depth",
                          std::to_string(minimum), "--json"});
    EXPECT_EQ(r.status, status);
    const nlohmann::json v = Json(r)["verdict"];
    EXPECT_EQ(v["failed"].size(), status == 0 ? 0u : 1u);
    if (status != 0) {
      EXPECT_EQ(v["failed"][0]["check"], "min-null-depth");
      EXPECT_NEAR(v["failed"][0]["null_depth_db"].get<double>(), depth, 1e-3);
    }
  }
}

// Where the inputs differ: the largest difference's frame, time and channel;
// the first frame above the threshold and the stretches above it, merged
// when closer than 10 ms (480 frames at 48 kHz), at most 100 listed.
TEST_F(VerdictTest, WhereTheInputsDiffer) {
  const int frames = 120000;
  std::vector<float> a(frames * 2), b;
  for (int i = 0; i < frames * 2; ++i) a[i] = static_cast<float>(0.25 * std::sin(i * 0.003));
  b = a;
  auto put = [&](int channel, int frame, float d) { b[2 * frame + channel] += d; };
  put(1, 500, 0.001f);    // the first difference, below the threshold
  put(0, 1000, 0.01f);    // the first above -50 dBFS
  put(0, 30000, 0.5f);    // the largest
  put(1, 30479, 0.02f);   // 479 frames on: the same stretch
  put(1, 31000, 0.02f);   // 521 frames on: a stretch of its own
  for (int k = 0; k < 120; ++k) put(k % 2, 40000 + 480 * k, 0.004f);  // 120 more
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, b);
  Result r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--fail-above", "-50", "--json"});
  EXPECT_EQ(r.status, 8);
  const nlohmann::json v = Json(r)["verdict"];
  EXPECT_EQ(v["first_difference"]["frame"], 500);
  EXPECT_EQ(v["first_difference"]["channel"], 2);
  EXPECT_EQ(v["largest_difference"]["frame"], 30000);
  EXPECT_EQ(v["largest_difference"]["channel"], 1);
  EXPECT_NEAR(v["largest_difference"]["seconds"].get<double>(), 30000 / 48000.0, 1e-6);
  EXPECT_EQ(v["first_above"]["frame"], 1000);
  EXPECT_EQ(v["first_above"]["channel"], 1);
  EXPECT_EQ(v["samples_above"], 4 + 120);
  const nlohmann::json& s = v["stretches_above"];
  EXPECT_EQ(s["count"], 3 + 120);
  ASSERT_EQ(s["listed"].size(), 100u);
  const int64_t want[][2] = {{1000, 1000}, {30000, 30479}, {31000, 31000}, {40000, 40000}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(s["listed"][k]["first_frame"], want[k][0]) << k;
    EXPECT_EQ(s["listed"][k]["last_frame"], want[k][1]) << k;
  }
  EXPECT_NEAR(s["listed"][1]["largest_difference_dbfs"].get<double>(), Db(0.5), 1e-3);
  EXPECT_EQ(s["listed"][1]["channel"], 1);
  EXPECT_EQ(s["listed"][99]["first_frame"], 40000 + 480 * 96);
  // The text, short.
  r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--fail-above", "-50"});
  EXPECT_NE(r.out.find("null test: the largest difference is at frame 30000 (0.625 s), channel 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("null test: 124 samples above the threshold, from frame 1000 (0.021 s), "
                       "channel 1, in 123 stretches: 0.021-0.021 s, 0.625-0.635 s, 0.646-0.646 s, "
                       "0.833-0.833 s, 0.843-0.843 s, ...\n"),
            std::string::npos)
      << r.out;
}

// --start and --end: only that part of IN0's timeline is processed,
// compared and written; frames stay IN0's.
TEST_F(VerdictTest, Ranges) {
  const int frames = 48000;
  std::vector<int16_t> a(frames), b;
  for (int i = 0; i < frames; ++i) a[i] = static_cast<int16_t>(8000 * std::sin(i * 0.02));
  b = a;
  b[100] += 50;     // before the range
  b[30000] += 7;    // in it
  b[46000] += 900;  // after it
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, b);
  Result r = Run({P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--start", "0.5", "--end", "45000f",
                  "--json"});
  EXPECT_EQ(r.status, 8) << r.err;
  const nlohmann::json j = Json(r);
  EXPECT_EQ(j["range"]["first_frame"], 24000);
  EXPECT_EQ(j["range"]["frames"], 21000);
  EXPECT_EQ(j["format"]["frames"], 21000);
  EXPECT_EQ(j["verdict"]["first_difference"]["frame"], 30000);
  EXPECT_NEAR(j["verdict"]["largest_difference_dbfs"].get<double>(), Db(7 / 32768.0), 1e-4);
  SF_INFO info;
  const std::vector<int16_t> out = ReadAudio<int16_t>(P("d.wav"), &info);
  ASSERT_EQ(out.size(), 21000u);
  for (int i = 0; i < 21000; ++i) ASSERT_EQ(out[i], a[24000 + i] - b[24000 + i]) << i;

  struct Bad {
    std::vector<std::string> options;
    const char* says;
  };
  const Bad bad[] = {
      {{"--start", "2"}, "--start frame 96000 (2.000 s) lies at or beyond the end"},
      {{"--start", "30000f", "--end", "0.5"}, "--end frame 24000 (0.500 s) is not after --start"},
      {{"--start", "0.5", "--end", "0.25"}, "--end 0.25 is not after --start 0.5"},
      {{"--start", "-1"}, "--start needs a time in seconds, or frames with f"},
      {{"--end", "12.5f"}, "--end needs a time in seconds, or frames with f"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {P("a.wav"), P("b.wav"), "-o", P("e.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("e.wav")));
  }
}

// A matched pair: the comparison reaches IN1's start where IN0 is silent
// before it, so that a click 80 frames into IN1 (37.25 frames later than IN0)
// fails; the frames not compared at each end are given; the analysis keeps
// to --start and --end.
TEST_F(VerdictTest, MatchedComparisonReachesARendersStart) {
  const int rate = 48000;
  const int64_t frames = 3 * rate;
  const Piece piece(1, rate);
  // Silence, then the music fading in over 0.1 s from frame 4800.
  auto render = [&](double offset) {
    std::vector<double> x = piece.Take(frames, offset);
    for (int64_t m = 0; m < frames; ++m) {
      const double t = (m - offset - 4800) / 4800.0;
      x[m] *= t <= 0 ? 0 : t >= 1 ? 1 : 0.5 - 0.5 * std::cos(M_PI * t);
    }
    return x;
  };
  WriteSamples(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, render(0));
  std::vector<double> later = render(37.25);
  WriteSamples(P("clean.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, later);
  later[80] += 0.01;  // -40 dBFS
  WriteSamples(P("click.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, later);

  Result r = Run({P("a.wav"), P("clean.wav"), "-o", P("d.wav"), "--match", "--fail-above", "-100",
                  "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json j = Json(r);
  EXPECT_NEAR(j["match"]["offset_frames"].get<double>(), 37.25, 0.01);
  EXPECT_EQ(j["match"]["compared"]["first_frame"], 0);
  EXPECT_EQ(j["match"]["not_compared"]["start_frames"], 0);
  // At the end IN1 is cut while IN0 goes on: the resampler's reach of
  // 160 frames and the 37.25 frames IN1 lacks are not compared.
  EXPECT_EQ(j["match"]["not_compared"]["end_frames"], 160 + 38);
  EXPECT_NEAR(j["match"]["not_compared"]["end_ms"].get<double>(), (160 + 38) / 48.0, 1e-3);

  r = Run({P("a.wav"), P("click.wav"), "-o", P("d.wav"), "--match", "--fail-above", "-100",
           "--json"});
  EXPECT_EQ(r.status, 8) << r.err;
  j = Json(r);
  EXPECT_EQ(j["verdict"]["first_difference_above"], "threshold");
  EXPECT_LT(j["verdict"]["first_difference"]["frame"].get<int64_t>(), 43);
  EXPECT_EQ(j["verdict"]["largest_difference"]["frame"], 43);  // IN1 frame 80.25
  EXPECT_NEAR(j["verdict"]["largest_difference_dbfs"].get<double>(), -40, 1.5);

  // Without a threshold the first difference is the first frame above the
  // residual floor the summary gives.
  r = Run({P("a.wav"), P("click.wav"), "-o", P("d.wav"), "--match", "--json"});
  j = Json(r);
  EXPECT_EQ(j["verdict"]["first_difference_above"], "residual_floor");
  ASSERT_TRUE(j["match"]["residual_floor_dbfs"].is_number());
  EXPECT_LT(j["verdict"]["first_difference"]["frame"].get<int64_t>(), 43);

  // --start and --end: the analysis and the comparison stay inside.
  r = Run({P("a.wav"), P("click.wav"), "-o", P("d.wav"), "--match", "--start", "1", "--end", "2.5",
           "--fail-above", "-100", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  j = Json(r);
  EXPECT_EQ(j["match"]["compared"]["first_frame"], rate);
  EXPECT_EQ(j["match"]["compared"]["frames"], rate * 3 / 2);
  for (const auto& point : j["match"]["points"]) {
    EXPECT_GE(point["frame"].get<int64_t>(), rate);
    EXPECT_LT(point["frame"].get<int64_t>(), rate * 5 / 2);
  }
}

// Polarity and corrections known beforehand: --match finds an inverted IN1;
// --invert, --offset, --gain and --drift PPM apply what is known;
// --match-from applies an earlier run's figures; an IN1 at another rate is
// resampled.
TEST_F(VerdictTest, PolarityAndKnownCorrections) {
  const int rate = 48000;
  const int64_t frames = 3 * rate;
  const Piece piece(2, rate);
  const std::vector<double> music = piece.Take(frames);
  WriteSamples(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, music);
  std::vector<double> inverted = music;
  for (double& v : inverted) v = -v;
  WriteSamples(P("inv.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, inverted);
  WriteSamples(P("later.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate,
               fxhost_signals::Later(piece, frames, {137.25, -0.5, 10, 0}));

  // --match: inverted, and said so.
  Result r = Run({P("a.wav"), P("inv.wav"), "-o", P("d.wav"), "--match"});
  EXPECT_EQ(r.status, 0) << r.err;  // -x inverted is x again, exactly
  EXPECT_NE(r.out.find("gain +0.000 dB applied to IN1, IN1 inverted\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("null test: bit-identical"), std::string::npos) << r.out;
  // --invert alone does the same without analysis.
  r = Run({P("a.wav"), P("inv.wav"), "-o", P("d.wav"), "--invert", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json j = Json(r);
  EXPECT_EQ(j["match"]["source"], "given");
  EXPECT_EQ(j["match"]["inverted"], true);
  EXPECT_EQ(j["verdict"]["identical"], true);

  // Known offset, gain and drift: the residual is the resampler's own.
  r = Run({P("a.wav"), P("later.wav"), "-o", P("d.wav"), "--offset", "137.25", "--gain", "0.5",
           "--drift", "10", "--fail-above", "-100", "--json"});
  EXPECT_EQ(r.status, 0) << r.out;
  j = Json(r);
  EXPECT_EQ(j["match"]["offset_frames"], 137.25);
  EXPECT_EQ(j["match"]["drift_ppm"], 10.0);
  EXPECT_EQ(j["match"]["gain_db"], 0.5);
  EXPECT_EQ(j["match"]["points"].size(), 0u);
  // A wrong known drift leaves a difference.
  r = Run({P("a.wav"), P("later.wav"), "-o", P("d.wav"), "--offset", "137.25", "--gain", "0.5",
           "--fail-above", "-100"});
  EXPECT_EQ(r.status, 8);

  // --match-from: an earlier run's figures, measured once, applied again.
  r = Run({P("a.wav"), P("later.wav"), "-o", P("d.wav"), "--match", "--drift", "--json"});
  const nlohmann::json measured = Json(r);
  std::ofstream(P("run.json")) << r.out;
  r = Run({P("a.wav"), P("later.wav"), "-o", P("d.wav"), "--match-from", P("run.json"), "--json"});
  j = Json(r);
  EXPECT_EQ(j["match"]["source"], "--match-from");
  EXPECT_EQ(j["match"]["from"], P("run.json"));
  for (const char* key : {"offset_frames", "drift_ppm", "gain_db"})
    EXPECT_EQ(j["match"][key], measured["match"][key]) << key;
  // Both residuals are the resampler's rounding, far below anything heard.
  EXPECT_LT(j["match"]["residual_rms_dbfs"].get<double>(), -140);
  EXPECT_LT(measured["match"]["residual_rms_dbfs"].get<double>(), -140);

  // Another sample rate: IN1 at 44.1 kHz, read at IN0's.
  const double ratio = 44100.0 / rate;
  WriteSamples(P("b44.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
               piece.Take(static_cast<int64_t>(frames * ratio), 100, ratio));
  r = Run({P("a.wav"), P("b44.wav"), "-o", P("d.wav")});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("; --match resamples IN1 to IN0's rate"), std::string::npos) << r.err;
  r = Run({P("a.wav"), P("b44.wav"), "-o", P("d.wav"), "--match", "--min-null-depth", "60"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("IN1 resampled (libsamplerate, best sinc) from 44100 Hz to 48000 Hz"),
            std::string::npos)
      << r.out;
  // IN1 is 100 of its frames later: 108.84 of IN0's.
  EXPECT_NE(r.out.find("match: offset +108.84"), std::string::npos) << r.out;

  // What does not go together, and --match-from files that are no summary.
  std::ofstream(P("text.json")) << "not JSON\n";
  std::ofstream(P("plain.json")) << "{\"match\": null}\n";
  struct Bad {
    std::vector<std::string> options;
    int status;
    std::string says;
  };
  const Bad bad[] = {
      {{"--match", "--offset", "3"}, 2, "--match finds the offset, gain, drift and polarity itself"},
      {{"--match", "--invert"}, 2, "--match finds the offset"},
      {{"--match-from", P("run.json"), "--gain", "1"}, 2, "--match-from applies an earlier run's"},
      {{"--invert", "--add"}, 2, "IN1's corrections are for the null test"},
      {{"--gain", "1,2,3"}, 2, "--gain gives 3 values"},
      {{"--match-from", P("none.json")}, 4, "cannot read " + P("none.json")},
      {{"--match-from", P("text.json")}, 4, "not a JSON summary"},
      {{"--match-from", P("plain.json")}, 4, "holds no match figures"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {P("a.wav"), P("later.wav"), "-o", P("e.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("e.wav")));
  }
}

// For scripts: with --json every error is a JSON object on stdout too, with
// what was known; the message is on stderr as ever.
TEST_F(VerdictTest, ErrorsAsJson) {
  std::vector<int16_t> a(100, 1000);
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, a);
  WriteAudio(P("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, a);
  fs::create_directory(P("empty0"));
  fs::create_directory(P("empty1"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* error;
    bool inputsKnown;
  };
  const Case cases[] = {
      {{P("a.wav"), P("a.wav"), "-o", P("d.wav"), "--block", "0"}, 2, "--block needs", false},
      {{P("a.wav"), P("none.wav"), "-o", P("d.wav")}, 4, "cannot read", true},
      {{P("a.flac"), P("a.flac"), "-o", P("d.flac"), "--as", "f32"}, 6, "libsndfile cannot write", true},
      {{P("a.wav"), P("a.wav"), "-o", P("d.wav"), "--fail-above", "-1,-2"}, 2, "gives 2 values", true},
      {{P("empty0"), P("empty1"), "-o", P("out")}, 4, "no audio files in", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    const nlohmann::json j = Json(r);
    EXPECT_EQ(j["exit_status"], c.status);
    EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos);
    EXPECT_EQ(j["mode"], "difference");
    if (c.inputsKnown) {
      EXPECT_EQ(j["inputs"][0]["path"], c.args[0]);
      EXPECT_EQ(j["output"], c.args[3]);
    } else {
      EXPECT_EQ(j["inputs"][0]["path"], nullptr);
    }
  }
  // Without --json nothing on stdout.
  const Result r = Run({P("a.wav"), P("none.wav"), "-o", P("d.wav")});
  EXPECT_EQ(r.out, "");
}

}  // namespace
