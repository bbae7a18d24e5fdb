// Signals the tests make themselves, whose truth is known: a music-like sum
// of sinusoids that can be evaluated at any time, so that a later, quieter,
// drifting take of it is exact; and writing them as audio files.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "noise.h"

namespace fxhost_signals {

const double kPi = std::acos(-1.0);

// A music-like signal: many partials from 30 Hz to 0.42 of the rate, louder
// low down, each with a slow change of level; defined at any real time, in
// frames. `seed` picks the partials.
class Piece {
 public:
  Piece(int channels, double rate, uint64_t seed = 1) : channels_(channels) {
    for (int c = 0; c < channels; ++c) {
      std::vector<Partial> list;
      for (int k = 0; k < 40; ++k) {
        const uint64_t s = (seed * 1000 + static_cast<uint64_t>(c) * 100 + k) * 4;
        const double hz = 30.0 + (0.42 * rate - 30.0) * Unit(s) * Unit(s + 1);
        list.push_back({hz / rate, 0.02 * (1.0 - 0.7 * hz / (0.42 * rate)), Unit(s + 2),
                        (0.2 + 3.0 * Unit(s + 3)) / rate});
      }
      partials_.push_back(list);
    }
  }

  double At(int channel, double t) const {
    double v = 0;
    for (const Partial& p : partials_[static_cast<size_t>(channel)])
      v += p.amplitude * (1.0 + 0.5 * std::sin(2 * kPi * (p.tremolo * t + p.phase))) *
           std::sin(2 * kPi * (p.frequency * t + p.phase));
    return v;
  }

  // Frames m = 0 .. frames-1 of the piece at times (m - offset) / rate,
  // interleaved. Each sinusoid is evaluated exactly every 1024 frames and
  // turned by its exact step in between (the error stays near 1e-15).
  std::vector<double> Take(int64_t frames, double offset = 0, double rate = 1) const {
    std::vector<double> out(static_cast<size_t>(frames) * static_cast<size_t>(channels_), 0.0);
    for (int c = 0; c < channels_; ++c)
      for (const Partial& p : partials_[static_cast<size_t>(c)])
        for (int64_t start = 0; start < frames; start += 1024) {
          auto turn = [&](double f, std::complex<double>* z, std::complex<double>* step) {
            const double t = (static_cast<double>(start) - offset) / rate;
            *z = std::polar(1.0, 2 * kPi * (f * t + p.phase));
            *step = std::polar(1.0, 2 * kPi * f / rate);
          };
          std::complex<double> tone, toneStep, level, levelStep;
          turn(p.frequency, &tone, &toneStep);
          turn(p.tremolo, &level, &levelStep);
          for (int64_t m = start; m < std::min<int64_t>(frames, start + 1024); ++m) {
            out[static_cast<size_t>(m * channels_ + c)] +=
                p.amplitude * (1.0 + 0.5 * level.imag()) * tone.imag();
            tone *= toneStep;
            level *= levelStep;
          }
        }
    return out;
  }

 private:
  struct Partial {
    double frequency, amplitude, phase, tremolo;
  };
  int channels_;
  std::vector<std::vector<Partial>> partials_;
};

// IN1 made from IN0's piece: `offset` frames later, `gainDb` louder, its
// clock `ppm` fast (more frames for the same music), with noise of RMS
// `noiseRms`.
struct Take {
  double offset = 0;
  double gainDb = 0;
  double ppm = 0;
  double noiseRms = 0;
};

inline std::vector<double> Later(const Piece& piece, int64_t frames, const Take& take) {
  std::vector<double> samples = piece.Take(frames, take.offset, 1.0 + take.ppm * 1e-6);
  const double gain = std::pow(10.0, take.gainDb / 20.0);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = gain * samples[i] + take.noiseRms * Noise(i);
  return samples;
}

// Interleaved samples, full scale 1.0, written in `format`.
inline void WriteSamples(const std::filesystem::path& path, int format, int channels, int rate,
                  const std::vector<double>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  ASSERT_EQ(sf_writef_double(file, samples.data(), frames), frames);
  sf_close(file);
}

}  // namespace fxhost_signals
