// The figures fxhost process reports: the level of output 2 per channel, and
// the null test of the two inputs (where they first differ, where and by how
// much the most, and the stretches above a threshold).
//
// The per-sample work is one comparison of the inputs; everything else runs
// only on samples that differ, so that a block-wise vector reduction (the
// block's largest difference) with a scalar rescan of the rare blocks that
// differ gives the same figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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
  int64_t largestFrame = -1;  // where it is first reached; -1 for none
  // Above the floor (matched inputs: the match's residual floor; else any
  // difference) and above the channel's threshold, if one is set.
  int64_t firstAboveFloor = -1;
  double threshold = std::numeric_limits<double>::infinity();
  int64_t firstAbove = -1;
  int64_t samplesAbove = 0;
  // Samples that reading clipped and whose values before clipping differ;
  // of those, the ones that clipping made equal.
  int64_t clippedDifferent = 0;
  int64_t clippedEqual = 0;

  double Rms() const;
  double In0Rms() const;
  // IN0's RMS over output 2's, in dB: how deep the null is. +inf when
  // output 2 is silent.
  double NullDepthDb() const;
  bool identical() const { return firstDifference < 0; }
};

// A run of frames where some channel's difference is above its threshold,
// runs closer than the merge gap taken as one.
struct Stretch {
  int64_t first = 0, last = 0;  // frames, inclusive
  double largest = 0;           // the largest difference in it
  int channel = 0;              // where that is (from 0)
};

// The null test over all channels: where the inputs first differ (the
// earliest frame, and of its channels the first), the largest difference
// and where it is, and with thresholds the first frame above one and the
// stretches above them.
struct Verdict {
  bool identical = true;
  int64_t frame = 0;  // the first difference
  int channel = 0;    // from 0
  bool differsAboveFloor = false;  // the first difference above the floor
  int64_t floorFrame = 0;
  int floorChannel = 0;
  double largest = 0;
  int64_t largestFrame = 0;
  int largestChannel = 0;
  bool above = false;  // some sample is above its channel's threshold
  int64_t aboveFrame = 0;
  int aboveChannel = 0;
  int64_t samplesAbove = 0;
  std::vector<Stretch> stretches;  // the first kMaxStretches
  int64_t stretchCount = 0;
  int64_t clippedDifferent = 0, clippedEqual = 0;
};

// The most stretches a verdict lists (it counts them all).
constexpr size_t kMaxStretches = 100;

class NullStats {
 public:
  NullStats(int channels, SampleType type, bool sum);

  // Counts only frames [begin, end) (matched inputs: where they overlap),
  // in the frames Add is given.
  void Restrict(int64_t begin, int64_t end) {
    begin_ = begin;
    end_ = end;
  }
  // Frame numbers reported are Add's plus `origin` (the first frame of a
  // range of IN0).
  void SetOrigin(int64_t origin) { origin_ = origin; }
  // A difference counts for the first difference only above `floor`
  // (matched inputs); 0: any difference.
  void SetFloor(double floor) { floor_ = floor; }
  double floor() const { return floor_; }
  // Each channel's threshold (full scale 1.0), and the gap below which
  // stretches above them are merged, in frames.
  void SetThresholds(const std::vector<double>& thresholds, int64_t mergeGap);

  // Adds n frames of one channel, starting at frame `first`: the inputs a, b
  // and the plug-in's output 2. Blocks come in order of frames; within a
  // block, the channels in any order.
  template <class T>
  void Add(int channel, const T* a, const T* b, const T* out, int64_t n, int64_t first);
  // A sample at Add's `frame` of block `first` that reading clipped in one
  // input or both, whose values before clipping differ by `difference`;
  // `equal`: clipping made them equal. Called before that block's Add.
  void AddClipped(int channel, int64_t first, int64_t frame, double difference, bool equal);

  // Closes the last stretch; Result() then has them all.
  void Finish();

  int channels() const { return static_cast<int>(channels_.size()); }
  const ChannelStats& channel(int c) const { return channels_[static_cast<size_t>(c)]; }
  // All channels' levels together (the first difference is Result()'s).
  ChannelStats Total() const;
  Verdict Result() const;

 private:
  // The samples of a block that differ, from the first that does.
  template <class T>
  void Differences(ChannelStats& s, int channel, const T* a, const T* b, int64_t from, int64_t to,
                   int64_t first);
  // Whether a block whose largest difference is `largest` and whose first
  // frame is `frame` (origin added) may change one of s's figures, so that
  // its samples must be looked at one by one.
  bool MayChange(const ChannelStats& s, double largest, int64_t frame) const;
  // A sample that differs by `difference`, at frame `frame` (origin added).
  void Differs(ChannelStats& s, int channel, int64_t frame, double difference);
  void FlushBlock();
  void Extend(const Stretch& run);

  std::vector<ChannelStats> channels_;
  SampleType type_;
  bool sum_;
  int64_t begin_ = 0;
  int64_t end_ = INT64_MAX;
  int64_t origin_ = 0;
  double floor_ = 0;
  int64_t gap_ = 0;
  // The runs above a threshold of the block being added, each channel's
  // merged; then the stretches over all channels.
  int64_t block_ = INT64_MIN;
  std::vector<Stretch> pending_;
  std::vector<int64_t> runOf_;  // per channel: index of its open run in pending_, or -1
  bool open_ = false;
  Stretch current_;
  std::vector<Stretch> stretches_;
  int64_t stretchCount_ = 0;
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
