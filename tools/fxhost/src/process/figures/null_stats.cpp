#include "process/figures/null_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "process/kernels/block_kernels.h"

namespace fxhost {

namespace {

// Whether a sample of output 2 is at (or, for float, beyond) full scale.
// The smallest positive 32-bit sample at full scale. A 24-bit sample's
// largest value is 0x7FFFFF00 left-justified; the plug-in saturates at
// 0x7FFFFFFF, which the file keeps as 0x7FFFFF.
int32_t FullScaleTop(SampleType type) { return type == SampleType::kS24 ? 0x7FFFFF00 : INT32_MAX; }

// Adds the levels of a stretch or a channel (StretchFigures, ChannelStats)
// to a channel's or the total's.
template <class Part>
void AddLevels(const Part& part, ChannelStats* s) {
  s->sumSquares += part.sumSquares;
  s->in0SumSquares += part.in0SumSquares;
  if (part.peak > s->peak) s->peak = part.peak;
  s->samples += part.samples;
  s->nans += part.nans;
  s->fullScale += part.fullScale;
}

}  // namespace

double ChannelStats::Rms() const {
  return samples > 0 ? std::sqrt(static_cast<double>(sumSquares / samples)) : 0.0;
}

double ChannelStats::In0Rms() const {
  return samples > 0 ? std::sqrt(static_cast<double>(in0SumSquares / samples)) : 0.0;
}

double ChannelStats::NullDepthDb() const {
  if (sumSquares == 0) return std::numeric_limits<double>::infinity();
  if (in0SumSquares == 0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(static_cast<double>(in0SumSquares / sumSquares));
}

NullStats::NullStats(int channels, SampleType type, bool sum)
    : channels_(static_cast<size_t>(channels)),
      type_(type),
      sum_(sum),
      runOf_(static_cast<size_t>(channels), -1) {}

void NullStats::SetThresholds(const std::vector<double>& thresholds, int64_t mergeGap) {
  for (size_t c = 0; c < channels_.size() && c < thresholds.size(); ++c)
    channels_[c].threshold = thresholds[c];
  gap_ = std::max<int64_t>(2, mergeGap);
}

template <class T>
void NullStats::Add(int channel, const T* a, const T* b, const T* out, int64_t n, int64_t first) {
  if (first != block_) {
    FlushBlock();
    block_ = first;
  }
  ChannelStats& s = channels_[static_cast<size_t>(channel)];
  const int64_t from = std::max<int64_t>(0, begin_ - first);
  const int64_t to = std::min<int64_t>(n, end_ - first);
  if (to <= from) return;
  const size_t count = static_cast<size_t>(to - from);
  // The levels and the block's largest difference in the kernels; the
  // samples that differ are looked at one by one only in the rare blocks
  // where one of them may change a figure.
  StretchFigures f;
  KernelsFor<T>(Kernels()).figures(a + from, b + from, out + from, count, FullScaleTop(type_), !sum_,
                                   &f);
  AddLevels(f, &s);
  if (sum_ || !f.differ) return;
  if (MayChange(s, f.largest, origin_ + first + from)) Differences(s, channel, a, b, from, to, first);
}

bool NullStats::MayChange(const ChannelStats& s, double largest, int64_t frame) const {
  // Differences' test for one sample, for any sample of the block: none of
  // its differences exceeds `largest` (NaN against NaN aside, which only the
  // positions not yet set can take), and none of its frames comes before
  // `frame`. A position that a clipped sample set inside the block may still
  // move to an earlier frame of it.
  return s.largestFrame < 0 || largest >= s.largest || largest > s.threshold ||
         s.firstDifference > frame ||
         (largest > floor_ && (s.firstAboveFloor < 0 || s.firstAboveFloor > frame));
}

template <class T>
void NullStats::Differences(ChannelStats& s, int channel, const T* a, const T* b, int64_t from,
                            int64_t to, int64_t first) {
  for (int64_t i = from; i < to; ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(T)) == 0) continue;
    double difference = std::fabs(Normalised(a[i]) - Normalised(b[i]));
    if constexpr (std::is_floating_point_v<T>) {
      // A NaN against a number is as far apart as two samples can be.
      if (std::isnan(a[i]) != std::isnan(b[i])) difference = std::numeric_limits<double>::infinity();
    }
    // Most samples that differ change none of the figures: a cheap test
    // first, the whole of Differs only where one may change.
    const int64_t frame = origin_ + first + i;
    if (difference >= s.largest || s.largestFrame < 0 || difference > s.threshold ||
        frame < s.firstDifference ||
        (difference > floor_ && (s.firstAboveFloor < 0 || frame < s.firstAboveFloor)))
      Differs(s, channel, frame, difference);
  }
}

void NullStats::AddClipped(int channel, int64_t first, int64_t frame, double difference,
                           bool equal) {
  if (first != block_) {
    FlushBlock();
    block_ = first;
  }
  if (sum_ || frame < begin_ || frame >= end_) return;
  ChannelStats& s = channels_[static_cast<size_t>(channel)];
  ++s.clippedDifferent;
  if (equal) ++s.clippedEqual;
  Differs(s, channel, origin_ + frame, difference);
}

// The rare path: only samples that differ come here, in any order within a
// block (clipped samples come before the block's own).
void NullStats::Differs(ChannelStats& s, int channel, int64_t frame, double difference) {
  if (s.firstDifference < 0 || frame < s.firstDifference) s.firstDifference = frame;
  if (s.largestFrame < 0 || difference > s.largest ||
      (difference == s.largest && frame < s.largestFrame)) {
    s.largest = difference;
    s.largestFrame = frame;
  }
  if (difference > floor_ && (s.firstAboveFloor < 0 || frame < s.firstAboveFloor))
    s.firstAboveFloor = frame;
  if (!(difference > s.threshold)) return;
  ++s.samplesAbove;
  if (s.firstAbove < 0 || frame < s.firstAbove) s.firstAbove = frame;
  int64_t& open = runOf_[static_cast<size_t>(channel)];
  if (open >= 0) {
    Stretch& run = pending_[static_cast<size_t>(open)];
    if (frame > run.last && frame - run.last < gap_) {
      run.last = frame;
      if (difference > run.largest) run.largest = difference;
      return;
    }
  }
  open = static_cast<int64_t>(pending_.size());
  pending_.push_back(Stretch{frame, frame, difference, channel});
}

// The block's runs, in order of frames, into the stretches.
void NullStats::FlushBlock() {
  if (pending_.empty()) return;
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Stretch& x, const Stretch& y) { return x.first < y.first; });
  for (const Stretch& run : pending_) Extend(run);
  pending_.clear();
  std::fill(runOf_.begin(), runOf_.end(), -1);
}

void NullStats::Extend(const Stretch& run) {
  if (open_ && run.first - current_.last < gap_) {
    current_.last = std::max(current_.last, run.last);
    if (run.largest > current_.largest ||
        (run.largest == current_.largest && run.channel < current_.channel &&
         run.first <= current_.first)) {
      current_.largest = run.largest;
      current_.channel = run.channel;
    }
    return;
  }
  if (open_) {
    if (stretches_.size() < kMaxStretches) stretches_.push_back(current_);
    ++stretchCount_;
  }
  current_ = run;
  open_ = true;
}

void NullStats::Finish() {
  FlushBlock();
  if (open_) {
    if (stretches_.size() < kMaxStretches) stretches_.push_back(current_);
    ++stretchCount_;
    open_ = false;
  }
}

ChannelStats NullStats::Total() const {
  ChannelStats total;  // its first difference is Result()'s
  for (const ChannelStats& s : channels_) {
    AddLevels(s, &total);
    if (s.largest > total.largest) total.largest = s.largest;
    total.samplesAbove += s.samplesAbove;
    total.clippedDifferent += s.clippedDifferent;
    total.clippedEqual += s.clippedEqual;
  }
  return total;
}

namespace {

// The earliest of each channel's `frame` (-1 for none) into *frame and
// *channel; channels are visited in order, so a tie keeps the first.
template <class Get>
bool Earliest(const std::vector<ChannelStats>& channels, Get get, int64_t* frame, int* channel) {
  bool found = false;
  for (size_t c = 0; c < channels.size(); ++c) {
    const int64_t f = get(channels[c]);
    if (f < 0 || (found && f >= *frame)) continue;
    found = true;
    *frame = f;
    *channel = static_cast<int>(c);
  }
  return found;
}

}  // namespace

Verdict NullStats::Result() const {
  Verdict verdict;
  verdict.identical =
      !Earliest(channels_, [](const ChannelStats& s) { return s.firstDifference; },
                &verdict.frame, &verdict.channel);
  verdict.differsAboveFloor =
      Earliest(channels_, [](const ChannelStats& s) { return s.firstAboveFloor; },
               &verdict.floorFrame, &verdict.floorChannel);
  verdict.above = Earliest(channels_, [](const ChannelStats& s) { return s.firstAbove; },
                           &verdict.aboveFrame, &verdict.aboveChannel);
  bool found = false;
  for (size_t c = 0; c < channels_.size(); ++c) {
    const ChannelStats& s = channels_[c];
    verdict.samplesAbove += s.samplesAbove;
    verdict.clippedDifferent += s.clippedDifferent;
    verdict.clippedEqual += s.clippedEqual;
    if (s.largestFrame < 0) continue;
    if (!found || s.largest > verdict.largest ||
        (s.largest == verdict.largest && s.largestFrame < verdict.largestFrame)) {
      found = true;
      verdict.largest = s.largest;
      verdict.largestFrame = s.largestFrame;
      verdict.largestChannel = static_cast<int>(c);
    }
  }
  verdict.stretches = stretches_;
  verdict.stretchCount = stretchCount_;
  return verdict;
}

double ToDecibels(double level) {
  if (level <= 0.0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(level);
}

template void NullStats::Add(int, const uint8_t*, const uint8_t*, const uint8_t*, int64_t, int64_t);
template void NullStats::Add(int, const int16_t*, const int16_t*, const int16_t*, int64_t, int64_t);
template void NullStats::Add(int, const int32_t*, const int32_t*, const int32_t*, int64_t, int64_t);
template void NullStats::Add(int, const float*, const float*, const float*, int64_t, int64_t);
template void NullStats::Add(int, const double*, const double*, const double*, int64_t, int64_t);

}  // namespace fxhost
