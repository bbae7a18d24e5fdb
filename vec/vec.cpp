// The dispatch frame: one implementation table per primitive and the
// dispatchers, which make one indirect call through entry vecVariantIndex.
// The dispatchers check nothing; every entry makes its own checks.
#include "vec/vec.h"

#include "vec/vec_entries.h"
#include "vec/vec_tables.h"

// Every dispatcher reads this plain global afresh on each call and uses it unchecked as an array
// subscript, so a value outside 0 to VEC_ENTRY_COUNT - 1 reads past the tables. Pass a candidate
// to VecEntrySupported before storing it here, and store it while no other thread is calling,
// since the read is not synchronised. At 0, every table selects its SSE2 routine.
int32_t vecVariantIndex = 0;

namespace ds = diffvec::sse2;
namespace da = diffvec::avx2;

// Entries 1 to 3 stand for processor classes that add nothing to SSE2 for
// these loops; entries 4 to 6 for classes with AVX2.
const VecFn_f64 vecSubTable_f64[VEC_ENTRY_COUNT] = {ds::SubF64, ds::SubF64, ds::SubF64, ds::SubF64,
                                                    da::SubF64, da::SubF64, da::SubF64};
const VecFn_f32 vecSubTable_f32[VEC_ENTRY_COUNT] = {ds::SubF32, ds::SubF32, ds::SubF32, ds::SubF32,
                                                    da::SubF32, da::SubF32, da::SubF32};
// The integer tables need their own function types because their entries also take scaleFactor.
// Positions must agree across all the tables, since one index serves them all.
const VecScaledFn_s32 vecSubScaledTable_s32[VEC_ENTRY_COUNT] = {
    ds::SubS32, ds::SubS32, ds::SubS32, ds::SubS32, da::SubS32, da::SubS32, da::SubS32};
const VecScaledFn_s16 vecSubScaledTable_s16[VEC_ENTRY_COUNT] = {
    ds::SubS16, ds::SubS16, ds::SubS16, ds::SubS16, da::SubS16, da::SubS16, da::SubS16};
const VecScaledFn_u8 vecSubScaledTable_u8[VEC_ENTRY_COUNT] = {
    ds::SubU8, ds::SubU8, ds::SubU8, ds::SubU8, da::SubU8, da::SubU8, da::SubU8};
const VecFn_f64 vecAddTable_f64[VEC_ENTRY_COUNT] = {ds::AddF64, ds::AddF64, ds::AddF64, ds::AddF64,
                                                    da::AddF64, da::AddF64, da::AddF64};
const VecFn_f32 vecAddTable_f32[VEC_ENTRY_COUNT] = {ds::AddF32, ds::AddF32, ds::AddF32, ds::AddF32,
                                                    da::AddF32, da::AddF32, da::AddF32};
const VecScaledFn_s32 vecAddScaledTable_s32[VEC_ENTRY_COUNT] = {
    ds::AddS32, ds::AddS32, ds::AddS32, ds::AddS32, da::AddS32, da::AddS32, da::AddS32};
const VecScaledFn_s16 vecAddScaledTable_s16[VEC_ENTRY_COUNT] = {
    ds::AddS16, ds::AddS16, ds::AddS16, ds::AddS16, da::AddS16, da::AddS16, da::AddS16};
const VecScaledFn_u8 vecAddScaledTable_u8[VEC_ENTRY_COUNT] = {
    ds::AddU8, ds::AddU8, ds::AddU8, ds::AddU8, da::AddU8, da::AddU8, da::AddU8};

// Answers for the given entry only; it neither reads nor changes vecVariantIndex. An entry outside
// the tables gives 0, so a nonzero answer also means the index is in range.
int VecEntrySupported(int32_t entry) {
  if (entry < 0 || entry >= VEC_ENTRY_COUNT) return 0;
  // The 4 must match the first da:: position in every table: entry 3 is still SSE2 and is accepted
  // without a processor query, while entry 4 goes on to the AVX2 test.
  if (entry < 4) return 1;
  // libgcc's test also requires the operating system to save the AVX state.
  __builtin_cpu_init();
  // The builtin promises only a nonzero value for yes, so it is reduced to 1 here.
  return __builtin_cpu_supports("avx2") ? 1 : 0;
}

// The sources are passed on in the order given, and the entry does the reversed subtraction: src1
// = 1 and src2 = 5 store 4. The entry's status is returned unchanged.
VecStatus VecSub_f64(const double* src1, const double* src2, double* dst, int32_t len) {
  return vecSubTable_f64[vecVariantIndex](src1, src2, dst, len);
}
VecStatus VecSub_f32(const float* src1, const float* src2, float* dst, int32_t len) {
  return vecSubTable_f32[vecVariantIndex](src1, src2, dst, len);
}
VecStatus VecAdd_f64(const double* src1, const double* src2, double* dst, int32_t len) {
  return vecAddTable_f64[vecVariantIndex](src1, src2, dst, len);
}
VecStatus VecAdd_f32(const float* src1, const float* src2, float* dst, int32_t len) {
  return vecAddTable_f32[vecVariantIndex](src1, src2, dst, len);
}
VecStatus VecSubScaled_s32(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len,
                           int32_t scaleFactor) {
  return vecSubScaledTable_s32[vecVariantIndex](src1, src2, dst, len, scaleFactor);
}
VecStatus VecSubScaled_s16(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,
                           int32_t scaleFactor) {
  return vecSubScaledTable_s16[vecVariantIndex](src1, src2, dst, len, scaleFactor);
}
// A negative difference saturates at 0: src1 = 10 and src2 = 3 give -7, stored as 0.
VecStatus VecSubScaled_u8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len,
                          int32_t scaleFactor) {
  return vecSubScaledTable_u8[vecVariantIndex](src1, src2, dst, len, scaleFactor);
}
// The exact sum can need 33 bits: 2147483647 + 1 with scaleFactor 1 stores 1073741824, without
// wrapping first.
VecStatus VecAddScaled_s32(const int32_t* src1, const int32_t* src2, int32_t* dst, int32_t len,
                           int32_t scaleFactor) {
  return vecAddScaledTable_s32[vecVariantIndex](src1, src2, dst, len, scaleFactor);
}
VecStatus VecAddScaled_s16(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,
                           int32_t scaleFactor) {
  return vecAddScaledTable_s16[vecVariantIndex](src1, src2, dst, len, scaleFactor);
}
// Scaling comes before saturation: 200 + 100 stores 150 with scaleFactor 1, but 255 with
// scaleFactor 0.
VecStatus VecAddScaled_u8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int32_t len,
                          int32_t scaleFactor) {
  return vecAddScaledTable_u8[vecVariantIndex](src1, src2, dst, len, scaleFactor);
}
