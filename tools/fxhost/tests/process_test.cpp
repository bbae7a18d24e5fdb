// End-to-end tests of fxhost process: real fxhost, real plug-in, audio files
// written here with libsndfile, outputs read back and compared with results
// computed here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fxhost_test_files.h"
#include "report_reading.h"
#include "spectrum_reference.h"
#include "test_signals.h"

namespace fs = std::filesystem;
using namespace fxhost_test;

namespace {

template <class T>
bool Same(T got, T want) {
  if constexpr (std::is_floating_point_v<T>)
    if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&got, &want, sizeof(T)) == 0;
}

template <class T>
std::vector<T> Edges() {
  if constexpr (std::is_floating_point_v<T>) {
    const T inf = std::numeric_limits<T>::infinity();
    const T max = std::numeric_limits<T>::max();
    const T tiny = std::numeric_limits<T>::denorm_min();
    return {T(0),   -T(0),  T(1), T(-1),   T(0.5),
            T(0.1), T(0.3), inf,  -inf,    std::numeric_limits<T>::quiet_NaN(),
            max,    -max,   tiny, 2 * tiny};
  } else {
    const T low = std::numeric_limits<T>::min();
    const T high = std::numeric_limits<T>::max();
    return {T(0), T(1), T(2), T(low + 1), low, high, T(high - 1), T(high / 2), T(low / 2), T(100)};
  }
}

// n frames of `channels` channels: every pair of edge values, then a ramp.
template <class T>
void MakeSignals(size_t frames, int channels, std::vector<T>* a, std::vector<T>* b) {
  const std::vector<T> edges = Edges<T>();
  const size_t k = edges.size();
  a->resize(frames * channels);
  b->resize(frames * channels);
  for (size_t i = 0; i < a->size(); ++i) {
    if (i < k * k) {
      (*a)[i] = edges[i % k];
      (*b)[i] = edges[(i / k) % k];
    } else {
      (*a)[i] = static_cast<T>(i % 97);
      (*b)[i] = static_cast<T>(i % 89);
    }
  }
}

class ProcessTest : public ::testing::Test {
 public:
  void SetUp() override {
    MakeTestFolder("process", &dir_, &scratch_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::vector<std::string>& args, const char* env = nullptr) {
    return Fxhost(args, scratch_, env);
  }

  // Names and contents of every file in the test folder but the scratch one.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.path().parent_path() == scratch_ || entry.path() == scratch_) continue;
      files[entry.path().string()] = entry.is_regular_file() ? ReadText(entry.path()) : "<dir>";
    }
    return files;
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path scratch_;
};

// Writes a, b (stereo), runs process in both modes with a block size that
// does not divide the length, and checks all three outputs sample by sample.
template <class T>
void CheckSampleType(ProcessTest& t, int format, const std::string& ext, int frames = 1000,
                     const std::string& block = "7") {
  const int channels = 2;
  const int rate = 44100;
  std::vector<T> a, b;
  MakeSignals<T>(frames, channels, &a, &b);
  // A 24-bit file keeps the top 24 bits of each 32-bit sample, the plug-in's
  // results included.
  const bool pcm24 = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24;
  auto kept = [pcm24](T v) -> T {
    if constexpr (std::is_same_v<T, int32_t>)
      if (pcm24) return static_cast<T>(static_cast<uint32_t>(v) & 0xFFFFFF00u);
    return v;
  };
  for (auto* signal : {&a, &b})
    for (T& v : *signal) v = kept(v);
  const std::string in0 = t.P("a." + ext);
  const std::string in1 = t.P("b." + ext);
  WriteAudio(in0, format, channels, rate, a);
  WriteAudio(in1, format, channels, rate, b);
  for (bool sum : {false, true}) {
    SCOPED_TRACE(sum ? "sum" : "difference");
    const std::string out = t.P(std::string(sum ? "sum." : "diff.") + ext);
    std::vector<std::string> args = {"process", DIFF_PLUGIN, in0, in1,         "-o",
                                     out,       "--block",   block, "--outputs", t.dir_.string()};
    if (sum) args.push_back("--add");
    const Result r = t.Run(args);
    ASSERT_TRUE(r.exited && r.status == (sum ? 0 : 8)) << r.status << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("output 2: peak "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("null test: the inputs differ") != std::string::npos, !sum) << r.out;

    SF_INFO info;
    const std::vector<T> got = ReadAudio<T>(out, &info);
    EXPECT_EQ(info.format, format);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, rate);
    ASSERT_EQ(got.size(), a.size());
    int wrong = 0;
    for (size_t i = 0; i < a.size(); ++i)
      if (!Same(got[i], kept(Expected(a[i], b[i], sum))) && wrong++ < 5)
        ADD_FAILURE() << "output 2 sample " << i << ": got " << +got[i] << ", expected "
                      << +kept(Expected(a[i], b[i], sum)) << " from " << +a[i] << ", " << +b[i];
    const std::string stem = sum ? "sum" : "diff";
    SF_INFO info0, info1;
    const std::vector<T> out0 = ReadAudio<T>(t.P(stem + ".out0." + ext), &info0);
    const std::vector<T> out1 = ReadAudio<T>(t.P(stem + ".out1." + ext), &info1);
    ASSERT_EQ(out0.size(), a.size());
    ASSERT_EQ(out1.size(), b.size());
    EXPECT_EQ(std::memcmp(out0.data(), a.data(), a.size() * sizeof(T)), 0) << "output 0 is not IN0";
    EXPECT_EQ(std::memcmp(out1.data(), b.data(), b.size() * sizeof(T)), 0) << "output 1 is not IN1";
  }
}

TEST_F(ProcessTest, EightBitUnsignedWav) {
  CheckSampleType<uint8_t>(*this, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "wav");
}
TEST_F(ProcessTest, SixteenBitFlac) {
  CheckSampleType<int16_t>(*this, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac");
}
TEST_F(ProcessTest, ThirtyTwoBitAiff) {
  CheckSampleType<int32_t>(*this, SF_FORMAT_AIFF | SF_FORMAT_PCM_32, "aiff");
}
TEST_F(ProcessTest, FloatWav) {
  CheckSampleType<float>(*this, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav");
}
TEST_F(ProcessTest, DoubleAu) {
  CheckSampleType<double>(*this, SF_FORMAT_AU | SF_FORMAT_DOUBLE, "au");
}
// The files' samples are read and written as bytes: both byte orders of
// each width (AIFF and CAF are big-endian, W64 little-endian).
TEST_F(ProcessTest, TwentyFourBitAiff) {
  CheckSampleType<int32_t>(*this, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "aiff");
}
TEST_F(ProcessTest, TwentyFourBitW64) {
  CheckSampleType<int32_t>(*this, SF_FORMAT_W64 | SF_FORMAT_PCM_24, "w64");
}
TEST_F(ProcessTest, SixteenBitCaf) {
  CheckSampleType<int16_t>(*this, SF_FORMAT_CAF | SF_FORMAT_PCM_16, "caf");
}
TEST_F(ProcessTest, FloatAiff) {
  CheckSampleType<float>(*this, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "aiff");
}
// Longer than the MiB that is read and written at a time, in blocks that
// end neither with it nor with the file.
TEST_F(ProcessTest, TwentyFourBitWavLongerThanOneRead) {
  CheckSampleType<int32_t>(*this, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", 400000, "65537");
}

// Six channels, one instance each: every channel gets its own result, and the
// verdict names the one channel where the inputs differ.
TEST_F(ProcessTest, MultiChannelFile) {
  const int channels = 6;
  const size_t frames = 5000;
  std::vector<int32_t> a(frames * channels), b;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      a[i * channels + c] = c == 5 ? INT32_MAX - 3 : static_cast<int32_t>(c * 100000 + i);
  b = a;
  for (size_t i = 1234; i < frames; ++i) b[i * channels + 3] += 7;
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_32, channels, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_32, channels, 48000, b);
  for (bool sum : {false, true}) {
    SCOPED_TRACE(sum ? "sum" : "difference");
    std::vector<std::string> args = {"process",  DIFF_PLUGIN, P("a.wav"),
                                     P("b.wav"), "-o",        P("o.wav")};
    if (sum) args.push_back("--add");
    const Result r = Run(args);
    ASSERT_TRUE(r.exited && r.status == (sum ? 0 : 8)) << r.err;
    if (!sum) {
      EXPECT_NE(r.out.find("first difference at frame 1234 (0.026 s), channel 4\n"),
                std::string::npos)
          << r.out;
    } else {
      // Channel 6 saturates in every frame.
      EXPECT_NE(r.out.find("output 2: 5000 samples at full scale"), std::string::npos) << r.out;
    }
    SF_INFO info;
    const std::vector<int32_t> got = ReadAudio<int32_t>(P("o.wav"), &info);
    ASSERT_EQ(info.channels, channels);
    ASSERT_EQ(got.size(), a.size());
    for (int c = 0; c < channels; ++c) {
      int wrong = 0;
      for (size_t i = 0; i < frames; ++i) {
        const size_t k = i * channels + c;
        if (got[k] != Expected(a[k], b[k], sum)) ++wrong;
      }
      EXPECT_EQ(wrong, 0) << "channel " << c + 1;
    }
  }
}

// The summary's levels and verdict for signals whose numbers are known.
TEST_F(ProcessTest, NullTestSummary) {
  std::vector<float> a(4800, 0.25f);
  std::vector<float> b = a;
  b[100] = 0.75f;  // one sample differs by -0.5: -6.02 dBFS
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, b);
  Result r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("d.wav")});
  ASSERT_EQ(r.status, 8) << r.err;
  // RMS: 0.5 / sqrt(4800) is -42.83 dBFS.
  EXPECT_NE(r.out.find("output 2: peak -6.02 dBFS, RMS -42.83 dBFS\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("null test: the inputs differ; largest difference -6.02 dBFS; first "
                       "difference at frame 100 (0.002 s), channel 1\n"),
            std::string::npos)
      << r.out;

  r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("d.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("output 2: peak -inf dBFS, RMS -inf dBFS\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("null test: bit-identical"), std::string::npos) << r.out;

  // +0 and -0 are equal values but not the same bits: not a bit-identical null.
  std::vector<float> zeros(10, 0.0f), negativeZeros(10, -0.0f);
  WriteAudio(P("z.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, zeros);
  WriteAudio(P("nz.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, negativeZeros);
  r = Run({"process", DIFF_PLUGIN, P("z.wav"), P("nz.wav"), "-o", P("d.wav")});
  ASSERT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.out.find("largest difference -inf dBFS; first difference at frame 0"),
            std::string::npos)
      << r.out;
}

// The README's main command on the example signals made at build time.
TEST_F(ProcessTest, ExampleSignals) {
  const Result r = Run({"process", DIFF_PLUGIN, EXAMPLES_DIR "/render-a.wav",
                        EXAMPLES_DIR "/render-b.wav", "-o", P("diff.wav")});
  ASSERT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.out.find("largest difference -59.9"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first difference at frame 36000 (0.750 s), channel 2\n"), std::string::npos)
      << r.out;
}

TEST_F(ProcessTest, DifferentLengths) {
  WriteAudio(P("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000,
             std::vector<uint8_t>(300, 200));
  WriteAudio(P("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000,
             std::vector<uint8_t>(100, 50));

  // Without --pad or --truncate: refused, nothing written.
  Result r = Run({"process", DIFF_PLUGIN, P("long.wav"), P("short.wav"), "-o", P("o.wav")});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("the inputs differ in length: " + P("long.wav") + " has 300 frames, " +
                       P("short.wav") + " has 100; use --pad"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(P("o.wav")));

  // --pad: the shorter goes on as silence, which is 128 in 8-bit unsigned.
  r = Run({"process", DIFF_PLUGIN, P("long.wav"), P("short.wav"), "-o", P("o.wav"), "--pad",
           "--block", "64"});
  ASSERT_EQ(r.status, 8) << r.err;
  SF_INFO info;
  std::vector<uint8_t> got = ReadAudio<uint8_t>(P("o.wav"), &info);
  ASSERT_EQ(got.size(), 300u);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], i < 100 ? 150 : 72) << "frame " << i;
  }
  EXPECT_NE(r.out.find("padded with silence"), std::string::npos) << r.out;

  // --truncate: stops at the shorter's end.
  r = Run({"process", DIFF_PLUGIN, P("short.wav"), P("long.wav"), "-o", P("o.wav"), "--truncate"});
  ASSERT_EQ(r.status, 8) << r.err;
  got = ReadAudio<uint8_t>(P("o.wav"), &info);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0], 0);  // 50 - 200 saturates at 0
  EXPECT_EQ(got[99], 0);
}

// Each bad input: one line on stderr, the documented status, and nothing in
// the folder changed: no output, no temporary file, an existing output intact.
TEST_F(ProcessTest, BadInputs) {
  const int pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const std::vector<int16_t> mono(100, 1000);
  WriteAudio(P("a.wav"), pcm16, 1, 48000, mono);
  WriteAudio(P("b.wav"), pcm16, 1, 48000, mono);
  WriteAudio(P("rate.wav"), pcm16, 1, 44100, mono);
  WriteAudio(P("stereo.wav"), pcm16, 2, 48000, std::vector<int16_t>(200, 1));
  WriteAudio(P("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000,
             std::vector<float>(100, 0.5f));
  WriteAudio(P("short.wav"), pcm16, 1, 48000, std::vector<int16_t>(99, 1));
  WriteAudio(P("pcm24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000,
             std::vector<int32_t>(100, 1 << 16));
  WriteAudio(P("pcm8s.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 48000, mono);
  WriteAudio(P("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, mono);
  // A second of music, an unrelated one and silence, for --match.
  const fxhost_signals::Piece piece(1, 48000);
  fxhost_signals::WriteSamples(P("music.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000,
                               piece.Take(48000));
  fxhost_signals::WriteSamples(P("other.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000,
                               fxhost_signals::Piece(1, 48000, 9).Take(48000));
  fxhost_signals::WriteSamples(P("silence.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000,
                               std::vector<double>(48000, 0.0));
  std::ofstream(P("text.wav")) << "not audio at all\n";
  std::ofstream(P("out.wav")) << "an earlier result that must survive\n";
  fs::create_directory(P("folder"));
  fs::create_hard_link(P("a.wav"), P("link.wav"));

  struct Case {
    const char* what;
    std::vector<std::string> args;  // after "process"
    int status;
    std::string message;  // expected within the error line
  };
  const std::string out = P("out.wav");
  const std::vector<Case> cases = {
      {"missing input",
       {DIFF_PLUGIN, P("none.wav"), P("b.wav"), "-o", out},
       4,
       "cannot read " + P("none.wav") + ": No such file or directory"},
      {"input is a folder", {DIFF_PLUGIN, P("a.wav"), P("folder"), "-o", out}, 4, "it is a folder"},
      {"not audio",
       {DIFF_PLUGIN, P("text.wav"), P("b.wav"), "-o", out},
       4,
       P("text.wav") + " is not an audio file fxhost can read (libsndfile: "},
      {"24-bit PCM against 16-bit",
       {DIFF_PLUGIN, P("pcm24.wav"), P("b.wav"), "-o", out},
       5,
       "the inputs differ in sample format: " + P("pcm24.wav") + " is 24-bit PCM, " + P("b.wav") +
           " is 16-bit PCM; use --as TYPE to read both as one type"},
      {"8-bit signed PCM",
       {DIFF_PLUGIN, P("a.wav"), P("pcm8s.aiff"), "-o", out},
       5,
       "sample format Signed 8 bit PCM is not supported; fxhost processes 8-bit unsigned PCM, "
       "16-bit PCM, 24-bit PCM, 32-bit PCM, 32-bit float and 64-bit float (--as TYPE reads "
       "other formats as one of them)"},
      {"--as a type that does not exist",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--as", "s20"},
       2,
       "--as needs a sample type: u8, s16, s24, s32, f32, f64; not 's20'"},
      {"--as, a container that cannot hold the type",
       {DIFF_PLUGIN, P("a.flac"), P("a.flac"), "-o", P("out.flac"), "--as", "f32"},
       6,
       "libsndfile cannot write FLAC (Free Lossless Audio Codec) with 32-bit float; --format "
       "TYPE writes the outputs in a sample format it holds (s16, s24), or an OUT ending in "
       ".wav writes WAV"},
      {"--fail-above not a level",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--fail-above", "loud"},
       2,
       "--fail-above needs a level in dBFS, such as -96"},
      {"--fail-above with --add",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--add", "--fail-above", "-90"},
       2,
       "--fail-above judges the null test; it does not go with --add"},
      {"sample rates",
       {DIFF_PLUGIN, P("a.wav"), P("rate.wav"), "-o", out},
       5,
       "the inputs differ in sample rate: " + P("a.wav") + " is 48000 Hz, " + P("rate.wav") +
           " is 44100 Hz"},
      {"channel counts",
       {DIFF_PLUGIN, P("a.wav"), P("stereo.wav"), "-o", out},
       5,
       "the inputs differ in channel count: " + P("a.wav") + " has 1, " + P("stereo.wav") +
           " has 2"},
      {"sample formats",
       {DIFF_PLUGIN, P("a.wav"), P("float.wav"), "-o", out},
       5,
       "the inputs differ in sample format: " + P("a.wav") + " is 16-bit PCM, " + P("float.wav") +
           " is 32-bit float"},
      {"lengths", {DIFF_PLUGIN, P("a.wav"), P("short.wav"), "-o", out}, 5, "differ in length"},
      {"plug-in not a library",
       {NOT_A_LIBRARY, P("a.wav"), P("b.wav"), "-o", out},
       3,
       "cannot load plug-in " NOT_A_LIBRARY},
      {"plug-in missing",
       {P("none.so"), P("a.wav"), P("b.wav"), "-o", out},
       3,
       "cannot load plug-in " + P("none.so")},
      {"plug-in lacks the exports",
       {NO_EXPORTS_PLUGIN, P("a.wav"), P("b.wav"), "-o", out},
       3,
       "lacks the export(s) QXVELTDefProps LoadEffect UnLoadEffect"},
      {"output is input 0",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("a.wav")},
       6,
       "output " + P("a.wav") + " is the input " + P("a.wav")},
      {"output is input 1 by another path",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("folder/../b.wav")},
       6,
       "is the input"},
      {"output is a hard link to an input",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("link.wav")},
       6,
       "is the input"},
      {"output folder missing",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("none/o.wav")},
       6,
       "folder " + P("none") + " does not exist"},
      {"output is a folder",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("folder")},
       6,
       "it is a folder"},
      {"--outputs folder missing",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--outputs", P("none")},
       6,
       "--outputs: " + P("none") + " is not a folder"},
      {"-o twice: neither output is written",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "-o", P("second.wav")},
       2,
       "option '-o' given twice ('-o " + out + "', '-o " + P("second.wav") + "'); it takes one value"},
      {"-o and --output",
       {DIFF_PLUGIN, P("a.wav"), "--output=" + P("second.wav"), P("b.wav"), "-o", out},
       2,
       "option '-o' given twice"},
      {"--as twice", {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--as", "f32", "--as", "f64"}, 2,
       "option '--as' given twice ('--as f32', '--as f64')"},
      {"no -o", {DIFF_PLUGIN, P("a.wav"), P("b.wav")}, 2, "the output file is missing"},
      {"one input", {DIFF_PLUGIN, P("a.wav"), "-o", out}, 2, "expected PLUGIN IN0 IN1"},
      {"--block 0",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--block", "0"},
       2,
       "--block needs a number of frames from 1 to 1048576"},
      {"--block not a number",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--block=4k"},
       2,
       "--block needs"},
      {"--pad and --truncate",
       {DIFF_PLUGIN, P("a.wav"), P("short.wav"), "-o", out, "--pad", "--truncate"},
       2,
       "--pad and --truncate exclude each other"},
      {"--drift without --match",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--drift"},
       2,
       "--drift goes with --match"},
      {"--max-offset without --match",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--max-offset", "100"},
       2,
       "--max-offset goes with --match"},
      {"--max-offset 0",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--match", "--max-offset", "0"},
       2,
       "--max-offset needs a time in milliseconds, more than 0 and up to 60000"},
      {"--max-offset beyond a minute",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--match", "--max-offset=60001"},
       2,
       "--max-offset needs"},
      {"--match with --add",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--match", "--add"},
       2,
       "--match matches the inputs for the null test; it does not go with --add"},
      {"--match with --pad",
       {DIFF_PLUGIN, P("a.wav"), P("short.wav"), "-o", out, "--match", "--pad"},
       2,
       "--pad and --truncate do not go with it"},
      {"--match with an integer --as",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--match", "--as", "s24"},
       2,
       "--match runs the plug-in in floating point: --as f32 or f64 only"},
      {"--plot with --add",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--add", "--plot", P("p.svg")},
       2,
       "--plot draws the null test; it does not go with --add"},
      {"--plot is an input",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--plot", P("b.wav")},
       6,
       "--plot " + P("b.wav") + " is the input " + P("b.wav")},
      {"--plot is the output",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--plot", out},
       6,
       "is the output"},
      {"--match, too short",
       {DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", out, "--match"},
       5,
       "--match: " + P("a.wav") + " is too short to match (1024 frames at least)"},
      {"--match, IN1 silent",
       {DIFF_PLUGIN, P("music.wav"), P("silence.wav"), "-o", out, "--match"},
       5,
       "--match: " + P("silence.wav") + " is silent where " + P("music.wav") + " has sound"},
      {"--match, unrelated",
       {DIFF_PLUGIN, P("music.wav"), P("other.wav"), "-o", out, "--match", "--plot", P("p.svg")},
       5,
       "--match: " + P("other.wav") + " does not match " + P("music.wav") + " within +-500 ms"},
  };
  const auto before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"process"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("fxhost: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(), before) << "the folder changed";
  }
}

TEST_F(ProcessTest, UnreadableInput) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, std::vector<int16_t>(10));
  fs::permissions(P("a.wav"), fs::perms::none);
  const Result r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("o.wav")});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
}

// A plug-in that crashes in the middle of a run takes fxhost down with it,
// but leaves no temporary file and the earlier output as it was.
TEST_F(ProcessTest, PluginCrashLeavesNoFiles) {
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, std::vector<int16_t>(2000, 5));
  std::ofstream(P("out.wav")) << "earlier\n";
  const auto before = Snapshot();
  const Result r = Run({"process", BROKEN_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("out.wav"),
                        "--outputs", dir_.string()},
                       "ASAN_OPTIONS=handle_sigfpe=0:handle_segv=0:detect_leaks=0");
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGFPE);
  EXPECT_EQ(Snapshot(), before);
}

// Results that differ from fxhost's own are reported with exit status 7.
TEST_F(ProcessTest, WrongResultsAreReported) {
  std::vector<int16_t> a(50, 300), b(50, 100);
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, b);
  const Result r = Run({"process", BROKEN_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("o.wav")},
                       "FXHOST_BROKEN_WRONG=1");
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.err.find("plug-in results differ from fxhost's own in 100 samples; first on output 1 "
                       "at frame 0, channel 1: got 300, expected 100"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(P("o.wav")));  // the plug-in's output, written as asked
}

}  // namespace

namespace {

// The channel and frame the verdict names, whatever the block size: the
// earliest frame over all channels, and of a tie the first channel.
TEST_F(ProcessTest, FirstDifferenceIsTheEarliestOverChannelsAndBlocks) {
  struct Layout {
    const char* what;
    std::vector<std::pair<int, int>> changes;  // (channel from 0, first frame); to the end
    std::vector<int> singles;                  // one frame of channel 2 only, or -1
    const char* verdict;
  };
  const std::vector<Layout> layouts = {
      {"channel 1 from 3000, channel 2 at 10 only",
       {{0, 3000}},
       {10},
       "first difference at frame 10 (0.000 s), channel 2\n"},
      {"both from 2500: the first channel wins", {{0, 2500}, {1, 2500}}, {}, "frame 2500 (0.052 s), channel 1\n"},
      {"channel 2 from 4095, channel 1 from 4097", {{1, 4095}, {0, 4097}}, {}, "frame 4095 (0.085 s), channel 2\n"},
  };
  const int frames = 5000;
  std::vector<int16_t> a(frames * 2);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, a);
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    std::vector<int16_t> b = a;
    for (auto [channel, from] : layout.changes)
      for (int i = from; i < frames; ++i) b[i * 2 + channel] += 3;
    for (int frame : layout.singles) b[frame * 2 + 1] -= 5;
    WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, b);
    for (const char* block : {"1", "7", "4096", "1048576"}) {
      SCOPED_TRACE(std::string("--block ") + block);
      const Result r =
          Run({"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--block", block});
      ASSERT_EQ(r.status, 8) << r.err;
      EXPECT_NE(r.out.find(layout.verdict), std::string::npos) << r.out;
    }
  }
  // The per-channel lines of the text summary, for the first layout's files
  // (written last above: the third).
  const Result r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("d.wav")});
  // Each channel differs by 3 in its last 903 or 905 frames of 5000.
  auto db = [](double level) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dBFS", 20 * std::log10(level));
    return std::string(text);
  };
  const double step = 3 / 32768.0;
  EXPECT_NE(r.out.find("\n  channel 1: peak " + db(step) + ", RMS " +
                       db(step * std::sqrt(903 / 5000.0)) + "; largest difference " + db(step) +
                       ", first at frame 4097\n  channel 2: peak " + db(step) + ", RMS " +
                       db(step * std::sqrt(905 / 5000.0)) + "; largest difference " + db(step) +
                       ", first at frame 4095\n"),
            std::string::npos)
      << r.out;
}

// Makes a device node in the test folder, a copy of a system one, so that a
// fault in fxhost replaces this copy and not the system's device. Needs root.
bool MakeDevice(const fs::path& path, unsigned major, unsigned minor) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

bool IsCharDevice(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Waits up to `seconds` for a child, then kills it. False if it had to.
bool WaitOrKill(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// An output that is a device or a FIFO is written into: no temporary file
// beside it, nothing renamed over it.
TEST_F(ProcessTest, DevicesAndFifosAreWrittenIntoDirectly) {
  WriteAudio(P("a.au"), SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 48000, std::vector<int16_t>(2000, 300));
  WriteAudio(P("b.au"), SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 48000, std::vector<int16_t>(2000, 100));
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, std::vector<int16_t>(2000, 300));
  fs::create_directory(P("dev"));

  // A FIFO, with a reader at its other end that copies what arrives to a file.
  ASSERT_EQ(mkfifo(P("dev/fifo").c_str(), 0666), 0);
  auto startReader = [this](const std::string& copy) {
    const pid_t reader = fork();
    if (reader == 0) {
      const int fd = open(P("dev/fifo").c_str(), O_RDONLY);
      const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0)
        if (write(out, buffer, static_cast<size_t>(n)) != n) _exit(1);
      _exit(0);
    }
    return reader;
  };
  auto isFifo = [this] {
    struct stat st;
    return lstat(P("dev/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  };

  // An AU stream is written into the FIFO as it goes.
  pid_t reader = startReader(P("received.au"));
  Result r = Run({"process", DIFF_PLUGIN, P("a.au"), P("b.au"), "-o", P("dev/fifo")});
  EXPECT_TRUE(WaitOrKill(reader, 10)) << "nothing was written into the FIFO";
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_TRUE(isFifo()) << "the FIFO was replaced";
  SF_INFO info;
  const std::vector<int16_t> got = ReadAudio<int16_t>(P("received.au"), &info);
  EXPECT_EQ(got, std::vector<int16_t>(2000, 200));

  // A WAV file cannot go into a FIFO (libsndfile must seek back to finish
  // its header): a clear error, and the FIFO stays.
  reader = startReader(P("received.wav"));
  r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("dev/fifo")});
  WaitOrKill(reader, 10);
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("cannot write " + P("dev/fifo") + ": "), std::string::npos) << r.err;
  EXPECT_TRUE(isFifo()) << "the FIFO was replaced";

  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  // Copies of the null device and of the full device (every write fails).
  ASSERT_TRUE(MakeDevice(P("dev/null"), 1, 3));
  ASSERT_TRUE(MakeDevice(P("dev/full"), 1, 7));
  r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("dev/null")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("null test: bit-identical"), std::string::npos) << r.out;
  r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("dev/full")});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("cannot write " + P("dev/full")), std::string::npos) << r.err;
  EXPECT_TRUE(IsCharDevice(P("dev/null")));
  EXPECT_TRUE(IsCharDevice(P("dev/full")));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(P("dev"))) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"fifo", "full", "null"})) << "temporary files left";

  // Only once the copies have stayed devices: the system's own /dev/null.
  if (!IsCharDevice(P("dev/null")) || !IsCharDevice("/dev/null")) return;
  r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(IsCharDevice("/dev/null"));
}

// A block that does not fit in memory: a clear error before anything is
// allocated or written, not an abort on the allocation.
TEST_F(ProcessTest, BlockTooLargeForMemory) {
  // A block longer than the file: the buffers are sized by its 16 frames,
  // and 1024 channels run in an address space that 1024 channels of a
  // million 64-bit samples (8 GiB per buffer) would not fit in. The
  // sanitizers reserve far more address space than that for themselves.
  const int channels = 1024;
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, channels, 48000,
             std::vector<double>(channels * 16, 0.25));
#if defined(__SANITIZE_ADDRESS__)
  const char* limit = nullptr;
  const char* smallLimit = nullptr;
#else
  const char* limit = "FXHOST_TEST_RLIMIT_AS=2147483648";
  const char* smallLimit = "FXHOST_TEST_RLIMIT_AS=400000000";
#endif
  const Result huge = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("o.wav"),
                           "--block", "1048576", "--outputs", dir_.string()},
                          limit);
  EXPECT_EQ(huge.status, 0) << huge.err;
  // A file as long as the block: 4 channels of a million 64-bit samples,
  // whose buffers (200 MiB) are more than half of a 400 MB address space.
  WriteAudio(P("long.wav"), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 4, 48000,
             std::vector<double>(4 * 1048576, 0.25));
  const auto before = Snapshot();
  const Result r = Run({"process", DIFF_PLUGIN, P("long.wav"), P("long.wav"), "-o", P("o2.wav"),
                        "--block", "1048576", "--outputs", dir_.string()},
                       smallLimit);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
  if (smallLimit != nullptr) {
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("fxhost: --block 1048576 with 4 channels needs 200.0 MiB of buffers, "
                         "more than fxhost may take here"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Snapshot(), before);
  }
  // The same file with the default block runs.
  const Result ok =
      Run({"process", DIFF_PLUGIN, P("long.wav"), P("long.wav"), "-o", P("o2.wav")}, smallLimit);
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// Memory that runs out all the same (FXHOST_FAIL_ALLOCATION makes one
// allocation fail): the message says what ran out and which option helps,
// with the usage status, and no output is left.
TEST_F(ProcessTest, OutOfMemorySaysWhatRanOut) {
  const std::string a = EXAMPLES_DIR "/render-a.wav";
  const std::string b = EXAMPLES_DIR "/render-b.wav";
  const std::string bounceA = EXAMPLES_DIR "/render-bounce-a.wav";
  const std::string bounceB = EXAMPLES_DIR "/render-bounce-b.wav";
  struct Case {
    const char* env;
    std::vector<std::string> inputs;
    std::vector<std::string> options;
    std::string message;
  };
  // The block buffers: 50000 frames of 2 channels (fewer than the files
  // hold), 2 inputs and 3 outputs interleaved, and 5 pins of one channel:
  // 750,000 samples of 16-bit PCM (1.4 MiB), or of 32-bit float for --match
  // (2.9 MiB).
  const Case cases[] = {
      {"FXHOST_FAIL_ALLOCATION=block", {a, b}, {"--block", "50000"},
       "out of memory for the block buffers: --block 50000 with 2 channels needs 1.4 MiB; use a "
       "smaller --block\n"},
      {"FXHOST_FAIL_ALLOCATION=block", {bounceA, bounceB}, {"--match", "--block", "50000"},
       "out of memory for the block buffers: --block 50000 with 2 channels needs 2.9 MiB; use a "
       "smaller --block\n"},
      {"FXHOST_FAIL_ALLOCATION=match", {bounceA, bounceB}, {"--match", "--max-offset", "100"},
       "out of memory for --match's analysis windows: --max-offset 100 with 2 channels needs "},
      {"FXHOST_FAIL_ALLOCATION=resampler", {bounceA, bounceB}, {"--match", "--block", "1000"},
       "out of memory for --match's resampler of " + bounceB +
           " (2 channels, blocks of 1000 frames); use a smaller --block\n"},
      {"FXHOST_FAIL_ALLOCATION=resampler", {a, b}, {"--match"},
       "out of memory for --match's shifted copy of " + b +
           " (2 channels, blocks of 4096 frames); use a smaller --block\n"},
  };
  const auto before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " " + c.options[0]);
    std::vector<std::string> args = {"process", DIFF_PLUGIN, c.inputs[0], c.inputs[1],
                                     "-o", P("o.wav"), "--outputs", dir_.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args, c.env);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("fxhost: " + c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Snapshot(), before) << "an output was left";
  }
  // The match message gives the memory the analysis needs, and its advice.
  const Result r = Run({"process", DIFF_PLUGIN, bounceA, bounceB, "-o", P("o.wav"), "--match"},
                       "FXHOST_FAIL_ALLOCATION=match");
  EXPECT_NE(r.err.find("--max-offset 500 with 2 channels needs 9 MiB; use a smaller --max-offset\n"),
            std::string::npos)
      << r.err;
}

// 24-bit PCM: left-justified in the 32-bit pin type, saturating at the
// 24-bit limits, written as 24-bit, against results worked out here.
TEST_F(ProcessTest, TwentyFourBitPcm) {
  const int32_t kMax = (1 << 23) - 1, kMin = -(1 << 23);
  const std::vector<std::pair<int32_t, int32_t>> pairs = {
      {0, 0},           {1, -1},          {-1, 1},          {kMax, kMin},     {kMin, kMax},
      {kMax, kMax},     {kMin, kMin},     {kMax, 1},        {kMin, -1},       {kMin + 1, 1},
      {1 << 22, -(1 << 22)}, {-(1 << 22), 1 << 22}, {123456, 654321}, {-7654321, 1234567},
      {kMax, 0},        {0, kMin},        {kMax - 1, -1},   {5, 5},
  };
  std::vector<int32_t> a, b;  // stereo: the pairs on the left, swapped on the right
  for (int repeat = 0; repeat < 20; ++repeat)
    for (auto [x, y] : pairs) {
      a.insert(a.end(), {x * 256, y * 256});
      b.insert(b.end(), {y * 256, x * 256});
    }
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, b);
  for (bool sum : {false, true}) {
    SCOPED_TRACE(sum ? "sum" : "difference");
    std::vector<std::string> args = {"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o",
                                     P("o.wav"), "--block", "5", "--outputs", dir_.string()};
    if (sum) args.push_back("--add");
    const Result r = Run(args);
    ASSERT_EQ(r.status, sum ? 0 : 8) << r.err;
    EXPECT_NE(r.out.find("format: 2 channels, 96000 Hz, 24-bit PCM in WAV"), std::string::npos)
        << r.out;
    SF_INFO info;
    const std::vector<int32_t> got = ReadAudio<int32_t>(P("o.wav"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(got.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      const int64_t x = a[i] / 256, y = b[i] / 256;
      const int64_t exact = sum ? x + y : x - y;
      const int64_t want = std::clamp<int64_t>(exact, kMin, kMax);
      ASSERT_EQ(got[i] % 256, 0) << "sample " << i << " is not 24-bit";
      ASSERT_EQ(got[i] / 256, want) << "sample " << i << ": " << x << (sum ? " + " : " - ") << y;
    }
    EXPECT_EQ(ReadAudio<int32_t>(P("o.out0.wav"), &info), a);
    EXPECT_EQ(ReadAudio<int32_t>(P("o.out1.wav"), &info), b);
  }
}

// --as: renders in two formats, read through libsndfile's conversion as one
// type; the expected values come from libsndfile's reading here.
TEST_F(ProcessTest, InputsReadAsOneType) {
  const int frames = 600;
  std::vector<int32_t> pcm24(frames), pcm32(frames);
  std::vector<float> floats(frames);
  for (int i = 0; i < frames; ++i) {
    const double x = std::sin(i * 0.05) * (i < 500 ? 0.9 : 1.2);  // the last 100 beyond full scale
    floats[i] = static_cast<float>(x * 0.999);
    pcm24[i] = static_cast<int32_t>(std::clamp(std::lround(x * 8388607.0), -8388608L, 8388607L)) * 256;
    pcm32[i] = static_cast<int32_t>(std::clamp(x * 2147483647.0, -2147483648.0, 2147483647.0)) ^ 0x5A;
  }
  WriteAudio(P("master.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, pcm24);
  WriteAudio(P("bounce.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, floats);
  WriteAudio(P("deep.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 48000, pcm32);

  // libsndfile's own reading of a file as float, and as values on the float
  // scale turned into an integer type as --help says: times 2^(bits-1),
  // rounded to the nearest, clipped.
  auto readFloat = [](const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
  };
  auto readInteger = [](const std::string& path, int bits) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<double> values(static_cast<size_t>(info.frames));
    sf_readf_double(file, values.data(), info.frames);
    sf_close(file);
    std::vector<int64_t> samples;
    const double top = std::ldexp(1.0, bits - 1);
    for (double v : values) samples.push_back(std::llrint(std::clamp(v * top, -top, top - 1)));
    return samples;
  };

  {  // Without --as: refused, naming it.
    const Result r = Run({"process", DIFF_PLUGIN, P("master.wav"), P("bounce.wav"), "-o", P("o.wav")});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("use --as TYPE"), std::string::npos) << r.err;
  }
  {  // f32: the 24-bit master as float, the float bounce as it is.
    const Result r = Run({"process", DIFF_PLUGIN, P("master.wav"), P("bounce.wav"), "-o",
                          P("o.wav"), "--as", "f32"});
    ASSERT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.out.find("read as 32-bit float (--as f32): " + P("master.wav") +
                         " is 24-bit PCM, " + P("bounce.wav") + " is 32-bit float\n"),
              std::string::npos)
        << r.out;
    const std::vector<float> x = readFloat(P("master.wav"));
    const std::vector<float> y = readFloat(P("bounce.wav"));
    SF_INFO info;
    const std::vector<float> got = ReadAudio<float>(P("o.wav"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(got.size(), x.size());
    for (int i = 0; i < frames; ++i) ASSERT_EQ(got[i], x[i] - y[i]) << "frame " << i;
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[10], pcm24[10] / 2147483648.0f);  // 24-bit to float divides by 2^23
  }
  {  // s16: float to integer clips at full scale.
    const Result r = Run({"process", DIFF_PLUGIN, P("bounce.wav"), P("master.wav"), "-o",
                          P("o.wav"), "--as", "s16"});
    ASSERT_EQ(r.status, 8) << r.err;
    const std::vector<int64_t> x = readInteger(P("bounce.wav"), 16);
    const std::vector<int64_t> y = readInteger(P("master.wav"), 16);
    EXPECT_EQ(*std::max_element(x.begin(), x.end()), 32767);  // clipped
    SF_INFO info;
    const std::vector<int16_t> got = ReadAudio<int16_t>(P("o.wav"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(got.size(), x.size());
    for (int i = 0; i < frames; ++i)
      ASSERT_EQ(got[i], std::clamp<int64_t>(x[i] - y[i], -32768, 32767)) << "frame " << i;
  }
  {  // s24 from 32-bit PCM: rounded to the nearest 24-bit value, written as 24-bit.
    const Result r = Run({"process", DIFF_PLUGIN, P("deep.wav"), P("master.wav"), "-o",
                          P("o.wav"), "--as", "s24", "--add"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info;
    const std::vector<int32_t> got = ReadAudio<int32_t>(P("o.wav"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(got.size(), pcm32.size());
    const std::vector<int64_t> x = readInteger(P("deep.wav"), 24);
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(x[i], std::clamp<int64_t>(std::llrint(pcm32[i] / 256.0), -8388608, 8388607));
      const int64_t want = std::clamp<int64_t>(x[i] + pcm24[i] / 256, -8388608, 8388607);
      ASSERT_EQ(got[i], want * 256) << "frame " << i << " from " << pcm32[i];
    }
  }
}

// The outputs are the same bytes on every run: no PEAK chunk (and its time
// stamp) in a float file of any container.
TEST_F(ProcessTest, OutputsAreReproducible) {
  std::vector<float> a(3000), b(3000);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(std::sin(i * 0.01));
    b[i] = a[i] * 0.5f;
  }
  const std::pair<const char*, int> containers[] = {
      {"wav", SF_FORMAT_WAV}, {"aiff", SF_FORMAT_AIFF}, {"rf64", SF_FORMAT_RF64},
      {"w64", SF_FORMAT_W64}, {"caf", SF_FORMAT_CAF},   {"au", SF_FORMAT_AU}};
  for (const auto& [ext, container] : containers) {
    SCOPED_TRACE(ext);
    WriteAudio(P(std::string("a.") + ext), container | SF_FORMAT_FLOAT, 2, 44100, a);
    WriteAudio(P(std::string("b.") + ext), container | SF_FORMAT_FLOAT, 2, 44100, b);
    std::string bytes[2];
    for (int run = 0; run < 2; ++run) {
      const std::string out = P(std::string("o") + std::to_string(run) + "." + ext);
      const Result r = Run({"process", DIFF_PLUGIN, P(std::string("a.") + ext),
                            P(std::string("b.") + ext), "-o", out});
      ASSERT_EQ(r.status, 8) << r.err;
      bytes[run] = ReadText(out);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(bytes[0].find("PEAK"), std::string::npos) << "a PEAK chunk, with its time stamp";
  }
}

// --fail-above and --json: the exit status a script reads, and the summary
// it parses.
TEST_F(ProcessTest, FailAboveAndJson) {
  std::vector<float> a(4800, 0.25f);
  std::vector<float> b = a;
  b[2 * 100 + 1] = 0.75f;  // channel 2, frame 100: -0.5, -6.02 dBFS
  WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, a);
  WriteAudio(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, b);
  struct Case {
    std::string in1;
    const char* threshold;
    int status;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"b.wav", "-10", 8, "null test: FAILED: the largest difference is above -10.00 dBFS"},
      {"b.wav", "-6", 0, "null test: passed: the largest difference is not above -6.00 dBFS"},
      {"b.wav", "-6.03", 8, "FAILED"},
      {"a.wav", "-300", 0, "passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in1 + " " + c.threshold);
    const Result r = Run({"process", DIFF_PLUGIN, P("a.wav"), P(c.in1), "-o", P("d.wav"),
                          "--fail-above", c.threshold});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(P("d.wav")));
  }

  Result r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--json",
                  "--fail-above", "-10"});
  EXPECT_EQ(r.status, 8);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["mode"], "difference");
  EXPECT_EQ(j["inputs"][1]["path"], P("b.wav"));
  EXPECT_EQ(j["inputs"][1]["sample_format"], "32-bit float");
  EXPECT_EQ(j["output"], P("d.wav"));
  EXPECT_EQ(j["format"]["channels"], 2);
  EXPECT_EQ(j["format"]["sample_rate"], 48000);
  EXPECT_EQ(j["format"]["frames"], 2400);
  EXPECT_EQ(j["format"]["as"], nullptr);
  const double db = 20 * std::log10(0.5);
  // Output 2: -0.5 at one of 4800 samples; only channel 2 has it.
  EXPECT_NEAR(j["output2"]["peak_dbfs"].get<double>(), db, 1e-4);
  EXPECT_NEAR(j["output2"]["rms_dbfs"].get<double>(), 20 * std::log10(0.5 / std::sqrt(4800.0)), 1e-4);
  ASSERT_EQ(j["output2"]["channels"].size(), 2u);
  EXPECT_EQ(j["output2"]["channels"][0]["peak_dbfs"], nullptr);  // silence
  EXPECT_EQ(j["output2"]["channels"][0]["identical"], true);
  EXPECT_EQ(j["output2"]["channels"][0]["first_difference_frame"], nullptr);
  EXPECT_NEAR(j["output2"]["channels"][1]["rms_dbfs"].get<double>(),
              20 * std::log10(0.5 / std::sqrt(2400.0)), 1e-4);
  EXPECT_EQ(j["output2"]["channels"][1]["first_difference_frame"], 100);
  EXPECT_EQ(j["verdict"]["identical"], false);
  EXPECT_EQ(j["verdict"]["first_difference"]["frame"], 100);
  EXPECT_EQ(j["verdict"]["first_difference"]["channel"], 2);
  EXPECT_NEAR(j["verdict"]["first_difference"]["seconds"].get<double>(), 100 / 48000.0, 1e-6);
  EXPECT_NEAR(j["verdict"]["largest_difference_dbfs"].get<double>(), db, 1e-4);
  EXPECT_EQ(j["verdict"]["fail_above_dbfs"], -10.0);
  EXPECT_EQ(j["verdict"]["passed"], false);
  EXPECT_EQ(j["plugin_mismatches"], 0);
  EXPECT_EQ(j["exit_status"], 8);

  // Sum mode and identical inputs.
  r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("d.wav"), "--json", "--add"});
  EXPECT_EQ(r.status, 0);
  const nlohmann::json sum = nlohmann::json::parse(r.out);
  EXPECT_EQ(sum["mode"], "sum");
  EXPECT_EQ(sum["verdict"], nullptr);
  EXPECT_NEAR(sum["output2"]["peak_dbfs"].get<double>(), 20 * std::log10(0.5), 1e-4);
  r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("a.wav"), "-o", P("d.wav"), "--json"});
  const nlohmann::json same = nlohmann::json::parse(r.out);
  EXPECT_EQ(same["verdict"]["identical"], true);
  EXPECT_EQ(same["verdict"]["first_difference"], nullptr);
  EXPECT_EQ(same["verdict"]["largest_difference_dbfs"], nullptr);
  EXPECT_EQ(same["verdict"]["passed"], true);
}


// Samples as libsndfile reads them in floating point, full scale 1.0.
std::vector<double> ReadNormalised(const fs::path& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<double> samples(static_cast<size_t>(info->frames * info->channels));
  EXPECT_EQ(sf_readf_double(file, samples.data(), info->frames), info->frames);
  sf_close(file);
  return samples;
}

// The RMS, in dBFS, of frames [first, first + frames) of all channels.
double RmsDbfs(const std::vector<double>& samples, int channels, int64_t first, int64_t frames) {
  long double sum = 0;
  for (int64_t i = first * channels; i < (first + frames) * channels; ++i)
    sum += static_cast<long double>(samples[static_cast<size_t>(i)]) * samples[static_cast<size_t>(i)];
  return 10 * std::log10(static_cast<double>(sum / (frames * channels)));
}

// The example bounces: the second 137.25 frames later and 0.5 dB quieter,
// with noise at -100 dBFS RMS. --match finds both and leaves the noise.
TEST_F(ProcessTest, MatchedNullTestOfALaterQuieterBounce) {
  const std::string a = EXAMPLES_DIR "/render-bounce-a.wav";
  const std::string b = EXAMPLES_DIR "/render-bounce-b.wav";
  Result r = Run({"process", DIFF_PLUGIN, a, b, "-o", P("d.wav"), "--match", "--json"});
  ASSERT_EQ(r.status, 8) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& m = j["match"];
  EXPECT_NEAR(m["offset_frames"].get<double>(), 137.25, 0.01);
  EXPECT_NEAR(m["offset_ms"].get<double>(), 137.25 / 48.0, 0.01 / 48.0);
  EXPECT_NEAR(m["gain_db"].get<double>(), 0.5, 0.01);
  for (const auto& channel : m["channels"]) EXPECT_NEAR(channel["gain_db"].get<double>(), 0.5, 0.01);
  EXPECT_EQ(m["drift_ppm"], nullptr);
  EXPECT_EQ(m["resampled"], true);
  EXPECT_EQ(m["processed_as"], "32-bit float");
  EXPECT_EQ(j["format"]["sample_format"], "32-bit float");
  // The residual is the bounce's noise, scaled by the gain found: -99.5 dBFS
  // (the filter passes the white noise up to 0.48 of the rate; the converter
  // used before took 0.13 dB of it away above 97 % of the band).
  const double residual = m["residual_rms_dbfs"].get<double>();
  EXPECT_NEAR(residual, -99.5, 0.1);
  EXPECT_EQ(j["output2"]["rms_dbfs"], m["residual_rms_dbfs"]);

  // The figures, worked out here from the files over the frames compared.
  const int64_t first = m["compared"]["first_frame"].get<int64_t>();
  const int64_t frames = m["compared"]["frames"].get<int64_t>();
  EXPECT_LE(first, 160);
  EXPECT_GE(first + frames, 288000 - 160 - 138);
  SF_INFO info0, info2;
  const std::vector<double> in0 = ReadNormalised(a, &info0);
  const std::vector<double> out2 = ReadNormalised(P("d.wav"), &info2);
  EXPECT_EQ(info2.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  ASSERT_EQ(info2.frames, info0.frames);
  const double out2Rms = RmsDbfs(out2, 2, first, frames);
  EXPECT_NEAR(residual, out2Rms, 0.001);
  EXPECT_NEAR(m["null_depth_db"].get<double>(), RmsDbfs(in0, 2, first, frames) - out2Rms, 0.001);

  // The text summary says the same.
  r = Run({"process", DIFF_PLUGIN, a, b, "-o", P("d.wav"), "--match"});
  ASSERT_EQ(r.status, 8) << r.err;
  for (const char* line : {"output 2 = " EXAMPLES_DIR "/render-bounce-a.wav - " EXAMPLES_DIR
                           "/render-bounce-b.wav (matched) -> ",
                           "\nmatched in 32-bit float (--match): ", " is 24-bit PCM\n",
                           "\nmatch: offset +137.2", "frames (+2.859", "ms: IN1 is later), gain +0.",
                           "dB applied to IN1\n",
                           "\nmatch: measured at 4 of 4 points along the files",
                           "; IN1 resampled (windowed sinc, 256 taps)\n", "\nmatch: null depth "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // --fail-above judges the matched residual (its largest sample is near
  // -85 dBFS), not the plain difference.
  struct Case {
    bool match;
    const char* threshold;
    int status;
  };
  for (const Case& c : {Case{true, "-80", 0}, Case{true, "-90", 8}, Case{false, "-80", 8}}) {
    SCOPED_TRACE(std::string(c.match ? "matched, " : "plain, ") + c.threshold);
    std::vector<std::string> args = {"process", DIFF_PLUGIN, a,           b,
                                     "-o",      P("d.wav"),  "--fail-above", c.threshold};
    if (c.match) args.push_back("--match");
    r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

// Renders that need no matching, or only a shift by whole frames, null as
// the plain test does: the first difference stays where it is, the rest is
// exact.
TEST_F(ProcessTest, MatchedRendersIdenticalInPartKeepTheirFirstDifference) {
  SF_INFO info;
  const std::vector<int16_t> b = ReadAudio<int16_t>(EXAMPLES_DIR "/render-b.wav", &info);
  std::vector<int16_t> later(250 * 2, 0);
  later.insert(later.end(), b.begin(), b.end());
  WriteAudio(P("b-later.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, later);
  Result r = Run({"process", DIFF_PLUGIN, EXAMPLES_DIR "/render-a.wav",
                  EXAMPLES_DIR "/render-b.wav", "-o", P("plain.wav")});
  ASSERT_EQ(r.status, 8) << r.err;
  const std::vector<int16_t> plain = ReadAudio<int16_t>(P("plain.wav"), &info);

  for (const auto& [in1, offset] : {std::pair<std::string, int>{EXAMPLES_DIR "/render-b.wav", 0},
                                    std::pair<std::string, int>{P("b-later.wav"), 250}}) {
    SCOPED_TRACE(in1);
    r = Run({"process", DIFF_PLUGIN, EXAMPLES_DIR "/render-a.wav", in1, "-o", P("m.wav"),
             "--match", "--json"});
    ASSERT_EQ(r.status, 8) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["match"]["offset_frames"], offset);
    EXPECT_EQ(j["match"]["resampled"], false);
    EXPECT_EQ(j["match"]["gain_db"], 0.0);
    EXPECT_EQ(j["match"]["compared"]["first_frame"], 0);
    EXPECT_EQ(j["match"]["compared"]["frames"], 96000);
    EXPECT_EQ(j["verdict"]["first_difference"]["frame"], 36000);
    EXPECT_EQ(j["verdict"]["first_difference"]["channel"], 2);
    EXPECT_EQ(j["output2"]["channels"][0]["identical"], true);
    const std::vector<float> matched = ReadAudio<float>(P("m.wav"), &info);
    ASSERT_EQ(matched.size(), plain.size());
    int wrong = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      if (matched[i] != plain[i] / 32768.0f && wrong++ < 5)
        ADD_FAILURE() << "sample " << i << ": " << matched[i] << ", plain " << plain[i];
  }
}

// --match reads both inputs in floating point, so it also takes formats that
// process does not run otherwise (once a crash: the type was looked up in
// IN0's missing format).
TEST_F(ProcessTest, MatchedInputsOfAFormatRunOnlyThroughFloat) {
  const fxhost_signals::Piece piece(1, 48000);
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_ULAW, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8}) {
    SCOPED_TRACE(format);
    fxhost_signals::WriteSamples(P("a.wav"), format, 1, 48000, piece.Take(48000));
    fxhost_signals::WriteSamples(P("b.wav"), format, 1, 48000,
                                 fxhost_signals::Later(piece, 48000, {25, 0, 0, 0}));
    Result r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("d.wav")});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find(" is not supported"), std::string::npos) << r.err;
    r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("d.wav"), "--match"});
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nmatched in 32-bit float (--match): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nmatch: offset +25"), std::string::npos) << r.out;
  }
}

// Clock drift: a take 10 ppm long, later and quieter, with noise.
TEST_F(ProcessTest, MatchedClockDrift) {
  const fxhost_signals::Piece piece(2, 44100);
  const int64_t frames = 6 * 44100;
  const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  fxhost_signals::WriteSamples(P("a.wav"), format, 2, 44100, piece.Take(frames));
  fxhost_signals::WriteSamples(P("b.wav"), format, 2, 44100,
                               fxhost_signals::Later(piece, frames, {137.25, -0.5, 10, 1e-5}));
  const Result r = Run({"process", DIFF_PLUGIN, P("a.wav"), P("b.wav"), "-o", P("d.wav"),
                        "--match", "--drift", "--json"});
  ASSERT_EQ(r.status, 8) << r.err;
  const nlohmann::json m = nlohmann::json::parse(r.out)["match"];
  EXPECT_NEAR(m["offset_frames"].get<double>(), 137.25, 0.01);
  EXPECT_NEAR(m["gain_db"].get<double>(), 0.5, 0.01);
  EXPECT_NEAR(m["drift_ppm"].get<double>(), 10, 0.5);
  const double residual = m["residual_rms_dbfs"].get<double>();
  EXPECT_LE(residual, -99.5 + 0.25);
  EXPECT_GE(residual, -99.5 - 0.5);
}

// The picture: well-formed SVG whose lines show the levels along the file,
// read back through its own axes.
class Svg {
 public:
  explicit Svg(const std::string& path) : doc_(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET)) {}
  ~Svg() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  bool ok() const { return doc_ != nullptr; }
  std::string RootName() const { return reinterpret_cast<const char*>(xmlDocGetRootElement(doc_)->name); }

  // The elements an XPath expression selects (SVG's namespace ignored).
  std::vector<xmlNodePtr> Select(const std::string& xpath) const {
    std::vector<xmlNodePtr> nodes;
    xmlXPathContextPtr context = xmlXPathNewContext(doc_);
    xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    if (found != nullptr && found->nodesetval != nullptr)
      for (int i = 0; i < found->nodesetval->nodeNr; ++i) nodes.push_back(found->nodesetval->nodeTab[i]);
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    return nodes;
  }
  static std::string Attribute(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }
  static std::string Text(xmlNodePtr node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }

 private:
  xmlDocPtr doc_;
};

// A panel's axes: level labels at the left (dBFS, by y) and time labels
// below (seconds, by x), each a straight line through two of its labels.
struct Axes {
  double dbAt0 = 0, dbPerY = 0, secondsAt0 = 0, secondsPerX = 0;
  double Db(double y) const { return dbAt0 + dbPerY * y; }
  double Seconds(double x) const { return secondsAt0 + secondsPerX * x; }
};

Axes AxesOf(xmlNodePtr panel) {
  std::vector<std::pair<double, double>> levels, times;  // (coordinate, value)
  for (xmlNodePtr n = panel->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || Svg::Attribute(n, "class") != "axis") continue;
    const std::string anchor = Svg::Attribute(n, "text-anchor");
    const double value = std::stod(Svg::Text(n));
    if (anchor == "end") levels.push_back({std::stod(Svg::Attribute(n, "y")) - 4, value});
    if (anchor == "middle") times.push_back({std::stod(Svg::Attribute(n, "x")), value});
  }
  Axes axes;
  if (levels.size() < 2 || times.size() < 2) {
    ADD_FAILURE() << "a panel without axes";
    return axes;
  }
  axes.dbPerY = (levels.back().second - levels.front().second) / (levels.back().first - levels.front().first);
  axes.dbAt0 = levels.front().second - axes.dbPerY * levels.front().first;
  axes.secondsPerX = (times.back().second - times.front().second) / (times.back().first - times.front().first);
  axes.secondsAt0 = times.front().second - axes.secondsPerX * times.front().first;
  return axes;
}

// (seconds, dBFS) of every point of a series' lines.
std::vector<std::pair<double, double>> PointsOf(xmlNodePtr series, const Axes& axes) {
  std::vector<std::pair<double, double>> points;
  for (xmlNodePtr n = series->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    std::istringstream list(Svg::Attribute(n, "points"));
    std::string pair;
    while (list >> pair) {
      const size_t comma = pair.find(',');
      points.push_back({axes.Seconds(std::stod(pair.substr(0, comma))),
                        axes.Db(std::stod(pair.substr(comma + 1)))});
    }
  }
  return points;
}

TEST_F(ProcessTest, PlotShowsTheNullOverTime) {
  // The example renders, one under a name with XML's own characters: the
  // right channel differs from 0.75 s on by a tone of RMS -63.01 dBFS, the
  // left channel not at all.
  const std::string a = P("a & <b>.wav");
  fs::copy_file(EXAMPLES_DIR "/render-a.wav", a);
  Result r = Run({"process", DIFF_PLUGIN, a, EXAMPLES_DIR "/render-b.wav", "-o", P("d.wav"),
                  "--plot", P("null.svg")});
  ASSERT_EQ(r.status, 8) << r.err;
  {
    Svg svg(P("null.svg"));
    ASSERT_TRUE(svg.ok()) << "not well-formed";
    EXPECT_EQ(svg.RootName(), "svg");
    const auto titles = svg.Select("//*[local-name()='text'][@class='title']");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_NE(Svg::Text(titles[0]).find("a & <b>.wav - "), std::string::npos) << Svg::Text(titles[0]);
    const auto panels = svg.Select("//*[local-name()='g'][@class='panel']");
    ASSERT_EQ(panels.size(), 2u);  // one per channel, no offset without --match
    const auto rms = svg.Select("//*[local-name()='g'][@data-series='output2-rms']");
    const auto in0 = svg.Select("//*[local-name()='g'][@data-series='in0-rms']");
    ASSERT_EQ(rms.size(), 2u);
    ASSERT_EQ(in0.size(), 2u);
    const Axes left = AxesOf(panels[0]), right = AxesOf(panels[1]);
    const auto leftPoints = PointsOf(rms[0], left);
    const auto rightPoints = PointsOf(rms[1], right);
    ASSERT_GT(leftPoints.size(), 100u);
    ASSERT_EQ(rightPoints.size(), leftPoints.size());
    const double floor = leftPoints[0].second;
    EXPECT_LE(floor, -80.0);  // the bottom of the scale, below every level drawn
    for (const auto& [t, db] : leftPoints) EXPECT_NEAR(db, floor, 0.05) << t;
    int during = 0;
    for (const auto& [t, db] : rightPoints) {
      if (t < 0.74) {
        EXPECT_NEAR(db, floor, 0.05) << t;
      }
      if (t > 0.76) {
        EXPECT_NEAR(db, -63.01, 0.3) << t;
        ++during;
      }
    }
    EXPECT_GT(during, 50);
    // The input's level, for scale: the chord at full level, -12 dBFS or so.
    double loudest = -300;
    for (const auto& [t, db] : PointsOf(in0[0], left)) loudest = std::max(loudest, db);
    EXPECT_GT(loudest, -20.0);
    EXPECT_LT(loudest, -3.0);
  }

  // With --match: the offset along the file, one circle a point measured.
  r = Run({"process", DIFF_PLUGIN, EXAMPLES_DIR "/render-bounce-a.wav",
           EXAMPLES_DIR "/render-bounce-b.wav", "-o", P("d.wav"), "--match", "--json", "--plot",
           P("match.svg")});
  ASSERT_EQ(r.status, 8) << r.err;
  const nlohmann::json m = nlohmann::json::parse(r.out)["match"];
  Svg svg(P("match.svg"));
  ASSERT_TRUE(svg.ok()) << "not well-formed";
  const auto panels = svg.Select("//*[local-name()='g'][@class='panel']");
  ASSERT_EQ(panels.size(), 3u);
  const auto circles = svg.Select("//*[local-name()='g'][@data-series='offset-points']/*[local-name()='circle']");
  EXPECT_EQ(static_cast<int>(circles.size()), m["points_used"].get<int>());
  const auto model = svg.Select("//*[local-name()='g'][@data-series='offset-model']");
  ASSERT_EQ(model.size(), 1u);
  const Axes offsetAxes = AxesOf(panels[2]);
  for (const auto& [t, offset] : PointsOf(model[0], offsetAxes)) EXPECT_NEAR(offset, 137.25, 0.02) << t;
  const auto rms = svg.Select("//*[local-name()='g'][@data-series='output2-rms']");
  ASSERT_EQ(rms.size(), 2u);
  for (const auto& [t, db] : PointsOf(rms[0], AxesOf(panels[0]))) EXPECT_NEAR(db, -99.6, 1.5) << t;

  // A part of the files: the time axis is IN0's, from --start to --end, and
  // the offset's points and line stay on it.
  r = Run({"process", DIFF_PLUGIN, EXAMPLES_DIR "/render-bounce-a.wav",
           EXAMPLES_DIR "/render-bounce-b.wav", "-o", P("d.wav"), "--match", "--start", "1",
           "--end", "5", "--plot", P("part.svg")});
  ASSERT_EQ(r.status, 8) << r.err;
  Svg part(P("part.svg"));
  ASSERT_TRUE(part.ok());
  const auto partPanels = part.Select("//*[local-name()='g'][@class='panel']");
  ASSERT_EQ(partPanels.size(), 3u);
  std::vector<double> times;
  for (xmlNodePtr n = partPanels[0]->children; n != nullptr; n = n->next)
    if (n->type == XML_ELEMENT_NODE && Svg::Attribute(n, "class") == "axis" &&
        Svg::Attribute(n, "text-anchor") == "middle")
      times.push_back(std::stod(Svg::Text(n)));
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(*std::min_element(times.begin(), times.end()), 1.0);
  EXPECT_EQ(*std::max_element(times.begin(), times.end()), 5.0);
  const Axes partAxes = AxesOf(partPanels[2]);
  const auto partModel = part.Select("//*[local-name()='g'][@data-series='offset-model']");
  ASSERT_EQ(partModel.size(), 1u);
  for (const auto& [t, offset] : PointsOf(partModel[0], partAxes)) {
    EXPECT_NEAR(offset, 137.25, 0.02) << t;
    EXPECT_GE(t, 1.0 - 1e-6);
    EXPECT_LE(t, 5.0 + 1e-6);
  }
}

// --spectrum end to end: IN1 = IN0 through a high shelf of +2 dB above
// 4 kHz plus noise at -120 dBFS, both written as 32-bit float files. The
// JSON's bands give the shelf's gain and phase, output 2's weighted levels
// are those of the file written, and IN0's loudness is that of the
// reference; the plot gains the spectrum panels and the momentary loudness.
TEST_F(ProcessTest, SpectrumOfAFilteredRender) {
  namespace ref = spectrum_reference;
  const double rate = 48000;
  const size_t frames = 1 << 17;
  auto shelf = [](double hz) {
    const double g = std::pow(10.0, 2.0 / 20);
    return ref::Complex(1, hz / (4000 / std::sqrt(g))) / ref::Complex(1, hz / (4000 * std::sqrt(g)));
  };
  const fxhost_signals::Piece piece(2, rate, 5);
  const std::vector<double> music = piece.Take(static_cast<int64_t>(frames));
  std::vector<double> channels[2], filtered[2];
  for (int c = 0; c < 2; ++c) {
    for (size_t i = 0; i < frames; ++i)
      channels[c].push_back(music[2 * i + static_cast<size_t>(c)] +
                            0.02 * fxhost_signals::Noise(i * 2 + static_cast<size_t>(c)));
    filtered[c] = ref::Filtered(channels[c], rate, shelf);
  }
  std::vector<double> in0, in1;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) {
      in0.push_back(channels[c][i]);
      in1.push_back(filtered[c][i] + 1e-6 * fxhost_signals::Noise(1000000 + 2 * i + c));
    }
  fxhost_signals::WriteSamples(P("in0.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, in0);
  fxhost_signals::WriteSamples(P("in1.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, in1);

  Result r = Run({"process", DIFF_PLUGIN, P("in0.wav"), P("in1.wav"), "-o", P("d.wav"), "--json",
                  "--spectrum", "--band", "1000-4000", "--plot", P("spectrum.svg")});
  ASSERT_EQ(r.status, 8) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_TRUE(j.contains("spectrum"));
  const nlohmann::json& sp = j["spectrum"];
  EXPECT_EQ(sp["fft_length"], 16384);
  EXPECT_EQ(sp["window"], "hann");
  EXPECT_EQ(sp["band_hz"], nlohmann::json::array({1000.0, 4000.0}));
  ASSERT_EQ(sp["channels"].size(), 2u);
  int checked = 0;
  for (int c = 0; c < 2; ++c) {
    const nlohmann::json& channel = sp["channels"][c];
    ASSERT_EQ(channel["bands"].size(), 31u);
    for (size_t b = 0; b < 31; ++b) {
      const nlohmann::json& band = channel["bands"][b];
      for (const char* key : {"hz", "in0_dbfs", "in1_dbfs", "residual_dbfs", "gain_db", "phase_deg",
                              "coherence", "null_depth_db"})
        ASSERT_TRUE(band.contains(key)) << key;
      if (!(band["coherence"].get<double>() > 0.99)) continue;
      double lo, hi;
      ref::BandEdges(static_cast<int>(b) - 17, &lo, &hi);
      double meanPower, phase;
      ref::BandTransfer(channels[c], rate, shelf, lo, hi, &meanPower, &phase);
      EXPECT_NEAR(band["gain_db"].get<double>(), 10 * std::log10(meanPower), 0.05) << band["hz"];
      EXPECT_NEAR(band["phase_deg"].get<double>(), phase * 180 / ref::kPi, 1.0) << band["hz"];
      ++checked;
    }
  }
  EXPECT_GE(checked, 50);

  // Output 2's weighted levels, worked out from the file written.
  SF_INFO info;
  const std::vector<double> out = ReadNormalised(P("d.wav"), &info);
  double a = 0, band = 0;
  for (int c = 0; c < 2; ++c) {
    std::vector<double> one;
    for (size_t i = 0; i < frames; ++i) one.push_back(out[2 * i + static_cast<size_t>(c)]);
    a += ref::WeightedMeanSquare(one, rate, [](double hz) {
      return hz > 0 ? std::pow(10.0, ref::ADb(hz) / 10) : 0.0;
    }) / 2;
    band += ref::WeightedMeanSquare(one, rate, [](double hz) { return hz >= 1000 && hz <= 4000 ? 1.0 : 0.0; }) / 2;
  }
  EXPECT_NEAR(sp["a_weighted_rms_dbfs"].get<double>(), 10 * std::log10(a), 0.1);
  EXPECT_NEAR(sp["band_rms_dbfs"].get<double>(), 10 * std::log10(band), 0.1);

  const nlohmann::json& loudness = sp["loudness"];
  EXPECT_NEAR(loudness["in0"]["integrated_lufs"].get<double>(), ref::IntegratedLoudness(in0, 2), 0.1);
  EXPECT_NEAR(loudness["residual_relative_lu"].get<double>(),
              loudness["residual"]["integrated_lufs"].get<double>() -
                  loudness["in0"]["integrated_lufs"].get<double>(), 1e-3);
  EXPECT_GT(loudness["in1"]["integrated_lufs"].get<double>(), loudness["in0"]["integrated_lufs"].get<double>());
  for (const char* key : {"range_lu", "true_peak_dbtp"})
    EXPECT_TRUE(loudness["residual"][key].is_number()) << key;

  // The picture: the level panels, then per channel the spectra, the
  // transfer function and the null depth; the gain there is the JSON's.
  Svg svg(P("spectrum.svg"));
  ASSERT_TRUE(svg.ok()) << "not well-formed";
  EXPECT_EQ(svg.Select("//*[local-name()='g'][@class='panel']").size(), 2u);
  const auto panels = svg.Select("//*[local-name()='g'][@class='spectrum-panel']");
  EXPECT_EQ(panels.size(), 6u);
  EXPECT_EQ(svg.Select("//*[local-name()='g'][@data-series='output2-momentary-lufs']").size(), 2u);
  for (const char* series : {"in0-band", "in1-band", "output2-band", "phase-deg", "null-depth-db", "coherence"})
    EXPECT_EQ(svg.Select(std::string("//*[local-name()='g'][@data-series='") + series + "']").size(), 2u) << series;
  const auto gains = svg.Select("//*[local-name()='g'][@data-series='gain-db']/*[local-name()='circle']");
  ASSERT_EQ(gains.size(), 62u);
  // The gain panel's left axis: two labels give value per y.
  std::vector<std::pair<double, double>> labels;
  for (xmlNodePtr n = panels[1]->children; n != nullptr; n = n->next)
    if (n->type == XML_ELEMENT_NODE && Svg::Attribute(n, "text-anchor") == "end")
      labels.push_back({std::stod(Svg::Attribute(n, "y")) - 4, std::stod(Svg::Attribute(n, "data-value"))});
  ASSERT_GE(labels.size(), 2u);
  const double perY = (labels.back().second - labels.front().second) / (labels.back().first - labels.front().first);
  for (size_t b : {10u, 25u, 29u}) {
    const double y = std::stod(Svg::Attribute(gains[b], "cy"));
    EXPECT_NEAR(labels.front().second + perY * (y - labels.front().first),
                sp["channels"][0]["bands"][b]["gain_db"].get<double>(), 0.02) << b;
  }

  // The text: the octave table and the loudness lines.
  r = Run({"process", DIFF_PLUGIN, P("in0.wav"), P("in1.wav"), "-o", P("d.wav"), "--spectrum"});
  ASSERT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.out.find("spectrum: 16384-point FFT, Hann window, 50 % overlap, 15 segments averaged"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("spectrum of channel 2 at the octave centres:\n  Hz          31.5     63"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  gain dB    +0.00  +0.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("loudness: output 2 "), std::string::npos) << r.out;
}

// --spectrum with --match: the figures cover the frames compared, IN1 as
// matched; and nothing of --spectrum without it.
TEST_F(ProcessTest, SpectrumOfMatchedInputs) {
  const std::string a = EXAMPLES_DIR "/render-bounce-a.wav";
  const std::string b = EXAMPLES_DIR "/render-bounce-b.wav";
  Result r = Run({"process", DIFF_PLUGIN, a, b, "-o", P("d.wav"), "--match", "--json", "--spectrum",
                  "--fft-length", "4096", "--band", "0-30000"});
  ASSERT_EQ(r.status, 8) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& sp = j["spectrum"];
  EXPECT_EQ(sp["fft_length"], 4096);
  // The residual is the bounce's noise at -100 dBFS (scaled by the gain):
  // all of it, up to Nyquist, as the level of output 2 says.
  EXPECT_EQ(sp["band_hz"], nlohmann::json::array({0.0, 24000.0}));
  EXPECT_NEAR(sp["band_rms_dbfs"].get<double>(), j["output2"]["rms_dbfs"].get<double>(), 0.05);
  const double in0 = sp["loudness"]["in0"]["integrated_lufs"].get<double>();
  const double in1 = sp["loudness"]["in1"]["integrated_lufs"].get<double>();
  EXPECT_NEAR(in0, in1, 0.05);  // matched: the 0.5 dB is made up
  // The residual, at -100 dBFS, is below the absolute gate of -70 LUFS: no
  // integrated loudness, but its true peak.
  EXPECT_TRUE(sp["loudness"]["residual"]["integrated_lufs"].is_null());
  EXPECT_TRUE(sp["loudness"]["residual_relative_lu"].is_null());
  EXPECT_LT(sp["loudness"]["residual"]["true_peak_dbtp"].get<double>(), -80);
  for (const auto& band : sp["channels"][0]["bands"]) {
    if (band["hz"].get<double>() >= 100 && band["in0_dbfs"].is_number() &&
        band["in0_dbfs"].get<double>() > -80) {
      EXPECT_NEAR(band["gain_db"].get<double>(), 0.0, 0.05) << band["hz"];
    }
  }

  r = Run({"process", DIFF_PLUGIN, a, b, "-o", P("d.wav"), "--match", "--json"});
  ASSERT_EQ(r.status, 8) << r.err;
  EXPECT_FALSE(nlohmann::json::parse(r.out).contains("spectrum"));
}

TEST_F(ProcessTest, SpectrumOptions) {
  const std::string a = EXAMPLES_DIR "/render-a.wav";
  const std::string b = EXAMPLES_DIR "/render-b.wav";
  const struct {
    std::vector<std::string> options;
    int status;
    const char* says;
  } cases[] = {
      {{"--fft-length", "4096"}, 2, "--fft-length goes with --spectrum"},
      {{"--band", "20-200"}, 2, "--band goes with --spectrum"},
      {{"--spectrum", "--add"}, 2, "--spectrum analyses the null test"},
      {{"--spectrum", "--fft-length", "1000"}, 2, "a power of two from 256 to 65536"},
      {{"--spectrum", "--fft-length", "128"}, 2, "a power of two from 256 to 65536"},
      {{"--spectrum", "--fft-length", "131072"}, 2, "a power of two from 256 to 65536"},
      {{"--spectrum", "--band", "200-20"}, 2, "--band needs LO-HI in Hz"},
      {{"--spectrum", "--band", "-20-200"}, 2, "--band needs LO-HI in Hz"},
      {{"--spectrum", "--band", "20"}, 2, "--band needs LO-HI in Hz"},
      {{"--spectrum", "--band", "30000-40000"}, 5, "lies above the Nyquist frequency"},
      {{"--spectrum", "--band", "1000-40000", "--fft-length", "256"}, 8, "within 1000-24000 Hz"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"process", DIFF_PLUGIN, a, b, "-o", P("d.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << c.options[0] << " " << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
}

}  // namespace

// --report for one pair: the page holds the summary --json prints, the
// figures in words, the picture --plot draws, and links to the files; it is
// written also when an input cannot be read, and refused where an output
// may not go.
TEST_F(ProcessTest, ReportOfOnePair) {
  const std::string a = P("a & <b>.wav");
  fs::copy_file(EXAMPLES_DIR "/render-a.wav", a);
  const std::vector<std::string> pair = {"process", DIFF_PLUGIN, a, EXAMPLES_DIR "/render-b.wav"};
  auto with = [&pair](std::vector<std::string> more) {
    std::vector<std::string> args = pair;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  fs::create_directory(P("pages"));
  Result r = Run(with({"-o", P("d.wav"), "--outputs", dir_.string(), "--fail-above", "-70",
                       "--plot", P("null.svg"), "--report", P("pages/r.html")}));
  ASSERT_EQ(r.status, 8) << r.err;
  const Result json = Run(with({"-o", P("d2.wav"), "--fail-above", "-70", "--json"}));
  const std::string html = ReadText(P("pages/r.html"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(P("pages"))) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"r.html"}) << "no temporary file left";
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_NE(html.find("<title>FAILED: the inputs differ; largest difference -59.94 dBFS, first difference "
                      "at frame 36000 (0.750 s), channel 2 (--fail-above -70) - Null test: "
                      "a &amp; &lt;b&gt;.wav - render-b.wav</title>"),
            std::string::npos)
      << html.substr(0, 3000);
  const std::vector<std::string> summaries = ReportSummaries(html);
  ASSERT_EQ(summaries.size(), 1u);
  nlohmann::json expected = nlohmann::json::parse(json.out);
  expected["output"] = P("d.wav");
  EXPECT_EQ(nlohmann::json::parse(summaries[0]), expected);
  EXPECT_NE(html.find("<dt>largest difference</dt><dd>-59.94 dBFS</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>threshold (--fail-above)</dt><dd>-70.00 dBFS</dd>"), std::string::npos);
  // Links relative to the page's folder, for the inputs and every output.
  for (const char* link : {"<a href=\"../a%20%26%20%3Cb%3E.wav\">", "<a href=\"../d.wav\">",
                           "<a href=\"../d.out0.wav\">", "<a href=\"../d.out1.wav\">",
                           "<a href=\"../null.svg\">"})
    EXPECT_NE(html.find(link), std::string::npos) << link;
  const std::vector<std::string> pictures = ReportPictures(html);
  ASSERT_EQ(pictures.size(), 1u);
  const std::string svg = ReadText(P("null.svg"));
  EXPECT_EQ(pictures[0], svg.substr(svg.find("<svg")));

  // With --spectrum: the summary's object in the page, the loudness in words
  // and a table of bands per channel.
  r = Run(with({"-o", P("sp.wav"), "--spectrum", "--report", P("spectrum.html")}));
  ASSERT_EQ(r.status, 8) << r.err;  // the renders differ: the null test fails
  const Result spectrumJson = Run(with({"-o", P("sp.wav"), "--spectrum", "--json"}));
  const std::string spectrum = ReadText(P("spectrum.html"));
  const std::vector<std::string> spectrumSummaries = ReportSummaries(spectrum);
  ASSERT_EQ(spectrumSummaries.size(), 1u);
  const nlohmann::json sp = nlohmann::json::parse(spectrumJson.out)["spectrum"];
  EXPECT_EQ(nlohmann::json::parse(spectrumSummaries[0])["spectrum"], sp);
  const nlohmann::json& in0Loudness = sp["loudness"]["in0"];
  char words[160];
  std::snprintf(words, sizeof words, "<dt>IN0</dt><dd>integrated %.1f LUFS, range %.1f LU, true peak %.1f dBTP</dd>",
                in0Loudness["integrated_lufs"].get<double>(), in0Loudness["range_lu"].get<double>(),
                in0Loudness["true_peak_dbtp"].get<double>());
  EXPECT_NE(spectrum.find(words), std::string::npos) << words << "\n" << spectrum.substr(0, 3000);
  EXPECT_NE(spectrum.find("<th>band, Hz</th>"), std::string::npos);
  size_t bandRows = 0;
  for (size_t at = spectrum.find("<tr><td>1000</td>"); at != std::string::npos;
       at = spectrum.find("<tr><td>1000</td>", at + 1))
    ++bandRows;
  EXPECT_EQ(bandRows, 2u) << "the 1 kHz band of each channel";

  // Sum mode: no null test and no picture.
  r = Run(with({"-o", P("s.wav"), "--add", "--report", P("sum.html")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sum = ReadText(P("sum.html"));
  EXPECT_NE(sum.find("<strong>done</strong>: output 2 is the sum of the inputs"), std::string::npos);
  EXPECT_NE(sum.find("<p>no verdict in sum mode (output 2 = IN0 + IN1)</p>"), std::string::npos);
  EXPECT_TRUE(ReportPictures(sum).empty());

  // An input that cannot be read: the report says why.
  r = Run({"process", DIFF_PLUGIN, P("none.wav"), a, "-o", P("e.wav"), "--report", P("error.html")});
  ASSERT_EQ(r.status, 4) << r.err;
  const std::string error = ReadText(P("error.html"));
  EXPECT_NE(error.find("<strong>error</strong>: cannot read " + P("none.wav") + ": No such file or directory"),
            std::string::npos)
      << error.substr(0, 3000);
  EXPECT_NE(error.find(P("e.wav") + " (not written)"), std::string::npos);
  EXPECT_FALSE(fs::exists(P("e.wav")));
}

TEST_F(ProcessTest, ReportRefusedWhereAnOutputMayNotGo) {
  const std::string a = P("a.wav");
  const std::string b = P("b.wav");
  fs::copy_file(EXAMPLES_DIR "/render-a.wav", a);
  fs::copy_file(EXAMPLES_DIR "/render-b.wav", b);
  std::ofstream(P("kept.html")) << "an earlier report";
  fs::create_directory(P("folder"));
  struct Case {
    std::vector<std::string> more;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--report", a}, "--report " + a + " is the input " + a},
      {{"--report", P("d.wav")}, "--report " + P("d.wav") + " is the output " + P("d.wav")},
      {{"--outputs", dir_.string(), "--report", P("d.out1.wav")}, "is the output " + P("d.out1.wav")},
      {{"--plot", P("kept.html"), "--report", P("kept.html")}, "is the --plot file"},
      {{"--report", P("folder")}, "--report " + P("folder") + " is a folder"},
      {{"--report", P("nowhere/r.html")}, "cannot write --report " + P("nowhere/r.html")},
      {{"--report", ""}, "--report needs a file name"},
  };
  const auto before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"process", DIFF_PLUGIN, a, b, "-o", P("d.wav")};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.more.back().empty() ? 2 : 6) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(), before) << "nothing written, nothing changed";
  }
}
