// The figures and checks of process/kernels/block_kernels.h written plainly,
// one sample at a time, from their rules: the oracle the kernels are tested
// against. Sums run in long double in sample order; a new figure of the
// null test is defined here first, then given its kernel.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "host/reference.h"
#include "process/figures/null_stats.h"
#include "process/kernels/block_kernels.h"

namespace kernelref {

using fxhost::Normalised;
using fxhost::StretchFigures;

// Whether output 2's sample is at (or, for float, beyond) full scale; `top`
// as the kernels take it.
template <class T>
bool AtFullScale(T v, int32_t top) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::fabs(v) > T(1);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return v >= top || v == INT32_MIN;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return v == INT16_MAX || v == INT16_MIN;
  } else {
    return v == 0 || v == 255;
  }
}

template <class T>
StretchFigures Figures(const T* a, const T* b, const T* out, size_t n, int32_t top, bool compare) {
  StretchFigures s;
  for (size_t i = 0; i < n; ++i) {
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
      if (AtFullScale(v, top)) ++s.fullScale;
    }
    if (!compare || std::memcmp(&a[i], &b[i], sizeof(T)) == 0) continue;
    s.differ = true;
    double difference = std::fabs(Normalised(a[i]) - Normalised(b[i]));
    if constexpr (std::is_floating_point_v<T>) {
      // A NaN against a number is as far apart as two samples can be.
      if (std::isnan(a[i]) != std::isnan(b[i])) difference = std::numeric_limits<double>::infinity();
    }
    if (difference > s.largest) s.largest = difference;
  }
  return s;
}

template <class T>
bool AllSame(const T* a, const T* b, const T* out0, const T* out1, const T* out2, size_t n,
             bool sum) {
  for (size_t i = 0; i < n; ++i)
    if (!fxhost::SameResult(out0[i], a[i]) || !fxhost::SameResult(out1[i], b[i]) ||
        !fxhost::SameResult(out2[i], fxhost::Mixed(a[i], b[i], sum)))
      return false;
  return true;
}

// y[l] = sum over k of taps[k] x[l + k].
inline std::vector<double> Fir(const std::vector<double>& x, const std::vector<double>& taps, size_t n) {
  std::vector<double> y(n);
  for (size_t l = 0; l < n; ++l) {
    long double sum = 0;
    for (size_t k = 0; k < taps.size(); ++k) sum += static_cast<long double>(taps[k]) * x[l + k];
    y[l] = static_cast<double>(sum);
  }
  return y;
}

// Frame l's taps between two rows, over x from its start.
inline double Phased(const std::vector<double>& rows, size_t count, const fxhost::PhasedFrame& frame,
                     const std::vector<double>& x) {
  long double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const long double low = rows[frame.row * count + i], high = rows[(frame.row + 1) * count + i];
    sum += (low + frame.weight * (high - low)) * x[frame.start + i];
  }
  return static_cast<double>(sum);
}

// One sample's bytes as a file holds them: little-endian, or big-endian when
// `swap`; 24-bit samples are the top three bytes of the element.
template <class T>
std::vector<uint8_t> Bytes(T v, fxhost::SampleBytes layout, bool swap) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  size_t count = fxhost::BytesPerSample(layout);
  if (layout == fxhost::SampleBytes::kS24) bits >>= 8;
  std::vector<uint8_t> bytes(count);
  for (size_t k = 0; k < count; ++k) bytes[swap ? count - 1 - k : k] = static_cast<uint8_t>(bits >> (8 * k));
  return bytes;
}

}  // namespace kernelref
