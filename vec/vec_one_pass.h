// Block processing in one pass: for n > 0 elements, copy1 = src1,
// copy2 = src2 and dst = the primitive's result with the primitives' operand
// order (Sub: src2 - src1, Add: src1 + src2, the integers saturating at scale
// factor 0), bit for bit what entry 0 of the primitive writes. The caller
// makes the checks: no pointer null, and none of copy1, copy2 and dst
// overlapping a source or another of them (the sources may overlap).
//
// Mix is dst alone, the same bytes by entry 0's vector loop without the
// primitive's checks and dispatch: n > 0, no pointer null, and dst either
// apart from each source or the same array.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define DIFFVEC_DECLARE_ONE_PASS(Name, T)                                                  \
  void OnePass##Name(const T* src1, const T* src2, T* copy1, T* copy2, T* dst, size_t n); \
  void Mix##Name(const T* src1, const T* src2, T* dst, size_t n);
#define DIFFVEC_DECLARE_ONE_PASS_ALL        \
  DIFFVEC_DECLARE_ONE_PASS(SubF64, double)  \
  DIFFVEC_DECLARE_ONE_PASS(AddF64, double)  \
  DIFFVEC_DECLARE_ONE_PASS(SubF32, float)   \
  DIFFVEC_DECLARE_ONE_PASS(AddF32, float)   \
  DIFFVEC_DECLARE_ONE_PASS(SubS32, int32_t) \
  DIFFVEC_DECLARE_ONE_PASS(AddS32, int32_t) \
  DIFFVEC_DECLARE_ONE_PASS(SubS16, int16_t) \
  DIFFVEC_DECLARE_ONE_PASS(AddS16, int16_t) \
  DIFFVEC_DECLARE_ONE_PASS(SubU8, uint8_t)  \
  DIFFVEC_DECLARE_ONE_PASS(AddU8, uint8_t)

namespace diffvec {
namespace sse2 {  // vec_sse2.cpp, with entry 0's vector operations
DIFFVEC_DECLARE_ONE_PASS_ALL
}
// The same loop with 256-bit vectors (vec_avx2.cpp, needs AVX2): a yardstick
// for the benchmark, which nothing else calls.
namespace avx2 {
DIFFVEC_DECLARE_ONE_PASS_ALL
}
}  // namespace diffvec

#undef DIFFVEC_DECLARE_ONE_PASS_ALL
#undef DIFFVEC_DECLARE_ONE_PASS
