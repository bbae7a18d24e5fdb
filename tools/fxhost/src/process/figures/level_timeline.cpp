/*
 * Splits a signal's length into equal runs of frames and accumulates, per channel and bin, the
 * energy of two inputs and the energy and peak of a third signal, the residual. The constructor
 * fixes the bin layout, and Add then folds blocks of samples into it, placing each block by its
 * absolute first frame.
 */
#include "process/figures/level_timeline.h"

#include <algorithm>
#include <cmath>

#include "process/figures/null_stats.h"

namespace fxhost {

LevelTimeline::LevelTimeline(int channels, int64_t total, int bins)
    : channels_(channels), total_(total) {
  // Rounded up without forming total + bins, which may not fit in 64 bits.
  const auto ceilDiv = [](int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); };
  binFrames_ = std::max<int64_t>(1, ceilDiv(std::max<int64_t>(total, 0), bins));
  // Recomputed because rounding the width up can leave fewer bins than requested: 10 frames in 6
  // bins gives width 2 and so 5 bins.
  bins_ = static_cast<int>(std::max<int64_t>(1, ceilDiv(std::max<int64_t>(total, 0), binFrames_)));
  // One row of bins_ entries per channel, the layout Add indexes.
  bins_data_.resize(static_cast<size_t>(channels) * static_cast<size_t>(bins_));
}

template <class T>
void LevelTimeline::Add(int channel, const T* in0, const T* in1, const T* out, int64_t n,
                        int64_t first) {
  Bin* row = &bins_data_[static_cast<size_t>(channel) * static_cast<size_t>(bins_)];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t frame = first + i;
    // Frames at or beyond the expected total fall into the last bin instead of indexing past the
    // row.
    Bin& bin = row[std::min<int64_t>(frame / binFrames_, bins_ - 1)];
    ++bin.frames;
    const double a = Normalised(in0[i]), b = Normalised(in1[i]), r = Normalised(out[i]);
    // A NaN would poison the whole sum, so it is skipped, though its frame stays counted.
    if (!std::isnan(a)) bin.in0Squares += static_cast<long double>(a) * a;
    if (!std::isnan(b)) bin.in1Squares += static_cast<long double>(b) * b;
    // Outside [begin_, end_) the inputs still count, but the residual does not.
    if (frame < begin_ || frame >= end_) continue;
    if (std::isnan(r)) continue;
    ++bin.compared;
    bin.residualSquares += static_cast<long double>(r) * r;
    bin.residualPeak = std::max(bin.residualPeak, std::fabs(r));
  }
}

// The template body is visible only here, so each supported sample type needs an instantiation to
// link.
template void LevelTimeline::Add(int, const uint8_t*, const uint8_t*, const uint8_t*, int64_t,
                                 int64_t);
template void LevelTimeline::Add(int, const int16_t*, const int16_t*, const int16_t*, int64_t,
                                 int64_t);
template void LevelTimeline::Add(int, const int32_t*, const int32_t*, const int32_t*, int64_t,
                                 int64_t);
template void LevelTimeline::Add(int, const float*, const float*, const float*, int64_t, int64_t);
template void LevelTimeline::Add(int, const double*, const double*, const double*, int64_t,
                                 int64_t);

}  // namespace fxhost
