// Shared pieces of the primitive tests: the descriptors of vec_prims.h as a
// typed-test list, random inputs and a page that faults on any access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/vec/vec_prims.h"
#include "tests/vec/vec_reference.h"
#include "vec/vec.h"
#include "vec/vec_tables.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace vectest {

using AllPrims =
    ::testing::Types<SubF64, AddF64, SubF32, AddF32, SubS32, AddS32, SubS16, AddS16, SubU8, AddU8>;

// Scale factors that reach every loop of a scaled primitive: 0, the rounding
// shifts, the zero fill, the exact left shifts and the sign saturation. A
// float primitive has only 0.
template <class P>
std::vector<int32_t> LoopScaleFactors() {
  if constexpr (P::kScaled) {
    return {0, 1, P::kMaxRight, P::kMaxRight + 1, -1, -P::kMaxLeft, -P::kMaxLeft - 1};
  } else {
    return {0};
  }
}

// Seeded source of test values: uniform bit patterns mixed with the values
// near the type's limits and, for floats, special values.
class Values {
 public:
  explicit Values(uint64_t seed) : rng_(seed) {}

  uint64_t Bits() { return rng_(); }

  template <class T>
  T Next() {
    const uint64_t r = rng_();
    if constexpr (std::is_floating_point<T>::value) {
      using L = std::numeric_limits<T>;
      static const T kSpecial[] = {T(0),          -T(0),          L::denorm_min(), -L::denorm_min(),
                                   L::min(),      -L::min(),      L::max(),        -L::max(),
                                   L::infinity(), -L::infinity(), L::quiet_NaN(),  T(1),
                                   T(-1),         T(0.5)};
      if (r % 8 == 0) return kSpecial[(r >> 8) % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
      T x;
      if constexpr (sizeof(T) == 8) {
        const uint64_t bits = rng_();
        std::memcpy(&x, &bits, sizeof x);
      } else {
        const uint32_t bits = static_cast<uint32_t>(rng_());
        std::memcpy(&x, &bits, sizeof x);
      }
      return x;
    } else {
      using L = std::numeric_limits<T>;
      if (r % 4 == 0) {  // within 3 of a limit or of 0
        const int64_t base[] = {L::min(), 0, L::max()};
        const int64_t v = base[(r >> 8) % 3] + static_cast<int64_t>((r >> 16) % 7) - 3;
        return static_cast<T>(v < L::min() ? L::min() : (v > L::max() ? L::max() : v));
      }
      return static_cast<T>(r >> 7);
    }
  }

  template <class T>
  std::vector<T> Vector(size_t n) {
    std::vector<T> v(n);
    for (T& x : v) x = Next<T>();
    return v;
  }

 private:
  std::mt19937_64 rng_;
};

// A page that faults on any read or write: passed as a source that must not
// be read.
class NoAccessPage {
 public:
  NoAccessPage() {
#ifdef _WIN32
    page_ = VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
    page_ = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page_ == MAP_FAILED) page_ = nullptr;
#endif
  }
  ~NoAccessPage() {
    if (page_ == nullptr) return;
#ifdef _WIN32
    VirtualFree(page_, 0, MEM_RELEASE);
#else
    munmap(page_, kSize);
#endif
  }
  NoAccessPage(const NoAccessPage&) = delete;
  NoAccessPage& operator=(const NoAccessPage&) = delete;

  template <class T>
  T* As() const {
    return static_cast<T*>(page_);
  }

 private:
  static constexpr size_t kSize = 4096;
  void* page_ = nullptr;
};

// A destination with guard elements on both sides, all filled with one
// pattern. Data() is the first element the primitive may write.
template <class T>
class Guarded {
 public:
  static constexpr size_t kGuard = 16;

  explicit Guarded(size_t n, size_t misalign = 0)
      : n_(n), misalign_(misalign), storage_(n + 2 * kGuard + misalign) {
    std::memset(static_cast<void*>(storage_.data()), kPattern, storage_.size() * sizeof(T));
  }
  T* Data() { return storage_.data() + kGuard + misalign_; }
  const T* Data() const { return storage_.data() + kGuard + misalign_; }

  // True if nothing outside [Data(), Data() + n) changed.
  bool GuardsIntact() const {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(storage_.data());
    const size_t lo = (kGuard + misalign_) * sizeof(T);
    const size_t hi = lo + n_ * sizeof(T);
    for (size_t i = 0; i < storage_.size() * sizeof(T); ++i) {
      if ((i < lo || i >= hi) && bytes[i] != kPattern) return false;
    }
    return true;
  }
  bool Untouched() const {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(storage_.data());
    for (size_t i = 0; i < storage_.size() * sizeof(T); ++i) {
      if (bytes[i] != kPattern) return false;
    }
    return true;
  }

 private:
  static constexpr unsigned char kPattern = 0xA5;
  size_t n_;
  size_t misalign_;
  std::vector<T> storage_;
};

// A value as the failure messages show it: floats in hexadecimal, exactly.
template <class T>
std::string Show(T x) {
  if constexpr (std::is_floating_point<T>::value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(x));
    return text;
  } else {
    return std::to_string(+x);
  }
}

// Compares dst with the reference of src1 and src2 element by element and
// reports the first few differences.
template <class P>
::testing::AssertionResult MatchesReference(const typename P::T* src1, const typename P::T* src2,
                                            const typename P::T* dst, size_t n,
                                            int32_t scaleFactor) {
  int shown = 0;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (size_t i = 0; i < n; ++i) {
    const typename P::T want = P::Ref(src1[i], src2[i], scaleFactor);
    if (vecref::Same(dst[i], want)) continue;
    if (shown == 0) result = ::testing::AssertionFailure();
    if (shown++ < 5) {
      result << "\n  element " << i << ": src1 " << Show(src1[i]) << ", src2 " << Show(src2[i])
             << ", scale factor " << scaleFactor << ": got " << Show(dst[i]) << ", want "
             << Show(want);
    }
  }
  if (shown > 5) result << "\n  (" << shown << " elements differ)";
  return result;
}

}  // namespace vectest
