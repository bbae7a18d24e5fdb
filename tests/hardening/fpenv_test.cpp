// The floating-point environment belongs to the host: the primitives and block
// processing must leave MXCSR and the x87 control word exactly as they found
// them, and their results must not depend on the x87 precision the host set.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect/plugin.h"
#include "plugin/exports.h"
#include "slot_call.h"
#include "vec/vec.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "MXCSR and the x87 control word exist on x86 only"
#endif

namespace {

struct FpEnv {
  uint32_t mxcsr;
  uint16_t x87;
};

constexpr FpEnv kDefaultEnv = {0x1F80, 0x037F};

FpEnv CurrentEnv() {
  FpEnv env;
  env.mxcsr = _mm_getcsr();
  __asm__ __volatile__("fnstcw %0" : "=m"(env.x87) : : "memory");
  return env;
}

// Pending x87 exception flags are cleared first: loading a control word that
// unmasks one of them would otherwise raise it at the next x87 instruction.
void SetEnv(const FpEnv& env) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(env.x87) : "memory");
  _mm_setcsr(env.mxcsr);
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(v));
  return text;
}

// Runs fn under env and returns the environment it left; the defaults are
// back in place before any check runs.
FpEnv EnvAfter(const FpEnv& env, const std::function<void()>& fn) {
  SetEnv(env);
  fn();
  const FpEnv after = CurrentEnv();
  SetEnv(kDefaultEnv);
  return after;
}

// Unusual but valid settings. Every rounding mode, flush-to-zero and
// denormals-are-zero, exception flags already raised (which no operation can
// clear), exceptions unmasked (the inputs below raise none), and the three
// x87 precisions.
const FpEnv kUnusualEnvs[] = {
    {0x1F80, 0x037F},  // the defaults
    {0x7F80, 0x0F7F},  // round toward zero in both units
    {0x3F80, 0x077F},  // round down
    {0x5F80, 0x0B7F},  // round up
    {0x9FC0, 0x027F},  // FZ and DAZ; x87 double precision
    {0x1FBF, 0x007F},  // all six MXCSR flags raised; x87 single precision
    {0x1900, 0x0372},  // invalid, divide-by-zero, overflow unmasked in both units
    {0xFFFF, 0x0E7F},  // every MXCSR bit; x87 round up, double precision
};

// Inputs whose sums and differences are exact and raise no flag.
struct Arrays {
  explicit Arrays(int32_t n) : n(n) {
    const size_t size = static_cast<size_t>(n > 0 ? n : 1);
    f64a.resize(size), f64b.resize(size), f64d.resize(size);
    f32a.resize(size), f32b.resize(size), f32d.resize(size);
    s32a.resize(size), s32b.resize(size), s32d.resize(size);
    s16a.resize(size), s16b.resize(size), s16d.resize(size);
    u8a.resize(size), u8b.resize(size), u8d.resize(size);
    for (size_t i = 0; i < size; ++i) {
      const int v = static_cast<int>(i % 13), w = static_cast<int>(i % 7) - 3;
      f64a[i] = v, f64b[i] = w * 0.5;
      f32a[i] = static_cast<float>(v), f32b[i] = static_cast<float>(w) * 0.25f;
      s32a[i] = i % 3 ? v : INT32_MAX, s32b[i] = i % 4 ? w : INT32_MIN;
      s16a[i] = static_cast<int16_t>(i % 3 ? v : 32767), s16b[i] = static_cast<int16_t>(w);
      u8a[i] = static_cast<uint8_t>(i % 3 ? v : 250), u8b[i] = static_cast<uint8_t>(v + 1);
    }
  }
  int32_t n;
  std::vector<double> f64a, f64b, f64d;
  std::vector<float> f32a, f32b, f32d;
  std::vector<int32_t> s32a, s32b, s32d;
  std::vector<int16_t> s16a, s16b, s16d;
  std::vector<uint8_t> u8a, u8b, u8d;
};

struct Primitive {
  const char* name;
  bool scaled;
  std::function<VecStatus(Arrays&, int32_t scale)> call;
};

const std::vector<Primitive>& Primitives() {
  static const std::vector<Primitive> all = {
      {"VecSub_f64", false,
       [](Arrays& a, int32_t) {
         return VecSub_f64(a.f64a.data(), a.f64b.data(), a.f64d.data(), a.n);
       }},
      {"VecAdd_f64", false,
       [](Arrays& a, int32_t) {
         return VecAdd_f64(a.f64a.data(), a.f64b.data(), a.f64d.data(), a.n);
       }},
      {"VecSub_f32", false,
       [](Arrays& a, int32_t) {
         return VecSub_f32(a.f32a.data(), a.f32b.data(), a.f32d.data(), a.n);
       }},
      {"VecAdd_f32", false,
       [](Arrays& a, int32_t) {
         return VecAdd_f32(a.f32a.data(), a.f32b.data(), a.f32d.data(), a.n);
       }},
      {"VecSubScaled_s32", true,
       [](Arrays& a, int32_t s) {
         return VecSubScaled_s32(a.s32a.data(), a.s32b.data(), a.s32d.data(), a.n, s);
       }},
      {"VecAddScaled_s32", true,
       [](Arrays& a, int32_t s) {
         return VecAddScaled_s32(a.s32a.data(), a.s32b.data(), a.s32d.data(), a.n, s);
       }},
      {"VecSubScaled_s16", true,
       [](Arrays& a, int32_t s) {
         return VecSubScaled_s16(a.s16a.data(), a.s16b.data(), a.s16d.data(), a.n, s);
       }},
      {"VecAddScaled_s16", true,
       [](Arrays& a, int32_t s) {
         return VecAddScaled_s16(a.s16a.data(), a.s16b.data(), a.s16d.data(), a.n, s);
       }},
      {"VecSubScaled_u8", true,
       [](Arrays& a, int32_t s) {
         return VecSubScaled_u8(a.u8a.data(), a.u8b.data(), a.u8d.data(), a.n, s);
       }},
      {"VecAddScaled_u8", true,
       [](Arrays& a, int32_t s) {
         return VecAddScaled_u8(a.u8a.data(), a.u8b.data(), a.u8d.data(), a.n, s);
       }},
      {"VecZero_s32", false, [](Arrays& a, int32_t) { return VecZero_s32(a.s32d.data(), a.n); }},
      {"VecZero_s16", false, [](Arrays& a, int32_t) { return VecZero_s16(a.s16d.data(), a.n); }},
      {"VecZero_u8", false, [](Arrays& a, int32_t) { return VecZero_u8(a.u8d.data(), a.n); }},
  };
  return all;
}

class FpEnvTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnv(kDefaultEnv); }
  void TearDown() override { SetEnv(kDefaultEnv); }
};

// Lengths through the early returns (0, negative), short tails and long
// loops; scale factors through every loop of the integer primitives, the zero
// fill and the sign saturation.
TEST_F(FpEnvTest, PrimitivesLeaveTheEnvironmentAsTheyFoundIt) {
  for (int32_t n : {0, -3, 1, 7, 33, 1000}) {
    Arrays arrays(n);
    for (const Primitive& p : Primitives()) {
      for (int32_t scale : {0, 1, 3, -2, 40, -40}) {
        if (scale != 0 && !p.scaled) continue;
        for (const FpEnv& env : kUnusualEnvs) {
          const FpEnv after = EnvAfter(env, [&] { p.call(arrays, scale); });
          EXPECT_EQ(Hex(env.mxcsr), Hex(after.mxcsr))
              << p.name << " n=" << n << " scale=" << scale << " x87=" << Hex(env.x87);
          EXPECT_EQ(Hex(env.x87), Hex(after.x87))
              << p.name << " n=" << n << " scale=" << scale << " mxcsr=" << Hex(env.mxcsr);
        }
      }
    }
  }
}

TEST_F(FpEnvTest, PrimitivesWithNullPointersLeaveTheEnvironment) {
  for (const FpEnv& env : kUnusualEnvs) {
    const FpEnv after = EnvAfter(env, [] {
      double d[1] = {};
      VecAdd_f64(nullptr, d, d, 1);
      VecSub_f32(nullptr, nullptr, nullptr, 4);
      int16_t s[1] = {};
      VecSubScaled_s16(s, s, nullptr, 1, 0);
      VecZero_u8(nullptr, 9);
    });
    EXPECT_EQ(Hex(env.mxcsr), Hex(after.mxcsr));
    EXPECT_EQ(Hex(env.x87), Hex(after.x87));
  }
}

// --- Block processing ---------------------------------------------------------

int32_t QX_CDECL QuietHost(QXEffect*, int32_t, int32_t, intptr_t) { return 0; }

struct Effect {
  Effect() : fx(LoadEffect(&QuietHost, 0, nullptr)) {}
  ~Effect() { UnLoadEffect(fx); }
  void SetAddOutput(uint8_t on) { CallSlot<void, int32_t, void*, int32_t>(fx, 10, 1, &on, 0); }
  int32_t Process(PinBuffer** in, PinBuffer** out) {
    return CallSlot<int32_t, PinBuffer**, PinBuffer**, int32_t>(fx, 3, in, out, 0);
  }
  QXEffect* fx;
};

// One block of n samples in the given type, with inputs a and b.
struct Block {
  Block(uint32_t flags, const void* a, const void* b, size_t bytes, int32_t n)
      : in0(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(a) + bytes),
        in1(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + bytes),
        out0(bytes),
        out1(bytes),
        out2(bytes) {
    pins[0] = {in0.data(), flags, 0, n};
    pins[1] = {in1.data(), flags, 0, n};
    pins[2] = {out0.data(), flags, 0, n};
    pins[3] = {out1.data(), flags, 0, n};
    pins[4] = {out2.data(), flags, 0, n};
  }
  int32_t Run(Effect& effect) {
    PinBuffer* in[2] = {&pins[0], &pins[1]};
    PinBuffer* out[3] = {&pins[2], &pins[3], &pins[4]};
    return effect.Process(in, out);
  }
  std::vector<uint8_t> in0, in1, out0, out1, out2;
  PinBuffer pins[5];
};

TEST_F(FpEnvTest, ProcessLeavesTheEnvironmentAsItFoundIt) {
  Effect effect;
  ASSERT_NE(nullptr, effect.fx);
  Arrays arrays(37);
  const struct {
    uint32_t flags;
    const void* a;
    const void* b;
    size_t element;
  } types[] = {
      {0x02, arrays.f64a.data(), arrays.f64b.data(), 8},
      {0x20, arrays.f32a.data(), arrays.f32b.data(), 4},
      {0x04, arrays.s32a.data(), arrays.s32b.data(), 4},
      {0x08, arrays.s16a.data(), arrays.s16b.data(), 2},
      {0x10, arrays.u8a.data(), arrays.u8b.data(), 1},
  };
  for (const auto& t : types) {
    for (uint8_t sum : {0, 1}) {
      effect.SetAddOutput(sum);
      Block block(t.flags, t.a, t.b, t.element * 37, 37);
      for (const FpEnv& env : kUnusualEnvs) {
        int32_t result = 0;
        const FpEnv after = EnvAfter(env, [&] { result = block.Run(effect); });
        EXPECT_EQ(1, result);
        EXPECT_EQ(Hex(env.mxcsr), Hex(after.mxcsr)) << "flags " << Hex(t.flags) << " sum " << +sum;
        EXPECT_EQ(Hex(env.x87), Hex(after.x87)) << "flags " << Hex(t.flags) << " sum " << +sum;
      }
    }
  }
}

// --- Results under the host's x87 precision -----------------------------------

// Extended precision (0x37F, the x87 default) and double precision (0x27F).
// Arithmetic done on the x87 in extended precision rounds twice and gets the
// first f64 case wrong; SSE2 arithmetic does not care.
constexpr uint16_t kHostControlWords[] = {0x037F, 0x027F};
constexpr int32_t kRepeat = 19;  // through a vector body and a scalar tail

template <class T>
uint64_t Bits(T v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  return bits;
}

template <class T>
struct FloatCase {
  const char* what;
  VecStatus (*fn)(const T*, const T*, T*, int32_t);
  T src1, src2, expected;
};

const FloatCase<double> kF64Cases[] = {
    {"1 + (2^-53 + 2^-105) rounds once, up", VecAdd_f64, 1.0, 0x1p-53 + 0x1p-105, 1.0 + 0x1p-52},
    {"1 - -(2^-53 + 2^-105) rounds once, up", VecSub_f64, -(0x1p-53 + 0x1p-105), 1.0,
     1.0 + 0x1p-52},
    {"1 + 2^-53 is a tie, to even", VecAdd_f64, 1.0, 0x1p-53, 1.0},
    {"subnormal difference not flushed", VecSub_f64, 0x1p-1022, 0x1.8p-1022, 0x1p-1023},
    {"subnormal operand not treated as zero", VecAdd_f64, 0x1p-1074, 0.0, 0x1p-1074},
    {"largest finite doubled overflows", VecAdd_f64, 0x1.fffffffffffffp1023, 0x1.fffffffffffffp1023,
     __builtin_inf()},
};

const FloatCase<float> kF32Cases[] = {
    {"2^24 + 1 is a tie, to even", VecAdd_f32, 0x1p24f, 1.0f, 0x1p24f},
    {"2^24 + 3 is a tie, to even", VecAdd_f32, 0x1p24f, 3.0f, 0x1p24f + 4.0f},
    {"2^24 - -1 is a tie, to even", VecSub_f32, -1.0f, 0x1p24f, 0x1p24f},
    {"1 + (2^-24 + 2^-47) rounds up", VecAdd_f32, 1.0f, 0x1p-24f + 0x1p-47f, 1.0f + 0x1p-23f},
    {"subnormal difference not flushed", VecSub_f32, 0x1p-126f, 0x1.8p-126f, 0x1p-127f},
    {"subnormal operand not treated as zero", VecAdd_f32, 0x1p-149f, 0.0f, 0x1p-149f},
};

template <class T>
void CheckFloatCases(const FloatCase<T>* cases, size_t count) {
  for (uint16_t cw : kHostControlWords) {
    for (size_t c = 0; c < count; ++c) {
      const FloatCase<T>& fc = cases[c];
      std::vector<T> src1(kRepeat, fc.src1), src2(kRepeat, fc.src2), dst(kRepeat, T(7));
      SetEnv({kDefaultEnv.mxcsr, cw});
      const VecStatus status = fc.fn(src1.data(), src2.data(), dst.data(), kRepeat);
      SetEnv(kDefaultEnv);
      EXPECT_EQ(kVecOk, status) << fc.what;
      for (int32_t i = 0; i < kRepeat; ++i)
        EXPECT_EQ(Bits(fc.expected), Bits(dst[i]))
            << fc.what << ", x87 " << Hex(cw) << ", element " << i;
    }
  }
}

TEST_F(FpEnvTest, FloatResultsAreCorrectlyRoundedUnderEitherX87Precision) {
  CheckFloatCases(kF64Cases, sizeof kF64Cases / sizeof kF64Cases[0]);
  CheckFloatCases(kF32Cases, sizeof kF32Cases / sizeof kF32Cases[0]);
}

// The integer primitives are exact whatever the x87 precision: these need all
// 33 bits of their intermediates and round half to even.
TEST_F(FpEnvTest, IntegerResultsAreExactUnderEitherX87Precision) {
  struct Case {
    const char* what;
    VecStatus (*fn)(const int32_t*, const int32_t*, int32_t*, int32_t, int32_t);
    int32_t src1, src2, scale, expected;
  };
  const Case cases[] = {
      {"max - -1 saturates", VecSubScaled_s32, -1, INT32_MAX, 0, INT32_MAX},
      {"min + -1 saturates", VecAddScaled_s32, INT32_MIN, -1, 0, INT32_MIN},
      {"(max - min) / 2 ties to even, then saturates", VecSubScaled_s32, INT32_MIN, INT32_MAX, 1,
       INT32_MAX},
      {"(max + max) / 2 is exact", VecAddScaled_s32, INT32_MAX, INT32_MAX, 1, INT32_MAX},
      {"(2^31 + 1) / 2^32 rounds up to 1", VecSubScaled_s32, INT32_MIN, 1, 32, 1},
      {"(2^31 - 2) / 4 is a tie, to even", VecSubScaled_s32, 0, INT32_MAX - 1, 2, 536870912},
  };
  for (uint16_t cw : kHostControlWords) {
    for (const Case& c : cases) {
      std::vector<int32_t> src1(kRepeat, c.src1), src2(kRepeat, c.src2), dst(kRepeat, 7);
      SetEnv({kDefaultEnv.mxcsr, cw});
      const VecStatus status = c.fn(src1.data(), src2.data(), dst.data(), kRepeat, c.scale);
      SetEnv(kDefaultEnv);
      EXPECT_EQ(kVecOk, status) << c.what;
      for (int32_t i = 0; i < kRepeat; ++i)
        EXPECT_EQ(c.expected, dst[i]) << c.what << ", x87 " << Hex(cw) << ", element " << i;
    }
  }
}

TEST_F(FpEnvTest, ProcessResultsAreCorrectlyRoundedUnderEitherX87Precision) {
  Effect effect;
  ASSERT_NE(nullptr, effect.fx);
  const double tiny = 0x1p-53 + 0x1p-105;
  for (uint16_t cw : kHostControlWords) {
    for (uint8_t sum : {0, 1}) {
      effect.SetAddOutput(sum);
      // a - b with b = -tiny, or a + b with b = tiny: both 1 + 2^-52.
      std::vector<double> a(kRepeat, 1.0), b(kRepeat, sum ? tiny : -tiny);
      Block block(0x02, a.data(), b.data(), sizeof(double) * kRepeat, kRepeat);
      SetEnv({kDefaultEnv.mxcsr, cw});
      const int32_t result = block.Run(effect);
      SetEnv(kDefaultEnv);
      EXPECT_EQ(1, result);
      for (int32_t i = 0; i < kRepeat; ++i) {
        double got;
        std::memcpy(&got, block.out2.data() + i * sizeof got, sizeof got);
        EXPECT_EQ(Bits(1.0 + 0x1p-52), Bits(got)) << "x87 " << Hex(cw) << " sum " << +sum;
      }
    }
  }
}

}  // namespace
