// The Highway peer: the same loops written with Highway's portable vectors,
// compiled for every target Highway supports here (foreach_target).
#undef HWY_TARGET_INCLUDE
// The path is the one foreach_target.h uses to include this file again for each target, so it must
// resolve from the include root and change if the file moves.
#define HWY_TARGET_INCLUDE "bench/peers_hwy.cpp"
#include "bench/bench_kernels.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// Code from here to HWY_AFTER_NAMESPACE is compiled once per target with that target's
// instructions enabled. HWY_NAMESPACE takes a different name in each pass, which keeps the
// repeated definitions apart.
HWY_BEFORE_NAMESPACE();
namespace bench {
namespace hwy_peer {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Full vectors, then the remaining elements one lane at a time.
template <class T, class VecOp, class ScalarOp>
void Loop(const T* a, const T* b, T* d, size_t n, VecOp op, ScalarOp one) {
  // The lane count depends on the target and on T, so it is asked for here rather than written as
  // a constant.
  const hn::ScalableTag<T> tag;
  const size_t lanes = hn::Lanes(tag);
  size_t i = 0;
  // The test i + lanes <= n keeps each vector inside the arrays. With 4 lanes and n = 10, vectors
  // start at 0 and 4, and the loop below handles 8 and 9; with n below 4 it does all the work.
  for (; i + lanes <= n; i += lanes) {
    hn::StoreU(op(hn::LoadU(tag, a + i), hn::LoadU(tag, b + i)), tag, d + i);
  }
  for (; i < n; ++i) d[i] = one(a[i], b[i]);
}

// Clamps before the cast, since a bare cast would wrap. The tail must saturate as the vector
// operations do, or an element's result would depend on its position.
template <class T>
T SatScalar(int32_t x) {
  const int32_t lo = hwy::LimitsMin<T>(), hi = hwy::LimitsMax<T>();
  return static_cast<T>(x < lo ? lo : (x > hi ? hi : x));
}

void SubF64(const double* a, const double* b, double* d, size_t n) {
  // x comes from a and y from b, so both lambdas swap the operands to give b - a.
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::Sub(y, x); },
      [](double x, double y) { return y - x; });
}
void AddF64(const double* a, const double* b, double* d, size_t n) {
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::Add(x, y); },
      [](double x, double y) { return x + y; });
}
void SubF32(const float* a, const float* b, float* d, size_t n) {
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::Sub(y, x); },
      [](float x, float y) { return y - x; });
}
void AddF32(const float* a, const float* b, float* d, size_t n) {
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::Add(x, y); },
      [](float x, float y) { return x + y; });
}
void SubS16(const int16_t* a, const int16_t* b, int16_t* d, size_t n) {
  // Widening y makes the difference exact before it is clamped: -32768 - 1 is -32769, stored as
  // -32768.
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::SaturatedSub(y, x); },
      [](int16_t x, int16_t y) { return SatScalar<int16_t>(int32_t{y} - x); });
}
void AddS16(const int16_t* a, const int16_t* b, int16_t* d, size_t n) {
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::SaturatedAdd(x, y); },
      [](int16_t x, int16_t y) { return SatScalar<int16_t>(int32_t{x} + y); });
}
void SubU8(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n) {
  // Unsigned saturation stops at zero: 10 - 20 gives 0, not 246.
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::SaturatedSub(y, x); },
      [](uint8_t x, uint8_t y) { return SatScalar<uint8_t>(int32_t{y} - x); });
}
void AddU8(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n) {
  Loop(
      a, b, d, n, [](auto x, auto y) { return hn::SaturatedAdd(x, y); },
      [](uint8_t x, uint8_t y) { return SatScalar<uint8_t>(int32_t{x} + y); });
}

}  // namespace HWY_NAMESPACE
}  // namespace hwy_peer
}  // namespace bench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#if !(HWY_TARGETS & HWY_SSSE3)
#error "Highway's SSSE3 target is not compiled in"
#endif
namespace bench {
namespace hwy_peer {

const char* DynamicTargetName() {
  // Keeps targets that this processor supports and that were also compiled in.
  const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  // Negation leaves only the lowest set bit in common: for bits 1100 the result is 0100.
  return hwy::TargetName(targets & -targets);  // the lowest bit is the best target
}

// HWY_EXPORT builds a table of the per-target versions of one function, and the Dynamic form picks
// from it on each call. The Lowest form names the SSSE3 namespace directly, so it needs that
// target compiled in.
#define DIFF_BENCH_HWY_DEFINE(name, T)                         \
  HWY_EXPORT(name);                                            \
  void name##Dynamic(const T* a, const T* b, T* d, size_t n) { \
    HWY_DYNAMIC_DISPATCH(name)(a, b, d, n);                    \
  }                                                            \
  void name##Lowest(const T* a, const T* b, T* d, size_t n) { N_SSSE3::name(a, b, d, n); }
DIFF_BENCH_HWY_DEFINE(SubF64, double)
DIFF_BENCH_HWY_DEFINE(AddF64, double)
DIFF_BENCH_HWY_DEFINE(SubF32, float)
DIFF_BENCH_HWY_DEFINE(AddF32, float)
DIFF_BENCH_HWY_DEFINE(SubS16, int16_t)
DIFF_BENCH_HWY_DEFINE(AddS16, int16_t)
DIFF_BENCH_HWY_DEFINE(SubU8, uint8_t)
DIFF_BENCH_HWY_DEFINE(AddU8, uint8_t)
#undef DIFF_BENCH_HWY_DEFINE

}  // namespace hwy_peer
}  // namespace bench
#endif
