// The per-sample work of fxhost process in vector code: the figures of a
// stretch of one channel, the check of the plug-in's outputs, moving one
// channel in and out of interleaved frames, and the samples' bytes in the
// files. Each is built for several instruction sets and the widest this
// processor runs is chosen once, at the first call (Kernels()).
//
// Every entry gives the same result, bit for bit, on every instruction set
// and in both builds: sums run in a fixed number of lanes whatever the
// vector width, without fused multiply-adds, and integer sums are exact.
// The scalar definitions they are tested against are in
// tools/fxhost/tests/kernels_reference.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fxhost {

// What a stretch of one channel adds to its figures (see ChannelStats):
// output 2's levels, and where the inputs differ. Levels on the scale where
// full scale is 1.0.
struct StretchFigures {
  long double sumSquares = 0;     // of output 2, NaNs left out
  long double in0SumSquares = 0;  // of IN0 where output 2 is counted
  double peak = 0;                // of output 2
  int64_t samples = 0;            // counted: all but NaNs
  int64_t nans = 0;
  int64_t fullScale = 0;  // output 2 at or beyond full scale
  bool differ = false;    // whether IN0 and IN1 differ anywhere, bit for bit
  double largest = 0;     // the largest |IN0 - IN1|; infinite for a NaN against a number
};

// The entries for one element type T of the pins.
template <class T>
struct TypeKernels {
  // The figures of n samples; `top` is the smallest positive value counted
  // as full scale for 32-bit integers (24-bit samples reach 0x7FFFFF00);
  // `compare` false (sum mode) leaves `differ` and `largest` alone.
  void (*figures)(const T* a, const T* b, const T* out, size_t n, int32_t top, bool compare,
                  StretchFigures* f);
  // Whether outputs 0, 1 and 2 are IN0, IN1 and fxhost's own a - b (or
  // a + b) for all n samples, as SameResult judges.
  bool (*allSame)(const T* a, const T* b, const T* out0, const T* out1, const T* out2, size_t n,
                  bool sum);
  // Channel c of n interleaved frames of `channels` samples, and back.
  void (*gather)(const T* interleaved, size_t channels, size_t c, T* out, size_t n);
  void (*scatter)(const T* in, size_t channels, size_t c, T* interleaved, size_t n);
};

// One output of a filter whose taps change from frame to frame: they are
// rows[row] + weight (rows[row + 1] - rows[row]), and meet each signal from
// its sample `start` on.
struct PhasedFrame {
  size_t row;
  double weight;
  size_t start;
};
constexpr size_t kMaxPhasedTaps = 512;

// How a file holds its samples: the bytes of one and their order.
enum class SampleBytes { kU8, kS16, kS24, kS32, kF32, kF64 };

struct KernelTable {
  const char* name;  // the instruction set: "sse2", "avx2", "avx512"
  TypeKernels<uint8_t> u8;
  TypeKernels<int16_t> s16;
  TypeKernels<int32_t> s32;
  TypeKernels<float> f32;
  TypeKernels<double> f64;
  // n samples' bytes as a file holds them (little-endian, or big-endian
  // when `swap`) to the pins' elements (24-bit left-justified in 32 bits),
  // and back (24-bit keeps each element's top 24 bits).
  void (*fromBytes)(const uint8_t* bytes, SampleBytes layout, bool swap, void* out, size_t n);
  void (*toBytes)(const void* in, SampleBytes layout, bool swap, uint8_t* bytes, size_t n);
  // y[l] = the sum over k < count of taps[k] x[l + k], for l < n (x holds
  // n + count - 1 samples): a FIR filter, with fused multiply-adds where
  // the instruction set has them.
  void (*fir)(const double* x, const double* taps, size_t count, double* y, size_t n);
  // For each of n frames, the sum of its taps (count <= kMaxPhasedTaps)
  // with x[c] for each of `channels` signals, into y[c][frame].
  void (*phased)(const double* rows, size_t count, const PhasedFrame* frames, size_t n,
                 const double* const* x, size_t channels, double* const* y);
};

// The table for this processor.
const KernelTable& Kernels();
// Every table this processor can run, the portable one first (tests and
// benchmarks compare them).
std::vector<const KernelTable*> SupportedKernelTables();

template <class T>
const TypeKernels<T>& KernelsFor(const KernelTable& table);
template <> inline const TypeKernels<uint8_t>& KernelsFor(const KernelTable& t) { return t.u8; }
template <> inline const TypeKernels<int16_t>& KernelsFor(const KernelTable& t) { return t.s16; }
template <> inline const TypeKernels<int32_t>& KernelsFor(const KernelTable& t) { return t.s32; }
template <> inline const TypeKernels<float>& KernelsFor(const KernelTable& t) { return t.f32; }
template <> inline const TypeKernels<double>& KernelsFor(const KernelTable& t) { return t.f64; }

// The bytes of one sample of a layout.
inline size_t BytesPerSample(SampleBytes layout) {
  switch (layout) {
    case SampleBytes::kU8: return 1;
    case SampleBytes::kS16: return 2;
    case SampleBytes::kS24: return 3;
    case SampleBytes::kS32:
    case SampleBytes::kF32: return 4;
    case SampleBytes::kF64: return 8;
  }
  return 8;
}

}  // namespace fxhost
