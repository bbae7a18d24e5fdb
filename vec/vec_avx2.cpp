// Entries 4 to 6 of every implementation table: the same loops as entry 0 with
// 256-bit vectors. This file alone is compiled with -mavx2; nothing in it has
// external linkage but the entry functions, which run only when called
// through those entries (never while vecVariantIndex is 0).
#include <immintrin.h>

#include "vec/vec_entries.h"
#include "vec/vec_kernels.h"
#include "vec/vec_one_pass.h"

#if !defined(__AVX2__)
#error "compile this file with -mavx2"
#endif

namespace {

struct Avx2 {
  static constexpr size_t kVectorBytes = 32;

  static __m256d Load(const double* p) { return _mm256_loadu_pd(p); }
  static __m256 Load(const float* p) { return _mm256_loadu_ps(p); }
  template <class T>
  static __m256i Load(const T* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
  static void Store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
  template <class T>
  static void Store(T* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }

  // a first, as in vec_sse2.cpp.
  static __m256d Add(__m256d a, __m256d b) {
    __m256d r;
    asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
  }
  static __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
  static __m256 Add(__m256 a, __m256 b) {
    __m256 r;
    asm("vaddps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
  }
  static __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }

  static __m256i AddSat(int16_t, __m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
  static __m256i SubSat(int16_t, __m256i a, __m256i b) { return _mm256_subs_epi16(a, b); }
  static __m256i AddSat(uint8_t, __m256i a, __m256i b) { return _mm256_adds_epu8(a, b); }
  static __m256i SubSat(uint8_t, __m256i a, __m256i b) { return _mm256_subs_epu8(a, b); }

  // No saturating 32-bit arithmetic here either; the same overflow test as
  // the SSE2 version (see vec_sse2.cpp), with a blend on the sign bit.
  static __m256i Select(__m256i overflowSign, __m256i a, __m256i r) {
    const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(r), _mm256_castsi256_ps(limit),
                                                _mm256_castsi256_ps(overflowSign)));
  }
  static __m256i AddSat(int32_t, __m256i a, __m256i b) {
    const __m256i r = _mm256_add_epi32(a, b);
    return Select(_mm256_andnot_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, r)), a, r);
  }
  static __m256i SubSat(int32_t, __m256i a, __m256i b) {
    const __m256i r = _mm256_sub_epi32(a, b);
    return Select(_mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, r)), a, r);
  }
};

}  // namespace

namespace diffvec {
namespace avx2 {
DIFFVEC_DEFINE_ENTRIES(Avx2)
DIFFVEC_DEFINE_ONE_PASS(Avx2)
}  // namespace avx2
}  // namespace diffvec
