// The entry functions of each instruction set, from which vec.cpp builds the
// implementation tables.
#pragma once

#include <stdint.h>

#include "vec/vec.h"

#define DIFFVEC_DECLARE_ENTRIES                                                 \
  VecStatus SubF64(const double*, const double*, double*, int32_t);             \
  VecStatus AddF64(const double*, const double*, double*, int32_t);             \
  VecStatus SubF32(const float*, const float*, float*, int32_t);                \
  VecStatus AddF32(const float*, const float*, float*, int32_t);                \
  VecStatus SubS32(const int32_t*, const int32_t*, int32_t*, int32_t, int32_t); \
  VecStatus AddS32(const int32_t*, const int32_t*, int32_t*, int32_t, int32_t); \
  VecStatus SubS16(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t); \
  VecStatus AddS16(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t); \
  VecStatus SubU8(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);  \
  VecStatus AddU8(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);

namespace diffvec {
namespace sse2 {  // vec_sse2.cpp: the generic entry 0, SSE2 only
DIFFVEC_DECLARE_ENTRIES
}
namespace avx2 {  // vec_avx2.cpp: 256-bit versions, compiled with -mavx2
DIFFVEC_DECLARE_ENTRIES
}
}  // namespace diffvec

#undef DIFFVEC_DECLARE_ENTRIES
