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
    : channels_(static_cast<size_t>(channels)), type_(type), sum_(sum) {}

template <class T>
void NullStats::Add(int channel, const T* a, const T* b, const T* out, int64_t n, int64_t first) {
  ChannelStats& s = channels_[static_cast<size_t>(channel)];
  const int64_t from = std::max<int64_t>(0, begin_ - first);
  const int64_t to = std::min<int64_t>(n, end_ - first);
  if (to <= from) return;
  const size_t count = static_cast<size_t>(to - from);
  StretchFigures f;
  KernelsFor<T>(Kernels()).figures(a + from, b + from, out + from, count, FullScaleTop(type_), !sum_,
                                   &f);
  AddLevels(f, &s);
  if (sum_ || !f.differ) return;
  if (f.largest > s.largest) s.largest = f.largest;
  // The first difference: only the stretch that holds it is searched.
  if (s.firstDifference >= 0) return;
  for (int64_t i = from; i < to; ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) {
      s.firstDifference = first + i;
      return;
    }
}

ChannelStats NullStats::Total() const {
  ChannelStats total;  // its first difference is Result()'s
  for (const ChannelStats& s : channels_) {
    AddLevels(s, &total);
    if (s.largest > total.largest) total.largest = s.largest;
  }
  return total;
}

Verdict NullStats::Result() const {
  Verdict verdict;
  for (size_t c = 0; c < channels_.size(); ++c) {
    const ChannelStats& s = channels_[c];
    if (s.largest > verdict.largest) verdict.largest = s.largest;
    if (s.firstDifference < 0) continue;
    // Channels are visited in order, so a tie keeps the first channel.
    if (verdict.identical || s.firstDifference < verdict.frame) {
      verdict.identical = false;
      verdict.frame = s.firstDifference;
      verdict.channel = static_cast<int>(c);
    }
  }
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
