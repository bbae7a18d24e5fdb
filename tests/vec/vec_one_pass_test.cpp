// Block processing's one pass: both copies exact and the result bit for bit
// entry 0's (NaN payloads included), at every length around the vector and
// unrolled-step boundaries, at every misalignment, with the sources apart,
// the same array or overlapping; nothing written outside the destinations.
#include "vec/vec_one_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/vec/vec_test_util.h"

namespace vectest {
namespace {

template <class T>
using OnePassFn = void (*)(const T*, const T*, T*, T*, T*, size_t);

// The one-pass functions of each primitive: SSE2 (what block processing
// calls) and the AVX2 yardstick.
template <class P>
struct OnePassOf;
#define DIFF_ONE_PASS_OF(Prim, T)                                       \
  template <>                                                           \
  struct OnePassOf<Prim> {                                              \
    static constexpr OnePassFn<T> kSse2 = diffvec::sse2::OnePass##Prim; \
    static constexpr OnePassFn<T> kAvx2 = diffvec::avx2::OnePass##Prim; \
  };
DIFF_ONE_PASS_OF(SubF64, double)
DIFF_ONE_PASS_OF(AddF64, double)
DIFF_ONE_PASS_OF(SubF32, float)
DIFF_ONE_PASS_OF(AddF32, float)
DIFF_ONE_PASS_OF(SubS32, int32_t)
DIFF_ONE_PASS_OF(AddS32, int32_t)
DIFF_ONE_PASS_OF(SubS16, int16_t)
DIFF_ONE_PASS_OF(AddS16, int16_t)
DIFF_ONE_PASS_OF(SubU8, uint8_t)
DIFF_ONE_PASS_OF(AddU8, uint8_t)
#undef DIFF_ONE_PASS_OF

// The variants this processor runs, each with the entry it must match.
template <class P>
std::vector<std::pair<OnePassFn<typename P::T>, int>> Variants() {
  std::vector<std::pair<OnePassFn<typename P::T>, int>> v{{OnePassOf<P>::kSse2, 0}};
  if (VecEntrySupported(4)) v.push_back({OnePassOf<P>::kAvx2, 4});
  return v;
}

template <class T>
bool SameBytes(const T* x, const T* y, size_t n) {
  return std::memcmp(x, y, n * sizeof(T)) == 0;
}

template <class P>
class VecOnePassTest : public ::testing::Test {};
TYPED_TEST_SUITE(VecOnePassTest, AllPrims);

// Lengths 1 to 3 * 64 + 1 and some longer ones, each with its own
// misalignment of all five arrays.
TYPED_TEST(VecOnePassTest, CopiesExactAndResultAsEntry) {
  using P = TypeParam;
  using T = typename P::T;
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 193; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 1000, 4099}) lengths.push_back(n);
  Values values(0x0e9a55);
  for (auto [fn, entry] : Variants<P>()) {
    SCOPED_TRACE("entry " + std::to_string(entry));
    for (size_t n : lengths) {
      SCOPED_TRACE("n " + std::to_string(n));
      const size_t skew = n % 4;
      Guarded<T> a(n, skew), b(n, (skew + 1) % 4);
      std::vector<T> as = values.Vector<T>(n), bs = values.Vector<T>(n);
      std::memcpy(a.Data(), as.data(), n * sizeof(T));
      std::memcpy(b.Data(), bs.data(), n * sizeof(T));
      Guarded<T> copyA(n, (skew + 2) % 4), copyB(n, (skew + 3) % 4), dst(n, skew);
      Guarded<T> want(n);
      ASSERT_EQ(kVecOk, P::Call(entry, a.Data(), b.Data(), want.Data(), static_cast<int32_t>(n)));
      fn(a.Data(), b.Data(), copyA.Data(), copyB.Data(), dst.Data(), n);
      EXPECT_TRUE(SameBytes(copyA.Data(), as.data(), n)) << "copy of src1";
      EXPECT_TRUE(SameBytes(copyB.Data(), bs.data(), n)) << "copy of src2";
      EXPECT_TRUE(SameBytes(dst.Data(), want.Data(), n)) << "result";
      EXPECT_TRUE(SameBytes(a.Data(), as.data(), n) && SameBytes(b.Data(), bs.data(), n))
          << "a source changed";
      EXPECT_TRUE(copyA.GuardsIntact() && copyB.GuardsIntact() && dst.GuardsIntact());
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The sources are only read, so they may be one array or overlap; the
// copies and the result are still those of the sources as they were.
TYPED_TEST(VecOnePassTest, OverlappingSources) {
  using P = TypeParam;
  using T = typename P::T;
  constexpr size_t kN = 300;
  Values values(0x0e9a56);
  const std::vector<T> buffer = values.Vector<T>(2 * kN);
  for (auto [fn, entry] : Variants<P>()) {
    for (size_t shift : {0, 1, 5, 16, 17, 299}) {
      SCOPED_TRACE("entry " + std::to_string(entry) + ", src2 = src1 + " + std::to_string(shift));
      std::vector<T> sources = buffer;
      const T* src1 = sources.data();
      const T* src2 = sources.data() + shift;
      std::vector<T> want(kN), copy1(kN), copy2(kN), dst(kN);
      ASSERT_EQ(kVecOk, P::Call(entry, src1, src2, want.data(), static_cast<int32_t>(kN)));
      fn(src1, src2, copy1.data(), copy2.data(), dst.data(), kN);
      EXPECT_TRUE(SameBytes(copy1.data(), buffer.data(), kN));
      EXPECT_TRUE(SameBytes(copy2.data(), buffer.data() + shift, kN));
      EXPECT_TRUE(SameBytes(dst.data(), want.data(), kN));
      EXPECT_TRUE(SameBytes(sources.data(), buffer.data(), 2 * kN)) << "a source changed";
    }
  }
}

}  // namespace
}  // namespace vectest
