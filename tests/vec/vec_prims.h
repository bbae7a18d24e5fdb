// A descriptor per primitive and the ways to call it (the public function and
// every table entry), shared by the primitives' tests and their fuzzer. No
// test framework in here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/vec/vec_reference.h"
#include "vec/vec.h"
#include "vec/vec_tables.h"

namespace vectest {

// Who is called: kApi is the public function (the dispatcher), 0 to 6 a
// table entry called directly.
constexpr int kApi = -1;

// Every caller this processor can run: the public function and all entries.
inline std::vector<int> Callers() {
  std::vector<int> callers{kApi};
  for (int e = 0; e < VEC_ENTRY_COUNT; ++e) {
    if (VecEntrySupported(e)) callers.push_back(e);
  }
  return callers;
}

inline std::string CallerName(int caller) {
  return caller == kApi ? std::string("public function") : "entry " + std::to_string(caller);
}

template <class T_, vecref::Op kOp_, class Fn, const Fn (&kTable)[VEC_ENTRY_COUNT], Fn kApiFn>
struct FloatPrim {
  using T = T_;
  static constexpr vecref::Op kOp = kOp_;
  static constexpr bool kScaled = false;
  static VecStatus Call(int caller, const T* src1, const T* src2, T* dst, int32_t len,
                        int32_t /*scaleFactor*/ = 0) {
    return (caller == kApi ? kApiFn : kTable[caller])(src1, src2, dst, len);
  }
  static T Ref(T src1, T src2, int32_t /*scaleFactor*/ = 0) {
    return vecref::Float(kOp, src1, src2);
  }
};

// kMaxRight (T) and kMaxLeft (L) are the bounds of the rule's loops: above T
// everything is 0, below -L everything saturates by sign.
template <class T_, vecref::Op kOp_, class Fn, const Fn (&kTable)[VEC_ENTRY_COUNT], Fn kApiFn,
          int32_t kMaxRight_, int32_t kMaxLeft_>
struct ScaledPrim {
  using T = T_;
  static constexpr vecref::Op kOp = kOp_;
  static constexpr bool kScaled = true;
  static constexpr int32_t kMaxRight = kMaxRight_;
  static constexpr int32_t kMaxLeft = kMaxLeft_;
  static VecStatus Call(int caller, const T* src1, const T* src2, T* dst, int32_t len,
                        int32_t scaleFactor = 0) {
    return (caller == kApi ? kApiFn : kTable[caller])(src1, src2, dst, len, scaleFactor);
  }
  static T Ref(T src1, T src2, int32_t scaleFactor = 0) {
    return vecref::Scaled(kOp, src1, src2, scaleFactor);
  }
};

using vecref::Op;
using SubF64 = FloatPrim<double, Op::kSub, VecFn_f64, vecSubTable_f64, VecSub_f64>;
using AddF64 = FloatPrim<double, Op::kAdd, VecFn_f64, vecAddTable_f64, VecAdd_f64>;
using SubF32 = FloatPrim<float, Op::kSub, VecFn_f32, vecSubTable_f32, VecSub_f32>;
using AddF32 = FloatPrim<float, Op::kAdd, VecFn_f32, vecAddTable_f32, VecAdd_f32>;
using SubS32 =
    ScaledPrim<int32_t, Op::kSub, VecScaledFn_s32, vecSubScaledTable_s32, VecSubScaled_s32, 32, 30>;
using AddS32 =
    ScaledPrim<int32_t, Op::kAdd, VecScaledFn_s32, vecAddScaledTable_s32, VecAddScaled_s32, 32, 30>;
using SubS16 =
    ScaledPrim<int16_t, Op::kSub, VecScaledFn_s16, vecSubScaledTable_s16, VecSubScaled_s16, 16, 15>;
using AddS16 =
    ScaledPrim<int16_t, Op::kAdd, VecScaledFn_s16, vecAddScaledTable_s16, VecAddScaled_s16, 16, 15>;
using SubU8 =
    ScaledPrim<uint8_t, Op::kSub, VecScaledFn_u8, vecSubScaledTable_u8, VecSubScaled_u8, 8, 7>;
using AddU8 =
    ScaledPrim<uint8_t, Op::kAdd, VecScaledFn_u8, vecAddScaledTable_u8, VecAddScaled_u8, 9, 7>;

}  // namespace vectest
