// The loops of the ten primitives, written once over an instruction-set
// description `Isa` that the including file supplies: vector width, loads,
// stores and the arithmetic of each element type.
//
// Each file that includes this header is compiled for one instruction set, so
// everything here has internal linkage on purpose: a copy compiled for AVX2
// must never be merged with, or stand in for, the copy compiled for SSE2.
// For the same reason this file uses no inline function of the standard
// library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vec/vec.h"

namespace {  // NOLINT(build/namespaces): internal linkage per instruction set, see above

// The checks every entry makes before it touches an array, in this order.
// One branch per test. Merged into one, as the compiler otherwise does (it
// sets a flag byte per test and ors them), the tests took byte registers
// that the 32-bit target, with its seven, then spilled around before the
// vector loop; the empty statements keep the branches apart.
template <class T>
inline VecStatus CheckArgs(const T* src1, const T* src2, const T* dst, int32_t len) {
  if (src1 == nullptr) return kVecNullPointer;
  asm volatile("");
  if (src2 == nullptr) return kVecNullPointer;
  asm volatile("");
  if (dst == nullptr) return kVecNullPointer;
  if (len <= 0) return kVecBadLength;
  return kVecOk;
}

// True if src and dst share memory without being the same array. The vector
// loops read a whole block of elements before they write it; that gives the
// element-by-element result only if each destination element lies on its own
// source element or on none. The arrays overlap where their distance in bytes
// is below n elements; comparing whole elements of distance avoids forming
// n * sizeof(T), which could overflow, and costs a shift.
template <class T>
inline bool OverlapsPartly(const T* src, const T* dst, size_t n) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(src);
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t distance = s > d ? s - d : d - s;
  return distance != 0 && distance / sizeof(T) < n;
}

// x + y as one instruction with x as its first operand. Where both operands
// are NaN the processor returns the first one's (quieted), but the compiler
// takes + as commutative and puts either operand first; this pins the order.
// The VEX form in the AVX2 file, whose other code is VEX-encoded.
#if defined(__AVX__)
#define DIFFVEC_ADD_FIRST(T, sse, vex)                 \
  inline T AddFirst(T x, T y) {                        \
    asm(vex " %2, %1, %0" : "=x"(x) : "x"(x), "x"(y)); \
    return x;                                          \
  }
#else
#define DIFFVEC_ADD_FIRST(T, sse, vex)     \
  inline T AddFirst(T x, T y) {            \
    asm(sse " %1, %0" : "+x"(x) : "x"(y)); \
    return x;                              \
  }
#endif
DIFFVEC_ADD_FIRST(float, "addss", "vaddss")
DIFFVEC_ADD_FIRST(double, "addsd", "vaddsd")
#undef DIFFVEC_ADD_FIRST

// Floating point: one IEEE operation per element in the element's format.
// Subtraction takes the first source from the second. Both operations put
// the second source first in the instruction, so that where both elements
// are NaN the result is the second source's NaN in every loop of every entry
// (the subtraction's order is fixed by the operation itself; the addition's
// by AddFirst and Isa::Add).
template <class T, bool kSub>
struct FloatOp {
  using Elem = T;
  static T One(T a, T b) {
    if constexpr (kSub)
      return b - a;
    else
      return AddFirst(b, a);
  }
  template <class Isa, class V>
  static V Many(V a, V b) {
    if constexpr (kSub)
      return Isa::Sub(b, a);
    else
      return Isa::Add(b, a);
  }
};

// Scaled saturating integers. X, the exact difference or sum, is formed in W,
// where it cannot overflow. Scale factors 1 to kMaxRight shift right with
// rounding (above it every result is 0); -kMaxLeft to -1 shift left exactly in
// W (below it every nonzero result saturates).
template <class T, class W, bool kSub, T kLo, T kHi, int32_t kMaxRight, int32_t kMaxLeft>
struct ScaledOp {
  using Elem = T;
  using Wide = W;
  static constexpr int32_t kMaxRightShift = kMaxRight;
  static constexpr int32_t kMaxLeftShift = kMaxLeft;
  static constexpr T kLower = kLo;
  static constexpr T kUpper = kHi;

  static W X(T a, T b) {
    if constexpr (kSub)
      return static_cast<W>(static_cast<W>(b) - static_cast<W>(a));
    else
      return static_cast<W>(static_cast<W>(a) + static_cast<W>(b));
  }
  static T Clamp(W r) {
    if (r < static_cast<W>(kLo)) return kLo;
    if (r > static_cast<W>(kHi)) return kHi;
    return static_cast<T>(r);
  }
  // Scale factor 0: X clamped, one element or one vector of them.
  static T One(T a, T b) { return Clamp(X(a, b)); }
  template <class Isa, class V>
  static V Many(V a, V b) {
    if constexpr (kSub)
      return Isa::SubSat(T(), b, a);
    else
      return Isa::AddSat(T(), a, b);
  }
};

using SubF64Op = FloatOp<double, true>;
using AddF64Op = FloatOp<double, false>;
using SubF32Op = FloatOp<float, true>;
using AddF32Op = FloatOp<float, false>;
using SubS32Op = ScaledOp<int32_t, int64_t, true, INT32_MIN, INT32_MAX, 32, 30>;
using AddS32Op = ScaledOp<int32_t, int64_t, false, INT32_MIN, INT32_MAX, 32, 30>;
using SubS16Op = ScaledOp<int16_t, int32_t, true, INT16_MIN, INT16_MAX, 16, 15>;
using AddS16Op = ScaledOp<int16_t, int32_t, false, INT16_MIN, INT16_MAX, 16, 15>;
// A sum of two bytes reaches 510, which still rounds to 1 at scale factor 9.
using SubU8Op = ScaledOp<uint8_t, int32_t, true, 0, UINT8_MAX, 8, 7>;
using AddU8Op = ScaledOp<uint8_t, int32_t, false, 0, UINT8_MAX, 9, 7>;

inline VecStatus ZeroFill(int32_t* dst, int32_t len) { return VecZero_s32(dst, len); }
inline VecStatus ZeroFill(int16_t* dst, int32_t len) { return VecZero_s16(dst, len); }
inline VecStatus ZeroFill(uint8_t* dst, int32_t len) { return VecZero_u8(dst, len); }

// The loops other than the vector loop are kept out of line: inlined, their
// code (which the compiler may vectorise on its own, with spills) made every
// call of an entry pay for a larger stack frame.
#define DIFFVEC_COLD __attribute__((noinline))

// The strict element order: element i is written before element i + 1 is
// read. Taken where a source overlaps the destination partly.
template <class Op, class T>
DIFFVEC_COLD void PlainLoop(const T* a, const T* b, T* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = Op::One(a[i], b[i]);
}

// Four vectors per step, then single vectors, then single elements. Every
// lane is computed exactly as Op::One computes it, and each vector is read
// before it is written, so d may be a or b. (Storing each vector right after
// computing it measured faster than computing four and then storing them.)
// The last elements go to PlainLoop: left here, their loop is one the
// compiler vectorises once more, with overlap checks of its own, for fewer
// elements than a vector holds (on the 32-bit target that made each 8-bit
// entry three times as long).
//
// Inlined into every caller: called from block processing's Mix too, the
// compiler otherwise kept it out of line, one call more per entry.
template <class Isa, class Op, class T>
__attribute__((always_inline)) inline void VectorLoop(const T* a, const T* b, T* d, size_t n) {
  constexpr size_t kLanes = Isa::kVectorBytes / sizeof(T);
  size_t i = 0;
  for (; n - i >= 4 * kLanes; i += 4 * kLanes) {
    Isa::Store(d + i, Op::template Many<Isa>(Isa::Load(a + i), Isa::Load(b + i)));
    Isa::Store(d + i + kLanes,
               Op::template Many<Isa>(Isa::Load(a + i + kLanes), Isa::Load(b + i + kLanes)));
    Isa::Store(d + i + 2 * kLanes, Op::template Many<Isa>(Isa::Load(a + i + 2 * kLanes),
                                                          Isa::Load(b + i + 2 * kLanes)));
    Isa::Store(d + i + 3 * kLanes, Op::template Many<Isa>(Isa::Load(a + i + 3 * kLanes),
                                                          Isa::Load(b + i + 3 * kLanes)));
  }
  for (; n - i >= kLanes; i += kLanes) {
    Isa::Store(d + i, Op::template Many<Isa>(Isa::Load(a + i), Isa::Load(b + i)));
  }
  if (i < n) PlainLoop<Op>(a + i, b + i, d + i, n - i);
}

// Scale factor 1 to kMaxRightShift: X / 2^s rounded half to even. Adding
// 2^(s-1) - 1 and the lowest bit of the floored quotient before the
// arithmetic shift rounds a tie to the even neighbour.
template <class Op, class T>
DIFFVEC_COLD void RoundLoop(const T* a, const T* b, T* d, size_t n, int32_t s) {
  using W = typename Op::Wide;
  const W bias = static_cast<W>((static_cast<W>(1) << (s - 1)) - 1);
  for (size_t i = 0; i < n; ++i) {
    const W x = Op::X(a[i], b[i]);
    d[i] = Op::Clamp(static_cast<W>((x + bias + ((x >> s) & 1)) >> s));
  }
}

// Scale factor -kMaxLeftShift to -1: X * 2^k, exact in W.
template <class Op, class T>
DIFFVEC_COLD void ShiftLoop(const T* a, const T* b, T* d, size_t n, int32_t k) {
  using W = typename Op::Wide;
  const W factor = static_cast<W>(static_cast<W>(1) << k);
  for (size_t i = 0; i < n; ++i) d[i] = Op::Clamp(static_cast<W>(Op::X(a[i], b[i]) * factor));
}

// Scale factor below -kMaxLeftShift: every nonzero X saturates by its sign.
template <class Op, class T>
DIFFVEC_COLD void SignLoop(const T* a, const T* b, T* d, size_t n) {
  using W = typename Op::Wide;
  for (size_t i = 0; i < n; ++i) {
    const W x = Op::X(a[i], b[i]);
    d[i] = x > 0 ? Op::kUpper : (x < 0 ? Op::kLower : T(0));
  }
}

// Scale factor 0 and the floats: the vector loop, unless a source overlaps
// the destination partly.
template <class Isa, class Op, class T>
void ElementLoop(const T* src1, const T* src2, T* dst, size_t n) {
  if (OverlapsPartly(src1, dst, n) || OverlapsPartly(src2, dst, n)) {
    PlainLoop<Op>(src1, src2, dst, n);
  } else {
    VectorLoop<Isa, Op>(src1, src2, dst, n);
  }
}

template <class Isa, class Op, class T>
VecStatus FloatEntry(const T* src1, const T* src2, T* dst, int32_t len) {
  const VecStatus status = CheckArgs(src1, src2, dst, len);
  if (status != kVecOk) return status;
  ElementLoop<Isa, Op>(src1, src2, dst, static_cast<size_t>(len));
  return kVecOk;
}

// The scale factor picks one loop, once per call. Only scale factor 0 (the
// one block processing uses) has a vector loop; the others are plain loops in
// the wide type.
template <class Isa, class Op, class T>
VecStatus ScaledEntry(const T* src1, const T* src2, T* dst, int32_t len, int32_t scaleFactor) {
  const VecStatus status = CheckArgs(src1, src2, dst, len);
  if (status != kVecOk) return status;
  const size_t n = static_cast<size_t>(len);
  const int32_t s = scaleFactor;
  if (s == 0) {
    ElementLoop<Isa, Op>(src1, src2, dst, n);
  } else if (s > Op::kMaxRightShift) {
    return ZeroFill(dst, len);  // the sources are not read
  } else if (s > 0) {
    RoundLoop<Op>(src1, src2, dst, n, s);
  } else if (s >= -Op::kMaxLeftShift) {
    ShiftLoop<Op>(src1, src2, dst, n, -s);
  } else {
    SignLoop<Op>(src1, src2, dst, n);
  }
  return kVecOk;
}

// The elements after the last whole vector of OnePassLoop, out of line for
// the reason given at VectorLoop.
template <class Op, class T>
DIFFVEC_COLD void OnePassTail(const T* a, const T* b, T* copyA, T* copyB, T* d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const T x = a[i], y = b[i];
    copyA[i] = x;
    copyB[i] = y;
    d[i] = Op::One(x, y);
  }
}

// Block processing's single pass: copy1 = src1, copy2 = src2 and dst = the
// operation's result, each element of both sources loaded once. Every lane of
// dst is computed as VectorLoop computes it, from the same operands in the
// same order, so the bytes equal the primitive's at scale factor 0. A step
// loads its vectors before it stores any, but the destinations must overlap
// neither the sources nor each other; the sources may overlap each other.
template <class Isa, class Op, class T>
void OnePassLoop(const T* a, const T* b, T* copyA, T* copyB, T* d, size_t n) {
  constexpr size_t kLanes = Isa::kVectorBytes / sizeof(T);
  auto step = [&](size_t j) {
    const auto x = Isa::Load(a + j);
    const auto y = Isa::Load(b + j);
    Isa::Store(copyA + j, x);
    Isa::Store(copyB + j, y);
    Isa::Store(d + j, Op::template Many<Isa>(x, y));
  };
  size_t i = 0;
  for (; n - i >= 4 * kLanes; i += 4 * kLanes) {
    step(i);
    step(i + kLanes);
    step(i + 2 * kLanes);
    step(i + 3 * kLanes);
  }
  for (; n - i >= kLanes; i += kLanes) step(i);
  if (i < n) OnePassTail<Op>(a + i, b + i, copyA + i, copyB + i, d + i, n - i);
}

}  // namespace

// Defines the ten entry functions for one instruction set, inside the
// namespace of that set (see vec_entries.h).
#define DIFFVEC_DEFINE_ENTRIES(Isa)                                                           \
  VecStatus SubF64(const double* s1, const double* s2, double* d, int32_t n) {                \
    return FloatEntry<Isa, SubF64Op>(s1, s2, d, n);                                           \
  }                                                                                           \
  VecStatus AddF64(const double* s1, const double* s2, double* d, int32_t n) {                \
    return FloatEntry<Isa, AddF64Op>(s1, s2, d, n);                                           \
  }                                                                                           \
  VecStatus SubF32(const float* s1, const float* s2, float* d, int32_t n) {                   \
    return FloatEntry<Isa, SubF32Op>(s1, s2, d, n);                                           \
  }                                                                                           \
  VecStatus AddF32(const float* s1, const float* s2, float* d, int32_t n) {                   \
    return FloatEntry<Isa, AddF32Op>(s1, s2, d, n);                                           \
  }                                                                                           \
  VecStatus SubS32(const int32_t* s1, const int32_t* s2, int32_t* d, int32_t n, int32_t sf) { \
    return ScaledEntry<Isa, SubS32Op>(s1, s2, d, n, sf);                                      \
  }                                                                                           \
  VecStatus AddS32(const int32_t* s1, const int32_t* s2, int32_t* d, int32_t n, int32_t sf) { \
    return ScaledEntry<Isa, AddS32Op>(s1, s2, d, n, sf);                                      \
  }                                                                                           \
  VecStatus SubS16(const int16_t* s1, const int16_t* s2, int16_t* d, int32_t n, int32_t sf) { \
    return ScaledEntry<Isa, SubS16Op>(s1, s2, d, n, sf);                                      \
  }                                                                                           \
  VecStatus AddS16(const int16_t* s1, const int16_t* s2, int16_t* d, int32_t n, int32_t sf) { \
    return ScaledEntry<Isa, AddS16Op>(s1, s2, d, n, sf);                                      \
  }                                                                                           \
  VecStatus SubU8(const uint8_t* s1, const uint8_t* s2, uint8_t* d, int32_t n, int32_t sf) {  \
    return ScaledEntry<Isa, SubU8Op>(s1, s2, d, n, sf);                                       \
  }                                                                                           \
  VecStatus AddU8(const uint8_t* s1, const uint8_t* s2, uint8_t* d, int32_t n, int32_t sf) {  \
    return ScaledEntry<Isa, AddU8Op>(s1, s2, d, n, sf);                                       \
  }

// Defines the block-processing functions of vec_one_pass.h for one
// instruction set.
#define DIFFVEC_ONE_PASS(Isa, Name, T)                                         \
  void OnePass##Name(const T* s1, const T* s2, T* c1, T* c2, T* d, size_t n) { \
    OnePassLoop<Isa, Name##Op>(s1, s2, c1, c2, d, n);                          \
  }                                                                            \
  void Mix##Name(const T* s1, const T* s2, T* d, size_t n) {                   \
    VectorLoop<Isa, Name##Op>(s1, s2, d, n);                                   \
  }
#define DIFFVEC_DEFINE_ONE_PASS(Isa)     \
  DIFFVEC_ONE_PASS(Isa, SubF64, double)  \
  DIFFVEC_ONE_PASS(Isa, AddF64, double)  \
  DIFFVEC_ONE_PASS(Isa, SubF32, float)   \
  DIFFVEC_ONE_PASS(Isa, AddF32, float)   \
  DIFFVEC_ONE_PASS(Isa, SubS32, int32_t) \
  DIFFVEC_ONE_PASS(Isa, AddS32, int32_t) \
  DIFFVEC_ONE_PASS(Isa, SubS16, int16_t) \
  DIFFVEC_ONE_PASS(Isa, AddS16, int16_t) \
  DIFFVEC_ONE_PASS(Isa, SubU8, uint8_t)  \
  DIFFVEC_ONE_PASS(Isa, AddU8, uint8_t)
