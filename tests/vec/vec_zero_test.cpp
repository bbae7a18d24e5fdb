// The zero fills and ZeroBytes: checks, exactly the requested bytes, and byte
// counts beyond 32-bit signed arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/vec/vec_test_util.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vectest {
namespace {

template <class T>
struct ZeroFn;
template <>
struct ZeroFn<int32_t> {
  static VecStatus Call(int32_t* d, int32_t n) { return VecZero_s32(d, n); }
};
template <>
struct ZeroFn<int16_t> {
  static VecStatus Call(int16_t* d, int32_t n) { return VecZero_s16(d, n); }
};
template <>
struct ZeroFn<uint8_t> {
  static VecStatus Call(uint8_t* d, int32_t n) { return VecZero_u8(d, n); }
};

template <class T>
class VecZeroTest : public ::testing::Test {};
using ZeroTypes = ::testing::Types<int32_t, int16_t, uint8_t>;
TYPED_TEST_SUITE(VecZeroTest, ZeroTypes);

// dst is checked before len; on failure nothing is written.
TYPED_TEST(VecZeroTest, ChecksInOrder) {
  using T = TypeParam;
  Guarded<T> dst(8);
  EXPECT_EQ(ZeroFn<T>::Call(nullptr, 5), kVecNullPointer);
  EXPECT_EQ(ZeroFn<T>::Call(nullptr, 0), kVecNullPointer);
  EXPECT_EQ(ZeroFn<T>::Call(nullptr, -1), kVecNullPointer);
  EXPECT_EQ(ZeroFn<T>::Call(dst.Data(), 0), kVecBadLength);
  EXPECT_EQ(ZeroFn<T>::Call(dst.Data(), -1), kVecBadLength);
  EXPECT_EQ(ZeroFn<T>::Call(dst.Data(), INT32_MIN), kVecBadLength);
  EXPECT_TRUE(dst.Untouched());
}

TYPED_TEST(VecZeroTest, ClearsExactlyLenElements) {
  using T = TypeParam;
  for (int32_t len : {1, 2, 3, 7, 8, 9, 31, 33, 1000}) {
    for (size_t misalign : {0, 1, 3}) {
      Guarded<T> dst(static_cast<size_t>(len), misalign);
      EXPECT_EQ(ZeroFn<T>::Call(dst.Data(), len), kVecOk);
      for (int32_t i = 0; i < len; ++i) ASSERT_EQ(dst.Data()[i], T(0)) << "element " << i;
      EXPECT_TRUE(dst.GuardsIntact()) << "len " << len << " misalign " << misalign;
    }
  }
}

// Exactly nbytes bytes from any start address; nothing for a count of 0 or
// less. Both functions write bytes the same way.
TEST(VecZeroBytes, WritesExactlyTheBytes) {
  for (bool wide : {false, true}) {
    for (size_t offset = 0; offset < 4; ++offset) {
      for (int32_t n : {-1, 0, 1, 2, 3, 4, 5, 31, 32, 33, 37, 64, 65, 100, 1000}) {
        if (wide && n < 0) continue;
        Guarded<uint8_t> bytes(n > 0 ? static_cast<size_t>(n) : 0, offset);
        if (wide) {
          VecZeroBytesWide(bytes.Data(), static_cast<uint64_t>(n));
        } else {
          ZeroBytes(bytes.Data(), n);
        }
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(bytes.Data()[i], 0) << "byte " << i;
        EXPECT_TRUE(bytes.GuardsIntact()) << "wide " << wide << " offset " << offset << " n " << n;
      }
    }
  }
  Guarded<uint8_t> untouched(0);
  ZeroBytes(untouched.Data(), INT32_MIN);
  EXPECT_TRUE(untouched.Untouched());
}

#if defined(__linux__)
// About 2.4e9 bytes of address space at the cost of 2 MiB of memory: one
// shared 2 MiB block mapped over and over, with pages of their own at the
// start and end of the range and a guard page after it. A fill that writes
// nothing, too little or too much leaves the pattern somewhere it is seen.
class AliasedRange {
 public:
  static constexpr size_t kBlock = size_t{2} << 20;
  static constexpr unsigned char kPattern = 0xC3;

  explicit AliasedRange(uint64_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    dataPages_ = static_cast<size_t>((bytes + page_ - 1) / page_);
    offset_ = dataPages_ * page_ - static_cast<size_t>(bytes);  // dst ends on a page boundary
    total_ = (dataPages_ + 1) * page_;
    void* base =
        mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(base);
    fd_ = memfd_create("vec_zero_test", 0);
    if (fd_ < 0 || ftruncate(fd_, kBlock) != 0) return;
    void* view = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) return;
    view_ = static_cast<unsigned char*>(view);
    for (size_t at = 0; at < total_; at += kBlock) {
      const size_t size = total_ - at < kBlock ? total_ - at : kBlock;
      if (mmap(base_ + at, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd_,
               0) == MAP_FAILED) {
        return;
      }
    }
    // Own pages: the first, the last two of the range and the guard page.
    for (size_t p : {size_t{0}, dataPages_ - 2, dataPages_ - 1, dataPages_}) {
      if (mmap(base_ + p * page_, page_, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        return;
      }
    }
    ok_ = true;
  }
  ~AliasedRange() {
    if (base_ != nullptr) munmap(base_, total_);
    if (view_ != nullptr) munmap(view_, kBlock);
    if (fd_ >= 0) close(fd_);
  }
  AliasedRange(const AliasedRange&) = delete;
  AliasedRange& operator=(const AliasedRange&) = delete;

  bool ok() const { return ok_; }
  void* Data() const { return base_ + offset_; }

  void Fill() {
    std::memset(view_, kPattern, kBlock);
    for (size_t p : {size_t{0}, dataPages_ - 2, dataPages_ - 1, dataPages_}) {
      std::memset(base_ + p * page_, kPattern, page_);
    }
  }
  // True if every byte of the range is 0 and every byte around it is not.
  bool ZeroedExactly() const {
    for (size_t i = 0; i < kBlock; ++i) {
      if (view_[i] != 0) return false;
    }
    for (size_t i = 0; i < page_; ++i) {
      if (base_[i] != (i < offset_ ? kPattern : 0)) return false;
      if (base_[(dataPages_ - 2) * page_ + i] != 0) return false;
      if (base_[(dataPages_ - 1) * page_ + i] != 0) return false;
      if (base_[dataPages_ * page_ + i] != kPattern) return false;
    }
    return true;
  }

 private:
  size_t page_ = 0, dataPages_ = 0, offset_ = 0, total_ = 0;
  unsigned char* base_ = nullptr;
  unsigned char* view_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
};
#endif

// len 600000000 of 4-byte elements (and 1200000000 of 2-byte ones) is
// 2.4e9 bytes, beyond 2^31: all of it is zeroed, by the zero fills and by a
// primitive whose scale factor hands its destination to them.
TEST(VecZeroBytes, ByteCountBeyond32Bits) {
#if defined(__linux__)
  AliasedRange range(uint64_t{2400000000});
  ASSERT_TRUE(range.ok()) << "could not map the range";
  range.Fill();
  EXPECT_EQ(VecZero_s32(static_cast<int32_t*>(range.Data()), 600000000), kVecOk);
  EXPECT_TRUE(range.ZeroedExactly()) << "VecZero_s32";
  range.Fill();
  EXPECT_EQ(VecZero_s16(static_cast<int16_t*>(range.Data()), 1200000000), kVecOk);
  EXPECT_TRUE(range.ZeroedExactly()) << "VecZero_s16";
  NoAccessPage page;
  range.Fill();
  EXPECT_EQ(VecAddScaled_s32(page.As<int32_t>(), page.As<int32_t>(),
                             static_cast<int32_t*>(range.Data()), 600000000, 40),
            kVecOk);
  EXPECT_TRUE(range.ZeroedExactly()) << "VecAddScaled_s32 at scale factor 40";
#else
  GTEST_SKIP() << "needs a 2.4e9-byte range of address space, mapped as on Linux";
#endif
}

}  // namespace
}  // namespace vectest
