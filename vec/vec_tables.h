/* The implementation tables behind the primitives of vec.h, for the tests and
 * benchmarks that call one entry directly. Every primitive call goes through
 * entry vecVariantIndex of its table; all entries make their own argument
 * checks and give identical results. */
#ifndef DIFF_VEC_VEC_TABLES_H
#define DIFF_VEC_VEC_TABLES_H

#include <stdint.h>

#include "vec/vec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEC_ENTRY_COUNT 7

typedef VecStatus (*VecFn_f64)(const double*, const double*, double*, int32_t);
typedef VecStatus (*VecFn_f32)(const float*, const float*, float*, int32_t);
typedef VecStatus (*VecScaledFn_s32)(const int32_t*, const int32_t*, int32_t*, int32_t, int32_t);
typedef VecStatus (*VecScaledFn_s16)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
typedef VecStatus (*VecScaledFn_u8)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);

extern const VecFn_f64 vecSubTable_f64[VEC_ENTRY_COUNT];
extern const VecFn_f32 vecSubTable_f32[VEC_ENTRY_COUNT];
extern const VecScaledFn_s32 vecSubScaledTable_s32[VEC_ENTRY_COUNT];
extern const VecScaledFn_s16 vecSubScaledTable_s16[VEC_ENTRY_COUNT];
extern const VecScaledFn_u8 vecSubScaledTable_u8[VEC_ENTRY_COUNT];
extern const VecFn_f64 vecAddTable_f64[VEC_ENTRY_COUNT];
extern const VecFn_f32 vecAddTable_f32[VEC_ENTRY_COUNT];
extern const VecScaledFn_s32 vecAddScaledTable_s32[VEC_ENTRY_COUNT];
extern const VecScaledFn_s16 vecAddScaledTable_s16[VEC_ENTRY_COUNT];
extern const VecScaledFn_u8 vecAddScaledTable_u8[VEC_ENTRY_COUNT];

/* Nonzero if this processor can run the code of table entry `entry`. Entries
 * 0 to 3 need only SSE2; entries 4 to 6 are 256-bit versions that need AVX2.
 * Nothing calls a tuned entry on its own: this is for callers that call
 * entries directly. */
int VecEntrySupported(int32_t entry);

/* Writes nbytes zero bytes from dst on, for counts beyond the range of the
 * 32-bit count of ZeroBytes. The zero fills form their byte count here. */
void VecZeroBytesWide(void* dst, uint64_t nbytes);

#ifdef __cplusplus
}
#endif

#endif
