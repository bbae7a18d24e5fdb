/* Element-wise add and subtract over arrays of the five sample types.
 *
 * Subtraction takes the first source from the second: dst[i] = src2[i] - src1[i].
 * Addition computes src1[i] + src2[i]. The integer primitives scale the exact
 * result by 2^-scaleFactor, round half to even and saturate. dst may be the
 * same array as either source. On failure nothing is read or written. */
#ifndef DIFF_VEC_VEC_H
#define DIFF_VEC_VEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VecStatus;

enum {
  kVecOk = 0,           /* all len elements of dst were written */
  kVecBadLength = -6,   /* len is zero or negative */
  kVecNullPointer = -8  /* src1, src2 or dst is null */
};

/* Selects the entry of every implementation table. Zero at load; nothing in
 * the library writes it. */
extern int32_t vecVariantIndex;

VecStatus VecSub_f64(const double* src1, const double* src2, double* dst, int32_t len);
VecStatus VecSub_f32(const float* src1, const float* src2, float* dst, int32_t len);
VecStatus VecAdd_f64(const double* src1, const double* src2, double* dst, int32_t len);
VecStatus VecAdd_f32(const float* src1, const float* src2, float* dst, int32_t len);

VecStatus VecSubScaled_s32(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len,
                           int32_t scaleFactor);
VecStatus VecSubScaled_s16(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,
                           int32_t scaleFactor);
VecStatus VecSubScaled_u8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len,
                          int32_t scaleFactor);
VecStatus VecAddScaled_s32(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len,
                           int32_t scaleFactor);
VecStatus VecAddScaled_s16(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,
                           int32_t scaleFactor);
VecStatus VecAddScaled_u8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len,
                          int32_t scaleFactor);

VecStatus VecZero_s32(int32_t* dst, int32_t len);
VecStatus VecZero_s16(int16_t* dst, int32_t len);
VecStatus VecZero_u8(uint8_t* dst, int32_t len);
void ZeroBytes(void* dst, int32_t nbytes);

#ifdef __cplusplus
}
#endif

#endif
