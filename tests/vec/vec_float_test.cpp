// The four floating-point primitives: one IEEE 754 operation per element,
// rounded once to the element's format, with signed zeros, subnormals,
// infinities and NaNs as the standard has them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "tests/vec/vec_test_util.h"

namespace vectest {
namespace {

template <class T>
std::vector<T> SpecialValues() {
  using L = std::numeric_limits<T>;
  const T tiny = L::denorm_min();
  const T halfUlpOfOne = L::epsilon() / 2;    // 2^-53 or 2^-24: 1 + it is a tie
  const T mantissaEnd = T(2) / L::epsilon();  // 2^53 or 2^24: spacing 2 from here on
  const T positive[] = {T(0),
                        tiny,
                        2 * tiny,
                        L::min() - tiny,  // largest subnormal
                        L::min(),
                        halfUlpOfOne,
                        halfUlpOfOne + halfUlpOfOne * halfUlpOfOne * 4,  // just above the tie
                        T(1),
                        T(1) + L::epsilon(),
                        T(1.5),
                        T(3),
                        mantissaEnd,
                        mantissaEnd + 2,
                        L::max() / 2,
                        L::max(),
                        L::infinity()};
  std::vector<T> values;
  for (T x : positive) {
    values.push_back(x);
    values.push_back(-x);
  }
  values.push_back(L::quiet_NaN());
  values.push_back(-L::quiet_NaN());
  return values;
}

template <class P>
class VecFloatTest : public ::testing::Test {};
using FloatPrims = ::testing::Types<SubF64, AddF64, SubF32, AddF32>;
TYPED_TEST_SUITE(VecFloatTest, FloatPrims);

// Every pair of special values, in both operand positions, bit for bit.
TYPED_TEST(VecFloatTest, SpecialValuesCrossed) {
  using P = TypeParam;
  using T = typename P::T;
  const std::vector<T> special = SpecialValues<T>();
  std::vector<T> a, b;
  for (T x : special) {
    for (T y : special) {
      a.push_back(x);
      b.push_back(y);
    }
  }
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    std::vector<T> dst(a.size());
    ASSERT_EQ(P::Call(caller, a.data(), b.data(), dst.data(), static_cast<int32_t>(a.size())),
              kVecOk);
    EXPECT_TRUE(MatchesReference<P>(a.data(), b.data(), dst.data(), a.size(), 0));
  }
}

// Random bit patterns, and pairs that differ only in their low bits (or in
// sign and low bits), where cancellation and ties to even happen.
TYPED_TEST(VecFloatTest, RandomPairs) {
  using P = TypeParam;
  using T = typename P::T;
  using Bits = typename std::conditional<sizeof(T) == 8, uint64_t, uint32_t>::type;
  constexpr size_t kPairs = 1 << 15;
  constexpr int kBits = 8 * sizeof(T);
  Values values(0x5eed0003);
  std::vector<T> a(2 * kPairs), b(2 * kPairs);
  for (size_t i = 0; i < kPairs; ++i) {
    const Bits x = static_cast<Bits>(values.Bits());
    const Bits y = static_cast<Bits>(values.Bits());
    // The second half: y keeps x's high bits but for the sign, and replaces
    // up to the mantissa plus four exponent bits.
    const int low = static_cast<int>(values.Bits() % (std::numeric_limits<T>::digits + 4));
    const Bits lowMask = static_cast<Bits>((Bits{1} << low) - 1);
    const Bits signBit = static_cast<Bits>(Bits{1} << (kBits - 1));
    const Bits neighbour = static_cast<Bits>((x & ~lowMask) ^ (y & (lowMask | signBit)));
    std::memcpy(&a[i], &x, sizeof(T));
    std::memcpy(&b[i], &y, sizeof(T));
    std::memcpy(&a[kPairs + i], &x, sizeof(T));
    std::memcpy(&b[kPairs + i], &neighbour, sizeof(T));
  }
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    std::vector<T> dst(a.size());
    ASSERT_EQ(P::Call(caller, a.data(), b.data(), dst.data(), static_cast<int32_t>(a.size())),
              kVecOk);
    EXPECT_TRUE(MatchesReference<P>(a.data(), b.data(), dst.data(), a.size(), 0));
  }
}

// Which NaN comes out: the processor returns its first operand's NaN,
// quieted, when both are NaN, and the one NaN otherwise. Every loop puts
// src2 first, so the result is src2's NaN if src2 is one, else src1's, in
// the vector loop (64 elements), the single-element loop (1) and the
// element-order loop of a partly overlapping destination alike.
TYPED_TEST(VecFloatTest, WhichNaNComesOut) {
  using P = TypeParam;
  using T = typename P::T;
  using Bits = typename std::conditional<sizeof(T) == 8, uint64_t, uint32_t>::type;
  constexpr int kMantissa = std::numeric_limits<T>::digits - 1;
  const Bits exponent =
      static_cast<Bits>(((Bits{1} << (8 * sizeof(T) - 1)) - 1) & ~((Bits{1} << kMantissa) - 1));
  const Bits quiet = static_cast<Bits>(Bits{1} << (kMantissa - 1));
  auto nan = [&](bool signalling, Bits payload, bool negative) {
    Bits b = static_cast<Bits>(exponent | (signalling ? 0 : quiet) | payload);
    if (negative) b = static_cast<Bits>(b | (Bits{1} << (8 * sizeof(T) - 1)));
    T x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  };
  auto bits = [](T x) {
    Bits b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  const T q1 = nan(false, 0x11, false), q2 = nan(false, 0x22, true);
  const T s1 = nan(true, 0x33, true), s2 = nan(true, 0x44, false);
  const struct {
    T src1, src2;
  } pairs[] = {{q1, q2},   {s1, q2},    {q1, s2},   {s1, s2},
               {q1, T(1)}, {s1, T(-2)}, {T(3), q2}, {T(0), s2}};
  for (const auto& pair : pairs) {
    const Bits want =
        static_cast<Bits>(bits(std::isnan(pair.src2) ? pair.src2 : pair.src1) | quiet);
    SCOPED_TRACE(::testing::Message()
                 << std::hex << "src1 " << bits(pair.src1) << ", src2 " << bits(pair.src2));
    for (int caller : Callers()) {
      SCOPED_TRACE(CallerName(caller));
      for (int32_t n : {1, 64}) {
        std::vector<T> a(n, pair.src1), b(n, pair.src2), d(n);
        ASSERT_EQ(P::Call(caller, a.data(), b.data(), d.data(), n), kVecOk);
        for (T x : d) ASSERT_EQ(want, bits(x)) << "n " << n;
      }
      // The destination one element past src1: element i is written after
      // element i of src1 is read and before element i + 1 is.
      std::vector<T> buffer(65, pair.src1), b(64, pair.src2);
      ASSERT_EQ(P::Call(caller, buffer.data(), b.data(), buffer.data() + 1, 64), kVecOk);
      for (size_t i = 1; i < buffer.size(); ++i)
        ASSERT_EQ(want, bits(buffer[i])) << "partial overlap, element " << i - 1;
    }
  }
}

struct FloatCase {
  double src1, src2, want;  // exact in the element type
};

// Known results, checked for the reference model and for every caller; each
// element is computed alone (len 1) and inside a longer array, where the
// vector loop computes it.
template <class P>
void ExpectCases(std::initializer_list<FloatCase> cases) {
  using T = typename P::T;
  for (const FloatCase& c : cases) {
    const T a = static_cast<T>(c.src1), b = static_cast<T>(c.src2), want = static_cast<T>(c.want);
    SCOPED_TRACE(::testing::Message() << "src1 " << Show(a) << " src2 " << Show(b));
    EXPECT_TRUE(vecref::Same(P::Ref(a, b), want)) << "reference gives " << Show(P::Ref(a, b));
    for (int caller : Callers()) {
      SCOPED_TRACE(CallerName(caller));
      T one = T(7);
      EXPECT_EQ(P::Call(caller, &a, &b, &one, 1), kVecOk);
      EXPECT_TRUE(vecref::Same(one, want)) << "got " << Show(one);
      const std::vector<T> as(64, a), bs(64, b);
      std::vector<T> many(64);
      EXPECT_EQ(P::Call(caller, as.data(), bs.data(), many.data(), 64), kVecOk);
      for (T x : many) ASSERT_TRUE(vecref::Same(x, want)) << "got " << Show(x);
    }
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VecFloatCases, SubF64) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  ExpectCases<SubF64>({
      {1.0, 3.5, 2.5},  // the second source minus the first
      {kInf, kInf, kNaN},
      {0.0, -0.0, -0.0},
      {0.0, 0.0, 0.0},
      {-0.0, -0.0, 0.0},
      {0.1, 0.3, 0.19999999999999998},
      {tiny, 2 * tiny, tiny},  // not flushed to zero
      {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), kInf},
  });
}

TEST(VecFloatCases, AddF64) {
  ExpectCases<AddF64>({
      {kInf, -kInf, kNaN},
      {-0.0, -0.0, -0.0},
      {0.0, -0.0, 0.0},
      {1.0, std::ldexp(1.0, -53), 1.0},  // a tie goes to the even neighbour
      {1.0, std::ldexp(1.0, -53) + std::ldexp(1.0, -105), 1.0 + std::ldexp(1.0, -52)},
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), kInf},
      {kNaN, 1.0, kNaN},
  });
}

TEST(VecFloatCases, SubF32) {
  const double p24 = 16777216.0;
  const double tiny = std::numeric_limits<float>::denorm_min();
  ExpectCases<SubF32>({
      {-1.0, p24, p24},  // 2^24 + 1 is a tie: to the even neighbour
      {-3.0, p24, p24 + 4},
      {0.0, -0.0, -0.0},
      {tiny, 2 * tiny, tiny},
      {kInf, kInf, kNaN},
  });
}

TEST(VecFloatCases, AddF32) {
  const double fmax = std::numeric_limits<float>::max();
  ExpectCases<AddF32>({
      {fmax, fmax, kInf},
      {-0.0, -0.0, -0.0},
      {0.0, -0.0, 0.0},
      {1.0, std::ldexp(1.0, -24), 1.0},
      {1.0, std::ldexp(1.0, -24) + std::ldexp(1.0, -47), 1.0 + std::ldexp(1.0, -23)},
  });
}

// The example of a destination that is a source: [5, 7] - [1, 2] in place.
TEST(VecFloatCases, SubF64InPlace) {
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    double src2[] = {5.0, 7.0};
    const double src1[] = {1.0, 2.0};
    EXPECT_EQ(SubF64::Call(caller, src1, src2, src2, 2), kVecOk);
    EXPECT_EQ(src2[0], 4.0);
    EXPECT_EQ(src2[1], 5.0);
    double onSrc1[] = {1.0, 2.0};
    const double other[] = {5.0, 7.0};
    EXPECT_EQ(SubF64::Call(caller, onSrc1, other, onSrc1, 2), kVecOk);
    EXPECT_EQ(onSrc1[0], 4.0);
    EXPECT_EQ(onSrc1[1], 5.0);
  }
}

}  // namespace
}  // namespace vectest
