// Plain scalar primitives, to be replaced by the real implementation.
#include "vec.h"

#include <cmath>
#include <cstring>
#include <limits>

// Scalar versions of the vector primitives. The exported functions choose an element type and a
// direction, and two templates do the arithmetic, one for floating point and one for scaled
// integers. Pointers are tested before the length, so a null pointer is reported even when the
// length is also bad, and a failed check leaves the destination unwritten.
int32_t vecVariantIndex = 0;

namespace {
template <class T, bool kSub>
VecStatus Float(const T* s1, const T* s2, T* d, int32_t len) {
  if (!s1 || !s2 || !d) return kVecNullPointer;
  if (len <= 0) return kVecBadLength;
  // Subtraction takes the first source from the second: 2 and 5 give 3. Each element is read
  // before its own slot is written, so d may be the same array as a source.
  for (int32_t i = 0; i < len; ++i) d[i] = kSub ? s2[i] - s1[i] : s1[i] + s2[i];
  return kVecOk;
}
template <class T, bool kSub>
VecStatus Int(const T* s1, const T* s2, T* d, int32_t len, int32_t s) {
  if (!s1 || !s2 || !d) return kVecNullPointer;
  if (len <= 0) return kVecBadLength;
  for (int32_t i = 0; i < len; ++i) {
    // Widening the first operand makes the whole operation floating point, so two int32_t extremes
    // cannot overflow.
    long double x = kSub ? (long double)s2[i] - s1[i] : (long double)s1[i] + s2[i];
    // Under the default rounding mode ties go to the even neighbour: with s = 1, a sum of 5
    // becomes 2.5 and then 2, while 7 becomes 3.5 and then 4.
    long double r = std::nearbyint(std::ldexp(x, s < -100 ? -100 : (s > 100 ? 100 : -s)));
    // Limits come before the cast, because converting an out-of-range floating value to an integer
    // is undefined. For uint8_t, 3 - 10 ends as 0.
    if (r > std::numeric_limits<T>::max()) r = std::numeric_limits<T>::max();
    if (r < std::numeric_limits<T>::min()) r = std::numeric_limits<T>::min();
    d[i] = (T)r;
  }
  return kVecOk;
}
}  // namespace

extern "C" {
VecStatus VecSub_f64(const double* a, const double* b, double* d, int32_t n) { return Float<double, true>(a, b, d, n); }
VecStatus VecSub_f32(const float* a, const float* b, float* d, int32_t n) { return Float<float, true>(a, b, d, n); }
VecStatus VecAdd_f64(const double* a, const double* b, double* d, int32_t n) { return Float<double, false>(a, b, d, n); }
VecStatus VecAdd_f32(const float* a, const float* b, float* d, int32_t n) { return Float<float, false>(a, b, d, n); }
VecStatus VecSubScaled_s32(const int32_t* a, const int32_t* b, int32_t* d, int32_t n, int32_t s) { return Int<int32_t, true>(a, b, d, n, s); }
VecStatus VecSubScaled_s16(const int16_t* a, const int16_t* b, int16_t* d, int32_t n, int32_t s) { return Int<int16_t, true>(a, b, d, n, s); }
VecStatus VecSubScaled_u8(const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t n, int32_t s) { return Int<uint8_t, true>(a, b, d, n, s); }
VecStatus VecAddScaled_s32(const int32_t* a, const int32_t* b, int32_t* d, int32_t n, int32_t s) { return Int<int32_t, false>(a, b, d, n, s); }
VecStatus VecAddScaled_s16(const int16_t* a, const int16_t* b, int16_t* d, int32_t n, int32_t s) { return Int<int16_t, false>(a, b, d, n, s); }
VecStatus VecAddScaled_u8(const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t n, int32_t s) { return Int<uint8_t, false>(a, b, d, n, s); }
// The cast precedes the multiplication, which in int32_t would overflow from n = 536870912.
VecStatus VecZero_s32(int32_t* d, int32_t n) { if (!d) return kVecNullPointer; if (n <= 0) return kVecBadLength; std::memset(d, 0, (size_t)n * 4); return kVecOk; }
VecStatus VecZero_s16(int16_t* d, int32_t n) { if (!d) return kVecNullPointer; if (n <= 0) return kVecBadLength; std::memset(d, 0, (size_t)n * 2); return kVecOk; }
VecStatus VecZero_u8(uint8_t* d, int32_t n) { if (!d) return kVecNullPointer; if (n <= 0) return kVecBadLength; std::memset(d, 0, (size_t)n); return kVecOk; }
// Here n counts bytes and no status is returned; zero or a negative count leaves d untouched.
void ZeroBytes(void* d, int32_t n) { if (n > 0) std::memset(d, 0, (size_t)n); }
}
