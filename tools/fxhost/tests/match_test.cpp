// Matching IN1 to IN0 on signals made here, whose truth is known: sums of
// sinusoids evaluated at shifted and drifted times, which is exact. Tests
// the analysis (offset, gain, drift, and the inputs it must refuse) and the
// aligned input that feeds the plug-in, on both builds.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/failure.h"
#include "process/files/audio_files.h"
#include "process/match/aligned_input.h"
#include "process/match/aligned_threads.h"
#include "process/match/match_analysis.h"
#include "test_signals.h"

namespace fs = std::filesystem;

namespace fxhost {
namespace {

using fxhost_signals::kPi;
using fxhost_signals::Later;
using fxhost_signals::Piece;
using fxhost_signals::Take;
using fxhost_signals::WriteSamples;

using Signal = std::function<double(int64_t frame, int channel)>;

void WriteSignal(const fs::path& path, int format, int channels, int rate, int64_t frames,
                 const Signal& signal) {
  std::vector<double> samples;
  for (int64_t n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c) samples.push_back(signal(n, c));
  WriteSamples(path, format, channels, rate, samples);
}

class MatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: other builds' test runs share the
    // temporary folder, and may run this same test at the same time.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::random_device entropy;
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 100) << "no fresh folder in " << ::testing::TempDir();
      dir_ = fs::path(::testing::TempDir()) /
             ("fxhost-match-" + name + "-" + std::to_string(entropy()));
      if (fs::create_directory(dir_)) break;
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// What MatchInputs says: the result, or the message and status it fails with.
struct Outcome {
  bool matched = false;
  MatchResult result;
  int status = 0;
  std::string message;
};

Outcome Match(const std::string& in0, const std::string& in1, MatchOptions options = {}) {
  Outcome outcome;
  InputFile a(in0), b(in1);
  try {
    outcome.result = MatchInputs(&a, &b, options);
    outcome.matched = true;
  } catch (const Failure& failure) {
    outcome.status = failure.status;
    outcome.message = failure.message;
  }
  return outcome;
}

double Db(double gain) { return 20 * std::log10(gain); }

// The offset to a fraction of a frame, the gain per channel and the drift,
// within 0.01 frame, 0.01 dB and 0.5 ppm, on several rates, formats, offsets
// of either sign, gains and noise levels.
TEST_F(MatchTest, FindsOffsetGainAndDrift) {
  struct Case {
    const char* name;
    int rate;
    int format;
    double seconds;
    Take take;
    bool drift;
    bool resampled;  // whether IN1 must go through the resampler
  };
  const int f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const int s24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  const Case cases[] = {
      {"whole frames, -0.5 dB", 48000, f32, 3, {137, -0.5, 0, 0}, false, false},
      {"137.25 frames, -0.5 dB", 48000, f32, 3, {137.25, -0.5, 0, 0}, false, true},
      {"137.25 frames, -0.5 dB, noise", 48000, s24, 3, {137.25, -0.5, 0, 1e-5}, false, true},
      {"earlier, louder, 44.1 kHz", 44100, s24, 3, {-20.4, 0.3, 0, 3e-6}, false, true},
      {"far, 187.5 ms", 48000, f32, 3, {9000.75, -0.5, 0, 1e-5}, false, true},
      {"10 ppm drift", 48000, f32, 6, {137.25, -0.5, 10, 0}, true, true},
      {"-10 ppm drift, noise", 44100, s24, 6, {-55.6, -0.5, -10, 1e-5}, true, true},
      {"300 ppm drift", 48000, f32, 6, {3.5, 0, 300, 0}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Piece piece(2, c.rate);
    const int64_t frames = static_cast<int64_t>(c.seconds * c.rate);
    WriteSamples(P("a.wav"), c.format, 2, c.rate, piece.Take(frames));
    WriteSamples(P("b.wav"), c.format, 2, c.rate, Later(piece, frames, c.take));
    MatchOptions options;
    options.drift = c.drift;
    const Outcome o = Match(P("a.wav"), P("b.wav"), options);
    ASSERT_TRUE(o.matched) << o.message;
    const Alignment& a = o.result.alignment;
    EXPECT_NEAR(a.offset, c.take.offset, 0.01);
    ASSERT_EQ(a.gains.size(), 2u);
    for (double gain : a.gains) EXPECT_NEAR(Db(gain), -c.take.gainDb, 0.01);
    EXPECT_NEAR(Db(o.result.gainAll), -c.take.gainDb, 0.01);
    EXPECT_NEAR(a.drift * 1e6, c.take.ppm, 0.5);
    if (!c.drift) {
      EXPECT_EQ(a.drift, 0.0);
    }
    EXPECT_EQ(a.resample, c.resampled);
    EXPECT_EQ(o.result.pointsUsed, static_cast<int>(o.result.points.size()));
    std::printf("%-32s offset error %+.2e frames, gain error %+.2e dB, drift error %+.2e ppm\n",
                c.name, a.offset - c.take.offset, Db(a.gains[0]) + c.take.gainDb,
                a.drift * 1e6 - c.take.ppm);
  }
}

// Renders that differ by whole frames only, or not at all, are matched by a
// plain shift without a gain: their null is then exact.
TEST_F(MatchTest, WholeFramesAndNoGainAreKeptExact) {
  const Piece piece(2, 48000);
  const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  const int64_t frames = 150000;
  WriteSamples(P("a.wav"), format, 2, 48000, piece.Take(frames));
  for (int shift : {0, 250, -1}) {
    SCOPED_TRACE(shift);
    WriteSamples(P("b.wav"), format, 2, 48000, piece.Take(frames + shift, shift));
    const Outcome o = Match(P("a.wav"), P("b.wav"));
    ASSERT_TRUE(o.matched) << o.message;
    EXPECT_FALSE(o.result.alignment.resample);
    EXPECT_EQ(o.result.alignment.offset, shift);
    EXPECT_EQ(o.result.alignment.gains, std::vector<double>(2, 1.0));
    // Every IN0 frame whose counterpart IN1 has is compared: IN1 frame n +
    // shift, from 0 to its end, frames + shift.
    EXPECT_EQ(o.result.comparedBegin, std::max(0, -shift));
    EXPECT_EQ(o.result.comparedEnd, frames);
  }
}

// Where matching cannot work, it fails with status 5 and says why; it
// never makes a match up.
TEST_F(MatchTest, RefusesWhatCannotBeMatched) {
  const int rate = 48000;
  const int64_t frames = 3 * rate;
  const Piece piece(2, rate);
  const std::vector<double> music = piece.Take(frames);
  const std::vector<double> silence(music.size(), 0.0);
  std::vector<double> oneInverted = music, tone = music, toneLater = music, broken = music;
  // Channel 2 inverted and 20 dB down: the channels together still match.
  for (size_t i = 1; i < oneInverted.size(); i += 2) oneInverted[i] *= -0.1;
  broken[2 * 70000 + 1] = std::nan("");
  for (size_t i = 0; i < tone.size(); ++i) {
    const double n = static_cast<double>(i / 2);
    tone[i] = 0.5 * std::sin(2 * kPi * 1000.0 * n / rate);
    toneLater[i] = 0.5 * std::sin(2 * kPi * 1000.0 * (n - 7.5) / rate);
  }
  MatchOptions narrow;
  narrow.maxOffsetMs = 100;
  struct Case {
    const char* name;
    std::vector<double> in0, in1;
    MatchOptions options;
    std::string message;
  };
  const Case cases[] = {
      {"IN0 silent", silence, music, {}, "a.wav is silent at the 2 points analysed"},
      {"IN1 silent", music, silence, {}, "b.wav is silent where"},
      {"unrelated", music, Piece(2, rate, 77).Take(frames), {}, "b.wav does not match"},
      {"noise only", music, Later(piece, frames, {0, -200, 0, 0.1}), {}, "does not match"},
      {"600 ms later", music, Later(piece, frames, {0.6 * rate, 0, 0, 0}), {},
       "or offset by more than --max-offset"},
      {"150 ms later, searched 100", music, Later(piece, frames, {0.15 * rate, 0, 0, 0}), narrow,
       "--max-offset"},
      {"one channel inverted", music, oneInverted, {},
       "channel 2 of " + P("b.wav") + " matches " + P("a.wav") + "'s only with its polarity inverted"},
      {"a pure tone", tone, toneLater, {}, "about equally well at several offsets"},
      {"not a number", music, broken, {}, "b.wav holds samples that are not numbers or infinite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSamples(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, c.in0);
    WriteSamples(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, c.in1);
    const Outcome o = Match(P("a.wav"), P("b.wav"), c.options);
    EXPECT_FALSE(o.matched) << "offset " << o.result.alignment.offset;
    EXPECT_EQ(o.status, kExitUnsuitable);
    EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
  }
  // The same offset within a wider search is found.
  WriteSamples(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, music);
  WriteSamples(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate,
               Later(piece, frames, {0.6 * rate, 0, 0, 0}));
  MatchOptions wide;
  wide.maxOffsetMs = 700;
  const Outcome o = Match(P("a.wav"), P("b.wav"), wide);
  ASSERT_TRUE(o.matched) << o.message;
  EXPECT_NEAR(o.result.alignment.offset, 0.6 * rate, 0.01);
}

// An IN1 of inverted polarity is matched so (its gains negative), and one at
// another sample rate is read at IN0's: the offset is then in IN1's frames
// and its rate over IN0's is the alignment's.
TEST_F(MatchTest, InvertedAndOtherRateInputsAreMatched) {
  const int rate = 48000;
  const int64_t frames = 3 * rate;
  const Piece piece(2, rate);
  WriteSamples(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, piece.Take(frames));
  std::vector<double> inverted = Later(piece, frames, {137.25, -0.5, 0, 0});
  for (double& v : inverted) v = -v;
  WriteSamples(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, inverted);
  Outcome o = Match(P("a.wav"), P("b.wav"));
  ASSERT_TRUE(o.matched) << o.message;
  EXPECT_TRUE(o.result.inverted);
  EXPECT_NEAR(o.result.alignment.offset, 137.25, 0.01);
  ASSERT_EQ(o.result.alignment.gains.size(), 2u);
  for (double gain : o.result.alignment.gains) EXPECT_NEAR(gain, -std::pow(10, 0.5 / 20), 1e-3);

  // IN1 at 44.1 kHz, 100 of its frames later: IN0 frame n meets IN1 at
  // 100 + n * 44100 / 48000.
  const double ratio = 44100.0 / rate;
  WriteSamples(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
               piece.Take(static_cast<int64_t>(frames * ratio), 100, ratio));
  o = Match(P("a.wav"), P("b.wav"));
  ASSERT_TRUE(o.matched) << o.message;
  EXPECT_FALSE(o.result.inverted);
  EXPECT_EQ(o.result.alignment.rate, ratio);
  EXPECT_TRUE(o.result.alignment.resample);
  EXPECT_NEAR(o.result.alignment.offset, 100, 0.01);
  for (double gain : o.result.alignment.gains) EXPECT_NEAR(gain, 1.0, 1e-3);
}

// Offsets that change along the files: without --drift that is refused,
// with a hint whose figure comes from the coarse offsets, whether those
// already disagree (60 ppm) or only the refined ones do (3 ppm, 3 frames
// along 16 windows); drift needs two windows along IN0.
TEST_F(MatchTest, DriftIsMeasuredOnlyWhenAskedFor) {
  const int rate = 48000;
  struct Case {
    const char* name;
    int channels;
    int64_t frames;
    double ppm;
    double hintWithin;  // ppm
  };
  const Case cases[] = {
      {"60 ppm", 2, 6 * rate, 60, 3},
      {"3 ppm along 16 windows", 1, 16 * kMatchWindow, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Piece piece(c.channels, rate);
    WriteSamples(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.channels, rate,
                 piece.Take(c.frames));
    WriteSamples(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.channels, rate,
                 Later(piece, c.frames, {12.5, 0, c.ppm, 0}));
    Outcome o = Match(P("a.wav"), P("b.wav"));
    EXPECT_FALSE(o.matched);
    EXPECT_EQ(o.status, kExitUnsuitable);
    EXPECT_NE(o.message.find("the offsets found along the files disagree"), std::string::npos)
        << o.message;
    const size_t hint = o.message.find("they change steadily, by about ");
    ASSERT_NE(hint, std::string::npos) << o.message;
    EXPECT_NEAR(std::stod(o.message.substr(hint + 31)), c.ppm, c.hintWithin) << o.message;
    EXPECT_NE(o.message.find("ppm: --drift matches clock drift"), std::string::npos) << o.message;
    MatchOptions drift;
    drift.drift = true;
    o = Match(P("a.wav"), P("b.wav"), drift);
    ASSERT_TRUE(o.matched) << o.message;
    EXPECT_NEAR(o.result.alignment.drift * 1e6, c.ppm, 0.5);
    EXPECT_NEAR(o.result.alignment.offset, 12.5, 0.01);
  }

  MatchOptions drift;
  drift.drift = true;
  WriteSamples(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, Piece(1, rate).Take(100000));
  const Outcome o = Match(P("a.wav"), P("b.wav"), drift);
  EXPECT_FALSE(o.matched);
  EXPECT_NE(o.message.find("too short to measure drift"), std::string::npos) << o.message;
}

// The input the plug-in gets: IN1 at offset + n (1 + drift), scaled, through
// the resampler, against the piece evaluated there exactly; started
// anywhere, read in any pieces.
TEST_F(MatchTest, AlignedInputIsTheShiftedSignal) {
  const int rate = 48000;
  const Piece piece(2, rate);
  WriteSamples(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, piece.Take(200000));
  struct Case {
    double offset, drift;
    int64_t start;
  };
  for (const Case& c : {Case{137.25, 0, 0}, Case{-20.4, 0, 5000}, Case{3.5, 10e-6, 12345},
                        Case{0.75, -250e-6, 100000}}) {
    SCOPED_TRACE(c.offset);
    InputFile file(P("b.wav"));
    Alignment alignment;
    alignment.offset = c.offset;
    alignment.drift = c.drift;
    alignment.resample = true;
    alignment.gains = {0.5, 2.0};
    AlignedInput input(&file, alignment);
    input.Start(c.start);
    std::vector<double> got;
    for (int64_t piece_frames : {1, 999, 4096, 30000}) {
      std::vector<double> part(static_cast<size_t>(piece_frames) * 2);
      input.Read(part.data(), piece_frames);
      got.insert(got.end(), part.begin(), part.end());
    }
    double error = 0, power = 0;
    for (size_t i = 0; i < got.size() / 2; ++i)
      for (int ch = 0; ch < 2; ++ch) {
        const double position = alignment.PositionAt(static_cast<double>(c.start + static_cast<int64_t>(i)));
        const double want = alignment.gains[static_cast<size_t>(ch)] * piece.At(ch, position);
        const double d = got[i * 2 + static_cast<size_t>(ch)] - want;
        error += d * d;
        power += want * want;
      }
    // A 256-tap windowed sinc in double precision, with drift its taps
    // interpolated between phases: below -151 dB here (libsamplerate's best
    // sinc converter in 32-bit float, used before, reached -143 to -147 dB).
    EXPECT_LT(10 * std::log10(error / power), -148.0);
  }
}

// A frame's value does not depend on where reading started, so IN1 aligned
// in threads, stretch by stretch, is the one-thread result bit for bit,
// whatever the threads and the pieces read; a worker that cannot open IN1
// fails the read with its reason (natively).
TEST_F(MatchTest, AlignedInThreadsIsTheOneThreadResult) {
  const int rate = 48000;
  const Piece piece(2, rate);
  const int64_t frames = 100000;
  WriteSamples(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, piece.Take(frames));
  for (const double drift : {0.0, 37e-6}) {
    SCOPED_TRACE(drift);
    Alignment alignment;
    alignment.offset = 11.3;
    alignment.drift = drift;
    alignment.resample = true;
    alignment.gains = {0.5, 2.0};
    InputFile file(P("b.wav"));
    AlignedSource<double> one(&file, alignment, 4096);
    std::vector<double> want(static_cast<size_t>(frames) * 2);
    one.Read(want.data(), frames);
    for (const int64_t start : {int64_t{1}, int64_t{12345}}) {
      AlignedInput later(&file, alignment);
      later.Start(start);
      std::vector<double> part(2000 * 2);
      later.Read(part.data(), 2000);
      EXPECT_EQ(0, std::memcmp(want.data() + start * 2, part.data(), part.size() * sizeof(double)))
          << "started at " << start;
    }
    // From frame 0, and from a --start that is no whole number of stretches.
    for (const int64_t begin : {int64_t{0}, int64_t{20001}})
      for (const int threads : {2, 3}) {
        const int64_t total = frames - begin;
        ThreadedAlignedSource<double> source(file, alignment, begin, total, threads, 4096);
        std::vector<double> got(static_cast<size_t>(total) * 2);
        int64_t done = 0;
        for (int64_t piece_frames = 1; done < total; piece_frames = piece_frames * 3 + 7) {
          const int64_t n = std::min(piece_frames, total - done);
          source.Read(got.data() + static_cast<size_t>(done) * 2, n);
          done += n;
        }
        EXPECT_EQ(0, std::memcmp(want.data() + begin * 2, got.data(), got.size() * sizeof(double)))
            << threads << " threads from frame " << begin;
      }
  }
#if !defined(_WIN32)  // Windows removes no file that is open
  Alignment alignment;
  alignment.offset = 0.5;
  alignment.resample = true;
  fs::copy_file(P("b.wav"), P("gone.wav"));
  InputFile gone(P("gone.wav"));
  fs::remove(P("gone.wav"));  // the workers open it again, and find nothing
  ThreadedAlignedSource<float> missing(gone, alignment, 0, frames, 2, 4096);
  std::vector<float> got(200);
  try {
    missing.Read(got.data(), 100);
    ADD_FAILURE() << "read a file that is not there";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.message.find("gone.wav"), std::string::npos) << failure.message;
  }
#endif
}

// Whole frames without drift: IN1's own samples, moved and scaled, with
// silence beyond the file.
TEST_F(MatchTest, AlignedInputShiftsWholeFramesExactly) {
  std::vector<float> samples;
  for (int i = 0; i < 3000; ++i) samples.push_back(static_cast<float>(std::sin(i * 0.37)));
  WriteSignal(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 3000,
              [&](int64_t n, int) { return samples[static_cast<size_t>(n)]; });
  InputFile file(P("b.wav"));
  Alignment alignment;
  alignment.offset = -40;
  alignment.gains = {0.25};
  AlignedInput input(&file, alignment);
  input.Start(2900);
  std::vector<float> got(200);
  input.Read(got.data(), 200);
  for (int i = 0; i < 200; ++i) {
    const int m = 2900 + i - 40;
    const float want = m < 3000 ? static_cast<float>(0.25 * samples[static_cast<size_t>(m)]) : 0.0f;
    EXPECT_EQ(got[static_cast<size_t>(i)], want) << i;
  }
}

// The resampler's filter reaches no further than ResamplerReach() frames:
// the frames compared near IN1's ends depend on that.
TEST_F(MatchTest, ResamplerReachBoundsTheFilter) {
  const int64_t impulse = 5000;
  WriteSignal(P("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 10000,
              [&](int64_t n, int) { return n == impulse ? 1.0 : 0.0; });
  InputFile file(P("b.wav"));
  Alignment alignment;
  alignment.offset = 0.3;
  alignment.drift = 20e-6;
  alignment.resample = true;
  AlignedInput input(&file, alignment);
  input.Start(0);
  std::vector<double> got(10000);
  input.Read(got.data(), 10000);
  double farthest = 0;
  for (int64_t n = 0; n < 10000; ++n) {
    const double distance = std::fabs(alignment.PositionAt(static_cast<double>(n)) - impulse);
    if (got[static_cast<size_t>(n)] != 0.0) farthest = std::max(farthest, distance);
  }
  EXPECT_LE(farthest, ResamplerReach());
  EXPECT_GT(farthest, ResamplerReach() / 2.0);  // the reach is not far overstated
}

}  // namespace
}  // namespace fxhost
