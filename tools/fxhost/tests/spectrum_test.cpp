// The spectrum and loudness figures of process --spectrum, on signals made
// here and against figures worked out here independently
// (spectrum_reference.h): the transfer function of a known filter, the
// weighted levels of output 2, and the loudness of the EBU test signals;
// on both builds.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "noise.h"
#include "process/figures/loudness.h"
#include "process/figures/spectrum.h"
#include "spectrum_reference.h"
#include "test_signals.h"

namespace fxhost {
namespace {

namespace ref = spectrum_reference;
using fxhost_signals::Noise;
using fxhost_signals::Piece;

const double kRate = 48000;

// Feeds interleaved signals to the analysis in blocks of `block` frames.
template <class Analysis>
void FeedBlocks(Analysis& analysis, const std::vector<double>& in0, const std::vector<double>& in1,
                const std::vector<double>& out, int channels, int64_t block = 4096) {
  const int64_t frames = static_cast<int64_t>(in0.size()) / channels;
  for (int64_t first = 0; first < frames; first += block) {
    const int64_t n = std::min(block, frames - first);
    const size_t at = static_cast<size_t>(first * channels);
    analysis.Add(in0.data() + at, in1.data() + at, out.data() + at, n, first);
  }
}

std::vector<double> Interleave(const std::vector<std::vector<double>>& channels) {
  std::vector<double> out(channels.size() * channels[0].size());
  for (size_t c = 0; c < channels.size(); ++c)
    for (size_t i = 0; i < channels[c].size(); ++i) out[i * channels.size() + c] = channels[c][i];
  return out;
}

std::vector<double> WhiteNoise(size_t frames, double rms, uint64_t seed) {
  std::vector<double> x(frames);
  for (size_t i = 0; i < frames; ++i) x[i] = rms * Noise(seed * 10000000 + i);
  return x;
}

// A first-order high shelf: +2 dB above about 4 kHz, its phase up to 6.6
// degrees; and the same shelf delayed by 1.5 frames.
ref::Complex Shelf(double hz) {
  const double g = std::pow(10.0, 2.0 / 20);
  const double f1 = 4000 / std::sqrt(g), f2 = 4000 * std::sqrt(g);
  return ref::Complex(1, hz / f1) / ref::Complex(1, hz / f2);
}
ref::Complex DelayedShelf(double hz) { return Shelf(hz) * std::polar(1.0, -2 * ref::kPi * hz * 1.5 / kRate); }

TEST(Spectrum, BandsAreTheBaseTenThirdOctavesUpToNyquist) {
  const auto bands = ThirdOctaveBands(48000);
  ASSERT_EQ(bands.size(), 31u);  // 20 Hz .. 20 kHz
  const double nominal[] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,  200,
                            250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000, 2500,
                            3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
  for (size_t b = 0; b < bands.size(); ++b) {
    EXPECT_DOUBLE_EQ(bands[b].nominal, nominal[b]) << b;
    double lo, hi;
    ref::BandEdges(bands[b].index, &lo, &hi);
    EXPECT_NEAR(bands[b].lo, lo, 1e-9 * lo);
    EXPECT_NEAR(bands[b].hi, hi, 1e-9 * hi);
  }
  // At 44.1 kHz the 20 kHz band's centre is still below Nyquist: it is
  // there, cut at 22.05 kHz; at 32 kHz the last is 16 kHz (15.85 kHz
  // exactly), at 22.05 kHz 10 kHz.
  const auto cd = ThirdOctaveBands(44100);
  EXPECT_EQ(cd.back().nominal, 20000);
  EXPECT_EQ(cd.back().hi, 22050);
  EXPECT_EQ(ThirdOctaveBands(32000).back().nominal, 16000);
  EXPECT_EQ(ThirdOctaveBands(32000).back().hi, 16000);
  EXPECT_EQ(ThirdOctaveBands(22050).back().nominal, 10000);
}

TEST(Spectrum, AWeightingIsTheStandardCurve) {
  // IEC 61672-1's table, at the exact base-10 frequencies of its nominal
  // ones: 10 Hz -70.4, 31.5 Hz -39.4, 100 Hz -19.1, 1 kHz 0, 4 kHz +1.0,
  // 10 kHz -2.5, 20 kHz -9.3 dB.
  const struct {
    int x;
    double db;
  } table[] = {{-20, -70.4}, {-15, -39.4}, {-10, -19.1}, {0, 0.0}, {6, 1.0}, {10, -2.5}, {13, -9.3}};
  for (const auto& row : table) {
    const double hz = 1000 * std::pow(10.0, row.x / 10.0);
    EXPECT_NEAR(10 * std::log10(AWeightingPower(hz)), row.db, 0.05) << hz;
    EXPECT_NEAR(10 * std::log10(AWeightingPower(hz)), ref::ADb(hz), 0.01) << hz;
  }
}

// IN1 = IN0 through a known filter plus noise at -120 dBFS: per band the
// gain within 0.05 dB and the phase within 1 degree of the filter's where
// the coherence is above 0.99; per band the null depth is IN0's power over
// that of the difference.
TEST(Spectrum, TransferFunctionOfAKnownFilter) {
  const size_t frames = 1 << 18;  // 5.5 s
  const std::vector<double> x0 = WhiteNoise(frames, 0.1, 1);
  const std::vector<double> x1 = WhiteNoise(frames, 0.1, 2);
  const std::function<ref::Complex(double)> filters[2] = {Shelf, DelayedShelf};
  std::vector<std::vector<double>> in0 = {x0, x1}, in1(2), out(2);
  for (int c = 0; c < 2; ++c) {
    in1[c] = ref::Filtered(in0[c], kRate, filters[c]);
    const std::vector<double> noise = WhiteNoise(frames, 1e-6, 3 + c);
    out[c].resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      in1[c][i] += noise[i];
      out[c][i] = in0[c][i] - in1[c][i];
    }
  }
  SpectrumAnalysis analysis(2, kRate, 16384, 20, 20000, 0, static_cast<int64_t>(frames));
  FeedBlocks(analysis, Interleave(in0), Interleave(in1), Interleave(out), 2, 1000);
  const SpectrumResult result = analysis.Finish();
  ASSERT_EQ(result.fftLength, 16384);
  EXPECT_EQ(result.segments, static_cast<int64_t>(frames / 8192 - 1));
  ASSERT_EQ(result.channels.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    int checked = 0;
    for (size_t b = 0; b < result.bands.size(); ++b) {
      const ThirdOctaveBand& band = result.bands[b];
      const BandPowers& p = result.channels[c].bands[b];
      ref::Complex mean;
      double meanPower;
      ref::BandMean(filters[c], band.lo, band.hi, &mean, &meanPower);
      // White noise of RMS 0.1: the band's share of its power.
      // Within a few times the spread of an average of this many bins and
      // segments.
      const double bins = (band.hi - band.lo) / (kRate / 16384);
      EXPECT_NEAR(10 * std::log10(p.in0), 10 * std::log10(0.01 * (band.hi - band.lo) / (kRate / 2)),
                  0.1 + 15 / std::sqrt(bins * static_cast<double>(result.segments)))
          << band.nominal;
      if (!(p.Coherence() > 0.99)) continue;
      ++checked;
      EXPECT_NEAR(20 * std::log10(p.Gain()), 10 * std::log10(meanPower), 0.05)
          << "channel " << c + 1 << ", " << band.nominal << " Hz";
      EXPECT_NEAR(p.Phase() * 180 / ref::kPi, std::arg(mean) * 180 / ref::kPi, 1.0)
          << "channel " << c + 1 << ", " << band.nominal << " Hz";
      // Output 2 is IN0 through 1 - H, plus the noise.
      double residualPower = 0;
      ref::Complex unused;
      ref::BandMean([&](double hz) { return 1.0 - filters[c](hz); }, band.lo, band.hi, &unused,
                    &residualPower);
      const double expected = 10 * std::log10(1 / (residualPower + 1e-10));
      EXPECT_NEAR(10 * std::log10(p.in0 / p.residual), expected, 0.5)
          << "channel " << c + 1 << ", " << band.nominal << " Hz";
    }
    EXPECT_EQ(checked, static_cast<int>(result.bands.size())) << "channel " << c + 1;
  }
}

// Where the inputs do not depend on each other the coherence is low, and a
// silent input leaves the gain, phase and coherence undefined.
TEST(Spectrum, UnrelatedAndSilentInputs) {
  const size_t frames = 1 << 17;
  const std::vector<double> a = WhiteNoise(frames, 0.1, 7), b = WhiteNoise(frames, 0.1, 8);
  const std::vector<double> silence(frames, 0.0);
  std::vector<double> out(frames);
  for (size_t i = 0; i < frames; ++i) out[i] = a[i] - b[i];
  SpectrumAnalysis unrelated(1, kRate, 4096, 20, 20000, 0, static_cast<int64_t>(frames));
  FeedBlocks(unrelated, a, b, out, 1);
  SpectrumAnalysis silent(1, kRate, 4096, 20, 20000, 0, static_cast<int64_t>(frames));
  FeedBlocks(silent, silence, b, b, 1);
  const SpectrumResult u = unrelated.Finish(), s = silent.Finish();
  for (size_t k = 0; k < u.bands.size(); ++k) {
    if (u.bands[k].centre < 500) continue;  // few bins to average there
    EXPECT_LT(u.channels[0].bands[k].Coherence(), 0.2) << u.bands[k].nominal;
    EXPECT_TRUE(std::isnan(s.channels[0].bands[k].Gain()));
    EXPECT_TRUE(std::isnan(s.channels[0].bands[k].Phase()));
    EXPECT_TRUE(std::isnan(s.channels[0].bands[k].Coherence()));
  }
}

// Output 2's A-weighted RMS and its RMS within a band, against the whole
// signal weighted in the frequency domain: within 0.1 dB, whatever the
// residual's shape in time. A click in the first frames is where averaged
// Hann-window spectra would miss most of it.
TEST(Spectrum, WeightedLevelsOfOutput2) {
  const size_t frames = 70000;
  const struct {
    const char* name;
    std::function<double(size_t)> residual;
  } cases[] = {
      {"steady noise", [](size_t i) { return 0.01 * Noise(i); }},
      {"a click at the start", [](size_t i) { return i < 600 ? 0.1 * Noise(i + 99) : 0.0; }},
      {"a click at the end", [](size_t i) { return i >= frames - 300 ? 0.1 * Noise(i) : 0.0; }},
      {"hum and a high tone",
       [](size_t i) {
         const double t = static_cast<double>(i) / kRate;
         return 0.05 * std::sin(2 * ref::kPi * 50 * t) + 0.001 * std::sin(2 * ref::kPi * 12000 * t);
       }},
  };
  const struct {
    double lo, hi;
  } bands[] = {{20, 20000}, {1000, 4000}, {0, 24000}};
  for (const auto& c : cases) {
    std::vector<double> residual(frames), zeros(frames, 0.0);
    for (size_t i = 0; i < frames; ++i) residual[i] = c.residual(i);
    for (const auto& band : bands) {
      SpectrumAnalysis analysis(1, kRate, 8192, band.lo, band.hi, 0, static_cast<int64_t>(frames));
      FeedBlocks(analysis, residual, zeros, residual, 1, 777);
      const SpectrumResult result = analysis.Finish();
      const double a = ref::WeightedMeanSquare(residual, kRate, [](double hz) {
        return hz > 0 ? std::pow(10.0, ref::ADb(hz) / 10) : 0.0;
      });
      const double inBand = ref::WeightedMeanSquare(
          residual, kRate, [&](double hz) { return hz >= band.lo && hz <= band.hi ? 1.0 : 0.0; });
      EXPECT_NEAR(10 * std::log10(result.aWeighted), 10 * std::log10(a), 0.1) << c.name;
      EXPECT_NEAR(10 * std::log10(result.inBand), 10 * std::log10(inBand), 0.1)
          << c.name << ", " << band.lo << "-" << band.hi << " Hz";
    }
  }
}

// Matched inputs: only the frames compared count, and a file shorter than
// the FFT is analysed with a shorter one.
TEST(Spectrum, ComparedFramesAndShortFiles) {
  const size_t frames = 40000;
  std::vector<double> in(frames), out(frames, 0.0);
  for (size_t i = 0; i < frames; ++i) {
    in[i] = 0.1 * Noise(i);
    if (i >= 10000 && i < 30000) out[i] = 0.01 * Noise(i + 5);  // only where compared
    if (i < 1000) out[i] = 0.9;  // outside: left out
  }
  SpectrumAnalysis analysis(1, kRate, 16384, 20, 24000, 10000, 30000);
  FeedBlocks(analysis, in, in, out, 1);
  const SpectrumResult r = analysis.Finish();
  EXPECT_EQ(r.fftLength, 16384);
  std::vector<double> compared(out.begin() + 10000, out.begin() + 30000);
  const double direct = ref::WeightedMeanSquare(compared, kRate, [](double) { return 1.0; });
  EXPECT_NEAR(10 * std::log10(r.inBand), 10 * std::log10(direct), 0.1);

  SpectrumAnalysis shorter(1, kRate, 16384, 20, 20000, 0, 5000);
  FeedBlocks(shorter, in, in, out, 1);
  EXPECT_EQ(shorter.Finish().fftLength, 4096);
  SpectrumAnalysis tiny(1, kRate, 16384, 20, 20000, 0, 10);
  FeedBlocks(tiny, in, in, out, 1);
  const SpectrumResult t = tiny.Finish();
  EXPECT_EQ(t.fftLength, 0);
  EXPECT_TRUE(t.channels.empty());
}

// A 1 kHz sine at `dbfs` (peak) on every channel for `seconds`.
std::vector<double> Tone(int channels, double seconds, const std::vector<double>& dbfs,
                         double hz = 1000, double phase = 0) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  std::vector<double> out(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          std::pow(10.0, dbfs[static_cast<size_t>(c)] / 20) *
          std::sin(2 * ref::kPi * hz * static_cast<double>(i) / kRate + phase);
  return out;
}

// Stretches of a stereo 1 kHz sine: (seconds, dBFS) one after the other.
std::vector<double> Sequence(const std::vector<std::pair<double, double>>& parts) {
  std::vector<double> out;
  for (const auto& [seconds, db] : parts) {
    const std::vector<double> part = Tone(2, seconds, {db, db});
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Feeds one interleaved signal to a meter in blocks of 4096 frames.
void FeedMeter(LoudnessMeter& meter, const std::vector<double>& samples, int channels) {
  const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
  for (int64_t first = 0; first < frames; first += 4096)
    meter.Add(samples.data() + first * channels, std::min<int64_t>(4096, frames - first), first);
}

Loudness Measure(const std::vector<double>& samples, int channels) {
  LoudnessMeter meter(channels, static_cast<int>(kRate), 0,
                      static_cast<int64_t>(samples.size()) / channels);
  EXPECT_TRUE(meter.measured());
  FeedMeter(meter, samples, channels);
  return meter.Finish();
}

// The test signals of EBU Tech 3341 that can be generated (1 to 6) and of
// Tech 3342 for the loudness range (1 to 4): integrated loudness within
// 0.1 LU, loudness range within 1 LU, each also against the loudness worked
// out here.
TEST(Loudness, EbuTestSignals) {
  const struct {
    const char* name;
    std::vector<double> samples;
    int channels;
    double lufs;
    double range;  // NaN: not checked
  } cases[] = {
      {"3341-1", Tone(2, 20, {-23, -23}), 2, -23.0, NAN},
      {"3341-2", Tone(2, 20, {-33, -33}), 2, -33.0, NAN},
      {"3341-3", Sequence({{10, -36}, {60, -23}, {10, -36}}), 2, -23.0, NAN},
      {"3341-4", Sequence({{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}), 2, -23.0, NAN},
      {"3341-5", Sequence({{20, -26}, {20.1, -20}, {20, -26}}), 2, -23.0, NAN},
      {"3341-6", Tone(5, 20, {-28, -28, -24, -30, -30}), 5, -23.0, NAN},
      {"3342-1", Sequence({{20, -20}, {20, -30}}), 2, NAN, 10},
      {"3342-2", Sequence({{20, -20}, {20, -15}}), 2, NAN, 5},
      {"3342-3", Sequence({{20, -40}, {20, -20}}), 2, NAN, 20},
      {"3342-4", Sequence({{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}), 2, NAN, 15},
  };
  for (const auto& c : cases) {
    const Loudness l = Measure(c.samples, c.channels);
    if (!std::isnan(c.lufs)) {
      EXPECT_NEAR(l.integrated, c.lufs, 0.1) << c.name;
      EXPECT_NEAR(l.integrated, ref::IntegratedLoudness(c.samples, c.channels), 0.1) << c.name;
    }
    if (!std::isnan(c.range)) {
      EXPECT_NEAR(l.range, c.range, 1.0) << c.name;
    }
  }
}

// A music-like signal, and a 5-channel file (L, R, C, Ls, Rs: the last two
// weighted as surrounds), against the loudness worked out here.
TEST(Loudness, AgreesWithTheReferenceOnMusic) {
  const Piece piece(2, kRate, 3);
  std::vector<double> music = piece.Take(static_cast<int64_t>(12 * kRate));
  const std::vector<double> surround = Tone(5, 20, {-20, -26, -30, -24, -33});
  const Loudness l = Measure(music, 2);
  EXPECT_NEAR(l.integrated, ref::IntegratedLoudness(music, 2), 0.1);
  EXPECT_GT(l.integrated, -25);
  EXPECT_LT(l.integrated, -10);
  EXPECT_NEAR(Measure(surround, 5).integrated, ref::IntegratedLoudness(surround, 5), 0.1);
}

// True peak: a sine at a quarter of the rate, 45 degrees off the samples, of
// amplitude 0.5: its samples peak at -9.03 dBFS, its true peak is -6.02 dBTP
// (within +0.2 / -0.4 dB, as EBU Tech 3341 allows).
TEST(Loudness, TruePeakBetweenTheSamples) {
  const std::vector<double> tone = Tone(2, 5, {-6.0206, -6.0206}, kRate / 4, ref::kPi / 4);
  double samplePeak = 0;
  for (double v : tone) samplePeak = std::max(samplePeak, std::fabs(v));
  EXPECT_NEAR(20 * std::log10(samplePeak), -9.03, 0.01);
  const double tp = 20 * std::log10(Measure(tone, 2).truePeak);
  EXPECT_GT(tp, -6.02 - 0.4);
  EXPECT_LT(tp, -6.02 + 0.2);
}

// Silence: no integrated loudness, no true peak; the momentary loudness
// along the files, the loudest of each stretch.
TEST(Loudness, SilenceAndMomentaryLoudness) {
  const std::vector<double> silence(static_cast<size_t>(2 * 5 * kRate), 0.0);
  const Loudness quiet = Measure(silence, 2);
  EXPECT_TRUE(std::isinf(quiet.integrated) && quiet.integrated < 0);
  EXPECT_EQ(quiet.truePeak, 0.0);

  const std::vector<double> tone = Sequence({{2, -80}, {1, -23}, {2, -80}});
  LoudnessMeter meter(2, static_cast<int>(kRate), 0, static_cast<int64_t>(5 * kRate),
                      static_cast<int64_t>(kRate / 4), 20);
  FeedMeter(meter, tone, 2);
  const std::vector<double>& momentary = meter.momentary();
  ASSERT_EQ(momentary.size(), 20u);
  // The 400 ms window is full of the tone from 2.4 s to 3.0 s, and the
  // first 400 ms are measured as they fill it.
  for (int b = 0; b < 20; ++b) {
    const double seconds = (b + 1) * 0.25;  // the stretch's end
    const double lufs = momentary[static_cast<size_t>(b)];
    if (seconds >= 0.5 && seconds <= 1.75) {
      EXPECT_NEAR(lufs, -80, 0.1) << b;
    }
    if (seconds >= 2.5 && seconds <= 3.0) {
      EXPECT_NEAR(lufs, -23, 0.1) << b;
    }
    if (seconds >= 4.0) {
      EXPECT_LT(lufs, -40) << b;
    }
  }
}

// Samples far beyond full scale (a damaged float file): their blocks'
// energy overflows to infinity, which the gating takes as the loudest bin
// rather than as an index out of its table.
TEST(Loudness, SamplesBeyondAnyScale) {
  std::vector<double> huge(static_cast<size_t>(2 * kRate), 1e300);
  const Loudness loud = Measure(huge, 2);
  EXPECT_TRUE(std::isinf(loud.integrated) && loud.integrated > 0) << loud.integrated;
}

}  // namespace
}  // namespace fxhost
