// Plain scalar loops, the baseline of the benchmark: this file is compiled
// with the auto-vectoriser off, so each loop does one element per step.
#include <cstdint>

#include "bench/bench_kernels.h"

namespace bench {
namespace scalar {
namespace {

// W must be wide enough to hold the exact result, because the limits are tested before the cast.
// Both limits must have the same type, as T is deduced from them.
template <class W, class T>
T Clamp(W x, T lo, T hi) {
  return x < lo ? lo : (x > hi ? hi : static_cast<T>(x));
}

}  // namespace

// Floating-point results need no clamp: overflow gives an infinity.
void SubF64(const double* a, const double* b, double* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = b[i] - a[i];
}
void AddF64(const double* a, const double* b, double* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}
void SubF32(const float* a, const float* b, float* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = b[i] - a[i];
}
void AddF32(const float* a, const float* b, float* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}
void SubS32(const int32_t* a, const int32_t* b, int32_t* d, size_t n) {
  // The 64-bit operand keeps the subtraction from overflowing: 2147483647 - (-1) is 2147483648,
  // clamped to 2147483647.
  for (size_t i = 0; i < n; ++i) d[i] = Clamp(int64_t{b[i]} - a[i], INT32_MIN, INT32_MAX);
}
void AddS32(const int32_t* a, const int32_t* b, int32_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = Clamp(int64_t{a[i]} + b[i], INT32_MIN, INT32_MAX);
}
void SubS16(const int16_t* a, const int16_t* b, int16_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The braces give the limits the type int16_t, so T is the element type; the bare macros would
    // make it int.
    d[i] = Clamp(int32_t{b[i]} - a[i], int16_t{INT16_MIN}, int16_t{INT16_MAX});
  }
}
void AddS16(const int16_t* a, const int16_t* b, int16_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    d[i] = Clamp(int32_t{a[i]} + b[i], int16_t{INT16_MIN}, int16_t{INT16_MAX});
  }
}
void SubU8(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n) {
  // A negative difference becomes 0: b = 5 and a = 9 give -4, stored as 0.
  for (size_t i = 0; i < n; ++i) d[i] = Clamp(int32_t{b[i]} - a[i], uint8_t{0}, uint8_t{255});
}
void AddU8(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n) {
  // 250 + 10 is 260, stored as 255.
  for (size_t i = 0; i < n; ++i) d[i] = Clamp(int32_t{a[i]} + b[i], uint8_t{0}, uint8_t{255});
}

}  // namespace scalar
}  // namespace bench
