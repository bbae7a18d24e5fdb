// The figures fxhost process reports: the level of output 2 per channel, and
// the null test of the two inputs (where they first differ, and by how much).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "process/files/sample_type.h"

namespace fxhost {

// One channel's figures. Levels are normalised to full scale 1.0 (float
// samples as they are, PCM divided by 2^(bits-1); 24-bit samples are held
// left-justified in 32 bits, so the same division holds).
struct ChannelStats {
  long double sumSquares = 0;  // of output 2, NaNs left out
  long double in0SumSquares = 0;  // of IN0 over the same samples
  double peak = 0;             // of output 2
  int64_t samples = 0;         // counted in the levels
  int64_t nans = 0;            // NaN samples of output 2
  int64_t fullScale = 0;       // output 2 at or beyond full scale
  int64_t firstDifference = -1;  // the first frame where the inputs differ; -1 for none
  double largest = 0;  // the largest |IN0 - IN1|; infinite where one input is NaN

  double Rms() const;
  double In0Rms() const;
  // IN0's RMS over output 2's, in dB: how deep the null is. +inf when
  // output 2 is silent.
  double NullDepthDb() const;
  bool identical() const { return firstDifference < 0; }
};

// Where the inputs first differ over all channels (the earliest frame, and
// of its channels the first) and the largest difference of all.
struct Verdict {
  bool identical = true;
  int64_t frame = 0;
  int channel = 0;  // from 0
  double largest = 0;
};

class NullStats {
 public:
  NullStats(int channels, SampleType type, bool sum);

  // Counts only frames [begin, end) (matched inputs: where they overlap).
  void Restrict(int64_t begin, int64_t end) {
    begin_ = begin;
    end_ = end;
  }

  // Adds n frames of one channel, starting at frame `first`: the inputs a, b
  // and the plug-in's output 2.
  template <class T>
  void Add(int channel, const T* a, const T* b, const T* out, int64_t n, int64_t first);

  int channels() const { return static_cast<int>(channels_.size()); }
  const ChannelStats& channel(int c) const { return channels_[static_cast<size_t>(c)]; }
  // All channels' levels together (the first difference is Result()'s).
  ChannelStats Total() const;
  Verdict Result() const;

 private:
  std::vector<ChannelStats> channels_;
  SampleType type_;
  bool sum_;
  int64_t begin_ = 0;
  int64_t end_ = INT64_MAX;
};

// 20 log10(level); -inf for 0.
double ToDecibels(double level);

// A sample as a level on the scale where full scale is 1.0.
inline double Normalised(double v) { return v; }
inline double Normalised(float v) { return v; }
inline double Normalised(int32_t v) { return v / 2147483648.0; }
inline double Normalised(int16_t v) { return v / 32768.0; }
inline double Normalised(uint8_t v) { return (v - 128) / 128.0; }

}  // namespace fxhost
