// The results block processing must give, computed by the host itself: a - b
// or a + b per element, saturating at the integer type's limits, one IEEE
// operation in the element's own format for the floating-point types.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace fxhost {

inline double Mixed(double a, double b, bool sum) { return sum ? a + b : a - b; }
inline float Mixed(float a, float b, bool sum) { return sum ? a + b : a - b; }

inline int32_t Mixed(int32_t a, int32_t b, bool sum) {
  const int64_t x = sum ? int64_t{a} + b : int64_t{a} - b;
  if (x > INT32_MAX) return INT32_MAX;
  if (x < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(x);
}

inline int16_t Mixed(int16_t a, int16_t b, bool sum) {
  const int32_t x = sum ? int32_t{a} + b : int32_t{a} - b;
  if (x > INT16_MAX) return INT16_MAX;
  if (x < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(x);
}

inline uint8_t Mixed(uint8_t a, uint8_t b, bool sum) {
  const int32_t x = sum ? int32_t{a} + b : int32_t{a} - b;
  if (x > 255) return 255;
  if (x < 0) return 0;
  return static_cast<uint8_t>(x);
}

// Whether a result matches the expected one: bit for bit, except that any
// NaN matches an expected NaN (IEEE 754 leaves the payload open).
template <class T>
bool SameResult(T got, T expected) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(expected)) return std::isnan(got);
  }
  return std::memcmp(&got, &expected, sizeof(T)) == 0;
}

}  // namespace fxhost
