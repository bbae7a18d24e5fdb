// What all ten primitives share, for the public functions and every table
// entry: the argument checks and their order, writing exactly len elements,
// the vector loops' heads and tails, a destination that is a source, and the
// strict element order where a source overlaps the destination partly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/vec/vec_test_util.h"

namespace vectest {
namespace {

class PrimName {
 public:
  template <class P>
  static std::string GetName(int) {
    if (std::is_same<P, SubF64>::value) return "SubF64";
    if (std::is_same<P, AddF64>::value) return "AddF64";
    if (std::is_same<P, SubF32>::value) return "SubF32";
    if (std::is_same<P, AddF32>::value) return "AddF32";
    if (std::is_same<P, SubS32>::value) return "SubScaledS32";
    if (std::is_same<P, AddS32>::value) return "AddScaledS32";
    if (std::is_same<P, SubS16>::value) return "SubScaledS16";
    if (std::is_same<P, AddS16>::value) return "AddScaledS16";
    if (std::is_same<P, SubU8>::value) return "SubScaledU8";
    return "AddScaledU8";
  }
};

template <class P>
class VecFrameTest : public ::testing::Test {};
TYPED_TEST_SUITE(VecFrameTest, AllPrims, PrimName);

TEST(VecTables, VariantIndexIsZeroAtLoad) { EXPECT_EQ(vecVariantIndex, 0); }

TEST(VecTables, EntrySupport) {
  for (int e = 0; e < 4; ++e) EXPECT_TRUE(VecEntrySupported(e)) << "entry " << e;
  EXPECT_FALSE(VecEntrySupported(-1));
  EXPECT_FALSE(VecEntrySupported(VEC_ENTRY_COUNT));
}

// The other tests call every entry this processor can run; this one makes it
// visible when the AVX2 entries could not be checked here.
TEST(VecTables, TunedEntriesRunHere) {
  if (!VecEntrySupported(4)) GTEST_SKIP() << "no AVX2: entries 4 to 6 are not tested here";
  EXPECT_TRUE(VecEntrySupported(5));
  EXPECT_TRUE(VecEntrySupported(6));
}

// Checks in the order src1, src2, dst, len: a null pointer wins over a bad
// length. On failure the sources (on a page that faults on any access) are
// not read and the destination is not written, whatever the scale factor.
TYPED_TEST(VecFrameTest, ArgumentChecksInOrder) {
  using P = TypeParam;
  using T = typename P::T;
  struct Case {
    bool src1, src2, dst;
    int32_t len;
    VecStatus want;
  };
  const Case cases[] = {
      {false, true, true, 4, kVecNullPointer},         {true, false, true, 4, kVecNullPointer},
      {true, true, false, 4, kVecNullPointer},         {false, false, false, 4, kVecNullPointer},
      {false, true, true, 0, kVecNullPointer},         {true, false, true, -1, kVecNullPointer},
      {true, true, false, 0, kVecNullPointer},         {true, true, true, 0, kVecBadLength},
      {true, true, true, -1, kVecBadLength},           {true, true, true, INT32_MIN, kVecBadLength},
      {false, true, true, INT32_MIN, kVecNullPointer},
  };
  NoAccessPage page;
  ASSERT_NE(page.As<T>(), nullptr);
  std::vector<int32_t> scales = LoopScaleFactors<P>();
  if (P::kScaled) scales.insert(scales.end(), {INT32_MIN, INT32_MAX, 40});
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    for (int32_t s : scales) {
      for (const Case& c : cases) {
        Guarded<T> dst(4);
        const VecStatus got =
            P::Call(caller, c.src1 ? page.As<T>() : nullptr, c.src2 ? page.As<T>() : nullptr,
                    c.dst ? dst.Data() : nullptr, c.len, s);
        EXPECT_EQ(got, c.want) << "src1 " << c.src1 << " src2 " << c.src2 << " dst " << c.dst
                               << " len " << c.len << " scale factor " << s;
        EXPECT_TRUE(dst.Untouched()) << "len " << c.len << " scale factor " << s;
      }
    }
  }
}

// Lengths 0 to 67 and some larger odd ones cover every head and tail of the
// vector loops (up to four 32-byte vectors per step). The destination is
// disjoint, the same array as src1, as src2, or as both, at an aligned and a
// misaligned address; exactly len elements are written.
TYPED_TEST(VecFrameTest, LengthsAndSameArray) {
  using P = TypeParam;
  using T = typename P::T;
  std::vector<int32_t> lengths(68);
  for (int32_t i = 0; i < 68; ++i) lengths[i] = i;
  lengths.insert(lengths.end(), {255, 1001, 4099});
  enum Mode { kDisjoint, kOnSrc1, kOnSrc2, kOnBoth };
  Values values(0x5eed0001);
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    for (int32_t s : LoopScaleFactors<P>()) {
      for (int32_t len : lengths) {
        for (int mode = kDisjoint; mode <= kOnBoth; ++mode) {
          for (size_t misalign : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "len " << len << " scale factor " << s << " mode "
                                              << mode << " misalign " << misalign);
            const size_t n = static_cast<size_t>(len);
            // One element more than len, so that no source is null at len 0.
            const std::vector<T> a = values.Vector<T>(n + 1);
            const std::vector<T> b = mode == kOnBoth ? a : values.Vector<T>(n + 1);
            Guarded<T> dst(n, misalign);
            if (mode == kOnSrc1 || mode == kOnBoth) std::copy(a.begin(), a.end() - 1, dst.Data());
            if (mode == kOnSrc2) std::copy(b.begin(), b.end() - 1, dst.Data());
            const T* src1 = (mode == kOnSrc1 || mode == kOnBoth) ? dst.Data() : a.data();
            const T* src2 = (mode == kOnSrc2 || mode == kOnBoth) ? dst.Data() : b.data();
            const VecStatus got = P::Call(caller, src1, src2, dst.Data(), len, s);
            if (len == 0) {
              EXPECT_EQ(got, kVecBadLength);
              EXPECT_TRUE(dst.Untouched());
              continue;
            }
            EXPECT_EQ(got, kVecOk);
            EXPECT_TRUE(MatchesReference<P>(a.data(), b.data(), dst.Data(), n, s));
            EXPECT_TRUE(dst.GuardsIntact());
          }
        }
      }
    }
  }
}

// A source that overlaps the destination without being the same array gives
// the result of the strict element order (element i written before element
// i + 1 is read), at distances below, at and above the vector widths, in
// both directions.
TYPED_TEST(VecFrameTest, PartialOverlapIsSequential) {
  using P = TypeParam;
  using T = typename P::T;
  constexpr int kDst = 140;  // destination offset in the buffer
  constexpr int kFar = 400;  // a source far from the destination
  const int offsets[] = {-65, -33, -17, -16, -9, -8, -5, -4, -3, -2, -1, 1,
                         2,   3,   4,   5,   7,  8,  9,  16, 17, 33, 65};
  const int lengths[] = {2, 5, 16, 40, 97};
  Values values(0x5eed0002);
  const std::vector<T> initial = values.Vector<T>(kFar + 200);
  for (int caller : Callers()) {
    SCOPED_TRACE(CallerName(caller));
    for (int32_t s : LoopScaleFactors<P>()) {
      // Overlapping: src1 only, src2 only, or both (src2 then at twice the
      // distance on the other side).
      for (int which = 0; which < 3; ++which) {
        for (int offset : offsets) {
          for (int len : lengths) {
            SCOPED_TRACE(::testing::Message() << "overlapping source " << which << " offset "
                                              << offset << " len " << len << " scale factor " << s);
            const int s1 = which == 1 ? kFar : kDst + offset;
            const int s2 = which == 0 ? kFar : (which == 1 ? kDst + offset : kDst - 2 * offset);
            std::vector<T> buffer = initial;
            std::vector<T> want = buffer;
            vecref::Sequential(want, s1, s2, kDst, len, [s](T x, T y) { return P::Ref(x, y, s); });
            EXPECT_EQ(P::Call(caller, buffer.data() + s1, buffer.data() + s2, buffer.data() + kDst,
                              len, s),
                      kVecOk);
            for (size_t i = 0; i < buffer.size(); ++i) {
              ASSERT_TRUE(vecref::Same(buffer[i], want[i]))
                  << "buffer element " << i << ": got " << Show(buffer[i]) << ", want "
                  << Show(want[i]);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vectest
