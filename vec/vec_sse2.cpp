// Entry 0 of every implementation table: the generic primitives, built for the
// SSE2 baseline of both targets; and block processing's one pass, with the
// same vector operations.
#include <emmintrin.h>

#include "vec/vec_entries.h"
#include "vec/vec_kernels.h"
#include "vec/vec_one_pass.h"

#if !defined(__SSE2__)
#error "the primitives need SSE2"
#endif
#if defined(__i386__) && !defined(__SSE2_MATH__)
// Scalar float arithmetic on the x87 unit would round to the precision the
// host left in its control word. Build with -msse2 -mfpmath=sse.
#error "32-bit builds must do floating point in SSE2 (-mfpmath=sse)"
#endif

namespace {

struct Sse2 {
  static constexpr size_t kVectorBytes = 16;

  static __m128d Load(const double* p) { return _mm_loadu_pd(p); }
  static __m128 Load(const float* p) { return _mm_loadu_ps(p); }
  template <class T>
  static __m128i Load(const T* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(double* p, __m128d v) { _mm_storeu_pd(p, v); }
  static void Store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
  template <class T>
  static void Store(T* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }

  // a + b with a as the instruction's first operand, whose NaN the processor
  // returns when both are NaN; the compiler would take + as commutative and
  // pick either order (see FloatOp).
  static __m128d Add(__m128d a, __m128d b) {
    asm("addpd %1, %0" : "+x"(a) : "x"(b));
    return a;
  }
  static __m128d Sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
  static __m128 Add(__m128 a, __m128 b) {
    asm("addps %1, %0" : "+x"(a) : "x"(b));
    return a;
  }
  static __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }

  // Saturating a + b and a - b per element type.
  static __m128i AddSat(int16_t, __m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
  static __m128i SubSat(int16_t, __m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
  static __m128i AddSat(uint8_t, __m128i a, __m128i b) { return _mm_adds_epu8(a, b); }
  static __m128i SubSat(uint8_t, __m128i a, __m128i b) { return _mm_subs_epu8(a, b); }

  // SSE2 has no saturating 32-bit arithmetic. The wrapped result r is wrong
  // exactly where the operation overflowed: for a + b where a and b have the
  // same sign and r the other, for a - b where a and b differ in sign and r
  // differs from a. The true result then lies beyond the limit on a's side,
  // where r has wrapped to the other sign: the limit is
  // (r >> 31) ^ INT32_MIN, INT32_MAX for a negative r and INT32_MIN for the
  // others. (Formed from r rather than a, it leaves a one use fewer, which
  // the 32-bit target's eight vector registers felt: it had reloaded a from
  // memory for each use.) The sign bit of overflowSign marks the overflowed
  // lanes; they take the limit by r ^ (mask & (r ^ limit)).
  static __m128i Select(__m128i overflowSign, __m128i r) {
    const __m128i mask = _mm_srai_epi32(overflowSign, 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(r, 31), _mm_set1_epi32(INT32_MIN));
    return _mm_xor_si128(r, _mm_and_si128(mask, _mm_xor_si128(r, limit)));
  }
  static __m128i AddSat(int32_t, __m128i a, __m128i b) {
    Keep(a);
    Keep(b);
    const __m128i r = _mm_add_epi32(a, b);
    return Select(_mm_andnot_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, r)), r);
  }
  static __m128i SubSat(int32_t, __m128i a, __m128i b) {
    Keep(a);
    Keep(b);
    const __m128i r = _mm_sub_epi32(a, b);
    return Select(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, r)), r);
  }
  // Makes v the result of an (empty) instruction rather than of its load, so
  // that the compiler copies the register for a second use instead of
  // loading the source again, which it otherwise prefers (two or three loads
  // where one does, and the 32-bit target load-bound here).
  static void Keep(__m128i& v) { asm("" : "+x"(v)); }
};

}  // namespace

namespace diffvec {
namespace sse2 {
DIFFVEC_DEFINE_ENTRIES(Sse2)
DIFFVEC_DEFINE_ONE_PASS(Sse2)
}  // namespace sse2
}  // namespace diffvec
