#include "process/figures/null_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace fxhost {

namespace {

// Whether a sample of output 2 is at (or, for float, beyond) full scale.
template <class T>
bool AtFullScale(T v, SampleType type) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::fabs(v) > T(1);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    // A 24-bit sample's largest value is 0x7FFFFF00 left-justified; the
    // plug-in saturates at 0x7FFFFFFF, which the file keeps as 0x7FFFFF.
    const int32_t top = type == SampleType::kS24 ? 0x7FFFFF00 : INT32_MAX;
    return v >= top || v == INT32_MIN;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return v == INT16_MAX || v == INT16_MIN;
  } else {
    return v == 0 || v == 255;
  }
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
  for (int64_t i = from; i < to; ++i) {
    const T v = out[i];
    bool counted = true;
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(v)) {
        ++s.nans;
        counted = false;
      }
    }
    if (counted) {
      const double level = std::fabs(Normalised(v));
      if (level > s.peak) s.peak = level;
      s.sumSquares += static_cast<long double>(level) * level;
      const double in0 = Normalised(a[i]);
      s.in0SumSquares += static_cast<long double>(in0) * in0;
      ++s.samples;
      if (AtFullScale(v, type_)) ++s.fullScale;
    }
    if (sum_ || std::memcmp(&a[i], &b[i], sizeof(T)) == 0) continue;
    if (s.firstDifference < 0) s.firstDifference = first + i;
    double difference = std::fabs(Normalised(a[i]) - Normalised(b[i]));
    if constexpr (std::is_floating_point_v<T>) {
      // A NaN against a number is as far apart as two samples can be.
      if (std::isnan(a[i]) != std::isnan(b[i])) difference = std::numeric_limits<double>::infinity();
    }
    if (difference > s.largest) s.largest = difference;
  }
}

ChannelStats NullStats::Total() const {
  ChannelStats total;  // its first difference is Result()'s
  for (const ChannelStats& s : channels_) {
    total.sumSquares += s.sumSquares;
    total.in0SumSquares += s.in0SumSquares;
    if (s.peak > total.peak) total.peak = s.peak;
    total.samples += s.samples;
    total.nans += s.nans;
    total.fullScale += s.fullScale;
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
