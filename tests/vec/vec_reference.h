// A model of the vector primitives' results, written plainly from their rules
// and independent of the implementation's loops: no vector code and no
// arithmetic shortcut that needs a proof.
//
// Integers: the exact value X in 64-bit arithmetic, times 2^-scaleFactor,
// rounded to nearest with ties to even, clamped to the element type's limits.
// Floating point: one IEEE 754 operation, rounded once to the element's
// format.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "the reference model needs SSE2 floating point (-msse2 -mfpmath=sse)"
#endif

namespace vecref {

enum class Op { kSub, kAdd };

// A subtraction takes the first source from the second.
inline int64_t Exact(Op op, int64_t src1, int64_t src2) {
  return op == Op::kSub ? src2 - src1 : src1 + src2;
}

// x * 2^-s, rounded to nearest with ties to even, clamped to [lo, hi].
// Needs |x| <= 2^33 and lo <= 0 <= hi, which holds for every primitive.
inline int64_t ScaleRoundClamp(int64_t x, int32_t s, int64_t lo, int64_t hi) {
  int64_t r = x;
  if (s > 0) {
    // From s = 40 on, |x / 2^s| < 1/2 and the result is 0, as it is at 40.
    const int shift = s > 40 ? 40 : s;
    const int64_t d = int64_t{1} << shift;
    int64_t q = x / d;    // truncated
    int64_t rem = x % d;  // same sign as x
    if (rem < 0) {        // floor: x = q * d + rem with 0 <= rem < d
      q -= 1;
      rem += d;
    }
    if (2 * rem > d || (2 * rem == d && q % 2 != 0)) q += 1;
    r = q;
  } else if (s < 0) {
    // Doubles -s times, stopping once r is 0 or beyond a limit: from there
    // on doubling keeps it 0 or beyond the same limit.
    for (int64_t k = 0; k < -int64_t{s} && r != 0 && r >= lo && r <= hi; ++k) r *= 2;
  }
  if (r < lo) return lo;
  if (r > hi) return hi;
  return r;
}

// One element of VecSubScaled_* / VecAddScaled_* for T = int32_t, int16_t or
// uint8_t.
template <class T>
T Scaled(Op op, T src1, T src2, int32_t scaleFactor) {
  static_assert(std::is_integral<T>::value && sizeof(T) <= 4, "s32, s16 or u8");
  const int64_t lo = std::numeric_limits<T>::min();
  const int64_t hi = std::numeric_limits<T>::max();
  return static_cast<T>(ScaleRoundClamp(Exact(op, src1, src2), scaleFactor, lo, hi));
}

// One element of VecSub_f64 / VecAdd_f64.
inline double Float(Op op, double src1, double src2) {
  return op == Op::kSub ? src2 - src1 : src1 + src2;
}

// One element of VecSub_f32 / VecAdd_f32, computed in double and rounded to
// float once: double has more than twice float's precision plus two bits, so
// this equals the correctly rounded float operation (the double step is
// exact or its rounding cannot change the final one).
inline float Float(Op op, float src1, float src2) {
  const double a = src1;
  const double b = src2;
  return static_cast<float>(op == Op::kSub ? b - a : a + b);
}

// Element-wise equality as the primitives are judged: floats bit for bit,
// except that any NaN matches any NaN.
template <class T>
bool Same(T x, T y) {
  if constexpr (std::is_floating_point<T>::value) {
    if (x != x && y != y) return true;
    return std::memcmp(&x, &y, sizeof(T)) == 0;
  } else {
    return x == y;
  }
}

// The strict element order on one buffer holding sources and destination
// (offsets in elements): element i is written before element i + 1 is read.
template <class T, class F>
void Sequential(std::vector<T>& buffer, size_t src1, size_t src2, size_t dst, size_t len, F f) {
  for (size_t i = 0; i < len; ++i) buffer[dst + i] = f(buffer[src1 + i], buffer[src2 + i]);
}

}  // namespace vecref
