// The six scaled saturating integer primitives against the reference model:
// every u8 pair at every scale factor from -10 to 12 and at the extremes;
// for s16 and s32 the values around every power of two and limit crossed
// with each other plus a seeded random sample, at scale factors around every
// bound of the rule; and the known results of the rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "tests/vec/vec_test_util.h"

namespace vectest {
namespace {

template <class P>
void ExpectAllMatch(const std::vector<typename P::T>& a, const std::vector<typename P::T>& b,
                    const std::vector<int32_t>& scales) {
  using T = typename P::T;
  std::vector<T> dst(a.size());
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    for (int32_t s : scales) {
      ASSERT_EQ(P::Call(caller, a.data(), b.data(), dst.data(), static_cast<int32_t>(a.size()), s),
                kVecOk);
      EXPECT_TRUE(MatchesReference<P>(a.data(), b.data(), dst.data(), a.size(), s));
    }
  }
}

template <class P>
class VecU8Test : public ::testing::Test {};
using U8Prims = ::testing::Types<SubU8, AddU8>;
TYPED_TEST_SUITE(VecU8Test, U8Prims);

TYPED_TEST(VecU8Test, EveryPairAtEveryScaleFactor) {
  std::vector<uint8_t> a(65536), b(65536);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i & 0xFF);
    b[i] = static_cast<uint8_t>(i >> 8);
  }
  std::vector<int32_t> scales = {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX};
  for (int32_t s = -10; s <= 12; ++s) scales.push_back(s);
  ExpectAllMatch<TypeParam>(a, b, scales);
}

// Scale factors around every bound of the rule: each side of 0, of the
// largest rounding shift T, of the largest exact left shift L, and the
// extremes.
template <class P>
std::vector<int32_t> ScalesAroundBounds() {
  const int32_t t = P::kMaxRight, l = P::kMaxLeft;
  return {INT32_MIN, INT32_MIN + 1,
          -1000,     -l - 3,
          -l - 2,    -l - 1,
          -l,        -l + 1,
          -l / 2,    -2,
          -1,        0,
          1,         2,
          3,         t / 2,
          t - 2,     t - 1,
          t,         t + 1,
          t + 2,     t + 3,
          1000,      INT32_MAX - 1,
          INT32_MAX};
}

// Values around 0, every power of two and both limits.
template <class T>
std::vector<T> BoundaryValues() {
  using L = std::numeric_limits<T>;
  std::vector<int64_t> wide = {L::min(), L::min() + 1, L::max() - 1, L::max(), 0};
  for (int k = 0; k < std::numeric_limits<T>::digits; ++k) {
    const int64_t p = int64_t{1} << k;
    for (int64_t v : {p - 1, p, p + 1, -p - 1, -p, -p + 1}) wide.push_back(v);
  }
  std::vector<T> values;
  for (int64_t v : wide) {
    if (v >= L::min() && v <= L::max()) values.push_back(static_cast<T>(v));
  }
  return values;
}

template <class P>
class VecWideIntTest : public ::testing::Test {};
using WidePrims = ::testing::Types<SubS32, AddS32, SubS16, AddS16>;
TYPED_TEST_SUITE(VecWideIntTest, WidePrims);

TYPED_TEST(VecWideIntTest, BoundaryValuesCrossed) {
  using T = typename TypeParam::T;
  const std::vector<T> values = BoundaryValues<T>();
  std::vector<T> a, b;
  for (T x : values) {
    for (T y : values) {
      a.push_back(x);
      b.push_back(y);
    }
  }
  ExpectAllMatch<TypeParam>(a, b, ScalesAroundBounds<TypeParam>());
}

TYPED_TEST(VecWideIntTest, RandomSample) {
  using T = typename TypeParam::T;
  Values values(0x5eed0004);
  const std::vector<T> a = values.Vector<T>(1 << 15), b = values.Vector<T>(1 << 15);
  ExpectAllMatch<TypeParam>(a, b, ScalesAroundBounds<TypeParam>());
}

// Above the rounding bound the destination is zero-filled without reading
// the sources, which lie on a page that faults on any access.
template <class P>
class VecScaledTest : public ::testing::Test {};
using ScaledPrims = ::testing::Types<SubS32, AddS32, SubS16, AddS16, SubU8, AddU8>;
TYPED_TEST_SUITE(VecScaledTest, ScaledPrims);

TYPED_TEST(VecScaledTest, ZeroFillReadsNoSource) {
  using P = TypeParam;
  using T = typename P::T;
  NoAccessPage page;
  ASSERT_NE(page.As<T>(), nullptr);
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    for (int32_t s : {P::kMaxRight + 1, 40, INT32_MAX}) {
      for (int32_t len : {1, 37, 1000}) {
        Guarded<T> dst(static_cast<size_t>(len));
        EXPECT_EQ(P::Call(caller, page.As<T>(), page.As<T>(), dst.Data(), len, s), kVecOk);
        for (int32_t i = 0; i < len; ++i) ASSERT_EQ(dst.Data()[i], T(0)) << "element " << i;
        EXPECT_TRUE(dst.GuardsIntact()) << "len " << len << " scale factor " << s;
      }
    }
  }
}

struct ScaledCase {
  int32_t scaleFactor;
  int64_t src1, src2, want;
};

// Known results of the rule, checked for the reference model and for every
// caller, alone and inside a longer array.
template <class P>
void ExpectCases(std::initializer_list<ScaledCase> cases) {
  using T = typename P::T;
  for (const ScaledCase& c : cases) {
    const T a = static_cast<T>(c.src1), b = static_cast<T>(c.src2), want = static_cast<T>(c.want);
    SCOPED_TRACE(::testing::Message()
                 << "src1 " << c.src1 << " src2 " << c.src2 << " scale factor " << c.scaleFactor);
    EXPECT_EQ(+P::Ref(a, b, c.scaleFactor), c.want) << "reference model";
    for (int caller : Callers()) {
      SCOPED_TRACE(CallerName(caller));
      T one = T(7);
      EXPECT_EQ(P::Call(caller, &a, &b, &one, 1, c.scaleFactor), kVecOk);
      EXPECT_EQ(+one, c.want);
      const std::vector<T> as(80, a), bs(80, b);
      std::vector<T> many(80, T(7));
      EXPECT_EQ(P::Call(caller, as.data(), bs.data(), many.data(), 80, c.scaleFactor), kVecOk);
      for (T x : many) ASSERT_EQ(x, want);
    }
  }
}

constexpr int64_t kMin32 = INT32_MIN, kMax32 = INT32_MAX;

TEST(VecScaledCases, SubS32) {
  ExpectCases<SubS32>({
      {0, -1, kMax32, kMax32},
      {0, 1, kMin32, kMin32},
      {1, 0, 3, 2},
      {1, 0, 5, 2},
      {1, 0, -3, -2},
      {1, 0, -5, -2},
      {1, 0, 1, 0},
      {1, 0, -1, 0},
      {2, 0, 5, 1},
      {2, 0, 6, 2},
      {2, 0, 7, 2},
      {2, 0, 10, 2},
      {2, 0, -6, -2},
      {2, 0, -7, -2},
      {2, 0, -10, -2},
      {1, kMin32, kMax32, kMax32},  // the half rounds up to 2^31, which saturates
      {1, kMax32, kMin32, kMin32},
      {32, kMin32, 0, 0},
      {32, kMin32, 1, 1},
      {32, 1, kMin32, -1},
      {-30, 0, 1, 1073741824},
      {-30, 0, 2, kMax32},
      {-30, 0, -2, kMin32},
      {-30, 0, -3, kMin32},
      {-31, 0, 1, kMax32},
      {-31, 0, -1, kMin32},
      {-31, 12345, 12345, 0},
      {33, kMax32, kMin32, 0},
  });
}

TEST(VecScaledCases, AddS32) {
  ExpectCases<AddS32>({
      {0, kMax32, 1, kMax32},
      {0, kMin32, -1, kMin32},
      {1, kMax32, kMax32, kMax32},
      {1, kMin32, kMin32, kMin32},
      {32, kMin32, kMin32, -1},
      {32, kMax32, kMax32, 1},
      {33, kMin32, kMin32, 0},
      {INT32_MAX, kMin32, kMin32, 0},
      {INT32_MIN, 0, 1, kMax32},
      {INT32_MIN, 0, -1, kMin32},
      {INT32_MIN, 0, 0, 0},
  });
}

TEST(VecScaledCases, SubS16) {
  ExpectCases<SubS16>({
      {0, -1, 32767, 32767},
      {0, 30000, -30000, -32768},
      {1, -32768, 32767, 32767},
      {16, -32768, 32767, 1},
      {-15, 0, 1, 32767},
      {-15, 0, -1, -32768},
      {-15, 0, 0, 0},
      {-16, 0, 1, 32767},
      {-16, 0, -1, -32768},
      {-16, 0, 0, 0},
  });
}

TEST(VecScaledCases, AddS16) {
  ExpectCases<AddS16>({
      {0, -32768, -32768, -32768},
      {16, -32768, -32768, -1},
      {17, -32768, -32768, 0},
  });
}

TEST(VecScaledCases, SubU8) {
  ExpectCases<SubU8>({
      {0, 20, 10, 0},
      {1, 0, 255, 128},
      {8, 0, 255, 1},
      {8, 0, 128, 0},
      {8, 0, 129, 1},
      {9, 0, 255, 0},
      {-7, 0, 1, 128},
      {-7, 0, 2, 255},
      {-8, 4, 5, 255},
      {-8, 5, 4, 0},
      {-8, 77, 77, 0},
      {-3, 200, 100, 0},
  });
}

TEST(VecScaledCases, AddU8) {
  ExpectCases<AddU8>({
      {0, 200, 100, 255},
      {2, 3, 3, 2},
      {2, 5, 5, 2},
      {2, 1, 5, 2},
      {9, 200, 100, 1},
      {9, 128, 128, 0},
      {9, 129, 128, 1},
      {10, 255, 255, 0},
      {-7, 1, 0, 128},
      {-7, 1, 1, 255},
      {-8, 1, 0, 255},
      {-8, 0, 0, 0},
  });
}

}  // namespace
}  // namespace vectest
