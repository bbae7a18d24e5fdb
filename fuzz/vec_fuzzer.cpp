// Calls one vector primitive per input, through the public function or one
// table entry this processor supports, and checks its status and every byte
// of memory against the reference model. The input chooses the primitive
// (the ten arithmetic ones, the three zero fills and ZeroBytes), the caller,
// the scale factor, the length, which pointers are null, where the arrays lie
// and the element values.
//
// Memory: one arena holds the three arrays at element-aligned offsets from a
// 64-byte boundary, so the 16- and 32-byte vector loops meet every
// misalignment. Arrays of the wider types overlap by whole elements only, as
// arrays of their type aligned to the element size must; arrays of bytes
// overlap at every byte distance. The arrays may be disjoint, one array (dst
// equal to a source, the sources equal, all three equal), partly overlapping
// (dst over a source, or the sources over each other, at a distance of a few
// elements, about a vector, or about len in either direction) or adjacent.
// Every entry, tuned ones included, must give the strict element order's
// result where dst partly overlaps a source: all of them take their element
// loop there.
//
// Expected result: the reference model run over a copy of the whole arena in
// the strict element order (element i is written before element i + 1 is
// read), which models any overlap exactly. After the call the status must be
// the model's, dst's len elements must match (floats bit for bit, any NaN
// matching any NaN) and every other byte of the arena must be unchanged, so a
// failed call must have written nothing. During the call everything in the
// arena but the arrays the call may touch is poisoned for AddressSanitizer:
// all of it when the call must fail, all but dst for the zero fill of large
// scale factors, which reads no source. (AddressSanitizer works in 8-byte
// granules, so a read of up to 7 bytes before an array that starts inside a
// granule goes unseen; a write there is still caught by the comparison.) Any
// difference aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/vec/vec_prims.h"
#include "tests/vec/vec_reference.h"
#include "vec/vec.h"
#include "vec/vec_tables.h"

namespace {

[[noreturn]] void Fail(const char* format, ...) {
  std::fputs("vec_fuzzer: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

constexpr int32_t kMaxLen = 520;  // elements: two rounds of the widest 4-vector step and more
constexpr size_t kPad = 64;       // bytes around each array slot
constexpr size_t kSlots = 10;     // see Place()
constexpr size_t kMaxSlotBytes = kMaxLen * 8 + 2 * kPad;
constexpr size_t kArenaBytes = kSlots * kMaxSlotBytes + kPad;
constexpr uint32_t kMxcsrControl = 0xFFC0;  // all of MXCSR but the sticky exception flags

// Decisions come from the input while it lasts, then from a generator seeded
// by a hash of the whole input, so that short inputs still fill long arrays
// and every input replays exactly.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : fdp_(data, size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    s_ = h | 1;
  }
  template <class U>
  U Get() {
    static_assert(std::is_integral<U>::value, "integers only");
    if (fdp_.remaining_bytes() > 0) return fdp_.ConsumeIntegral<U>();
    return static_cast<U>(Next());
  }
  uint8_t Byte() { return Get<uint8_t>(); }
  // Uniform enough in [0, n) for n far below 2^32.
  uint32_t Below(uint32_t n) { return Get<uint32_t>() % n; }
  uint64_t Next() {  // xorshift64*
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 2685821657736338717ull;
  }

 private:
  FuzzedDataProvider fdp_;
  uint64_t s_;
};

template <class A, size_t N>
const A& Pick(Input& in, const A (&options)[N]) {
  return options[in.Below(N)];
}

// ---------------------------------------------------------------------------
// Element values

template <class T>
T FromBits(uint64_t bits) {
  T x;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&x, &bits, 8);
  } else {
    const uint32_t b = static_cast<uint32_t>(bits);
    std::memcpy(&x, &b, 4);
  }
  return x;
}

// Floats: the special values, values that cancel, neighbours a few units in
// the last place apart, and pairs whose exact sum or difference lies halfway
// between two neighbours.
template <class T>
T SpecialFloat(Input& in) {
  using L = std::numeric_limits<T>;
  constexpr int kMant = L::digits - 1;
  const uint64_t sign = uint64_t{1} << (sizeof(T) * 8 - 1);
  const uint64_t expAll = (sign - 1) & ~((uint64_t{1} << kMant) - 1);
  const T values[] = {
      T(0),
      -T(0),
      L::denorm_min(),
      -L::denorm_min(),
      2 * L::denorm_min(),
      3 * L::denorm_min(),
      L::min() - L::denorm_min(),  // largest subnormal
      -(L::min() - L::denorm_min()),
      L::min(),
      -L::min(),
      L::max(),
      -L::max(),
      L::infinity(),
      -L::infinity(),
      L::quiet_NaN(),
      -L::quiet_NaN(),
      L::signaling_NaN(),
      FromBits<T>(expAll | 1),  // NaN with a small payload
      FromBits<T>(sign | expAll | (uint64_t{1} << (kMant - 1)) | 5),
      T(1),
      T(-1),
      T(0.5),
      T(2),
      T(3),
      T(-3),
      L::epsilon(),
      L::epsilon() / 2,  // 1 + this is a tie
      T(1) + L::epsilon(),
      std::ldexp(T(1), L::digits),  // 2^24, 2^53: spacing 2 from here
      std::ldexp(T(1), L::digits) + 2,
      T(0.1),
      T(0.3),
      L::max() / 2,
  };
  return Pick(in, values);
}

template <class T>
T RandomFloat(Input& in) {
  const uint64_t bits = in.Get<uint64_t>();
  if ((bits & 3) != 0) return FromBits<T>(bits >> 2);
  // Exponents near 0, so that sums and differences keep digits of both.
  using L = std::numeric_limits<T>;
  const T m = std::ldexp(T((bits >> 8) & 0xFFFFFF) + 1, -24);
  return ((bits >> 2) & 1 ? -m : m) * std::ldexp(T(1), static_cast<int>((bits >> 3) % 9) - 4) +
         (((bits >> 40) & 7) == 0 ? L::denorm_min() : T(0));
}

template <class T>
T AnyFloat(Input& in) {
  return in.Byte() % 3 == 0 ? SpecialFloat<T>(in) : RandomFloat<T>(in);
}

template <class T>
void FloatPair(Input& in, T& a, T& b) {
  using L = std::numeric_limits<T>;
  const uint8_t mode = in.Byte() % 8;
  a = AnyFloat<T>(in);
  switch (mode) {
    case 0:
    case 1: b = SpecialFloat<T>(in); break;
    case 2: b = RandomFloat<T>(in); break;
    case 3:  // exact cancellation in one operation or the other
      b = in.Byte() & 1 ? a : -a;
      break;
    case 4: {  // a few units in the last place apart, either sign
      using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
      U bits;
      std::memcpy(&bits, &a, sizeof a);
      bits += static_cast<U>(static_cast<int>(in.Byte() % 7) - 3);
      std::memcpy(&b, &bits, sizeof b);
      if (in.Byte() & 1) b = -b;
      break;
    }
    case 5:
    case 6: {  // an odd multiple of half a unit in the last place of a: a tie, or
               // beside one by a little, which a double rounding gets wrong
      if (!std::isfinite(a) || a == 0) a = RandomFloat<T>(in);
      if (!std::isfinite(a) || a == 0) a = T(1);
      const int exp = std::ilogb(a) - L::digits;  // half of a's unit in the last place
      const T odd = T(2 * static_cast<int>(in.Byte() % 4) + 1);
      b = std::ldexp(in.Byte() & 1 ? -odd : odd, exp);
      const uint8_t near = in.Byte();
      if (near & 1) {  // exact: b keeps L::digits - 3 bits below its leading one
        const int below = 4 + static_cast<int>((near >> 2) % (L::digits - 6));
        b += std::ldexp(near & 2 ? T(-1) : T(1), exp - below);
      }
      break;
    }
    default: b = AnyFloat<T>(in); break;
  }
  if (in.Byte() & 1) std::swap(a, b);
}

// Integers: the limits, 0 and powers of two with their neighbours, uniform
// values, and pairs whose exact value X sits on a rounding tie or a
// saturation threshold of the scale factor in use.
template <class T>
T SpecialInt(Input& in) {
  using L = std::numeric_limits<T>;
  const int64_t base[] = {L::min(), 0, L::max(), L::min() / 2, L::max() / 2 + 1};
  int64_t v = Pick(in, base);
  const uint8_t r = in.Byte();
  if (r & 0x80) v = (r & 1 ? -1 : 1) * (int64_t{1} << ((r >> 1) % (sizeof(T) * 8 - 1)));
  v += static_cast<int64_t>(in.Byte() % 7) - 3;
  if (v < L::min()) v = L::min();
  if (v > L::max()) v = L::max();
  return static_cast<T>(v);
}

template <class T>
T RandomInt(Input& in) {
  return static_cast<T>(in.Get<uint32_t>());
}

// A value of X that matters for scale factor s. |X| stays below 2^35: the
// widest X reaches 2^32, and from scale factor 34 on every result is 0.
int64_t InterestingX(Input& in, int32_t s, int64_t lo, int64_t hi) {
  const int64_t d = static_cast<int64_t>(in.Byte() % 3) - 1;
  if (s > 0) {
    const int k = s > 34 ? 34 : s;
    // Small and large quotients, |q| < 2^(34 - k).
    const int64_t q =
        (static_cast<int64_t>(static_cast<int32_t>(in.Get<uint32_t>())) >> (in.Byte() % 32)) %
        (int64_t{1} << (34 - k));
    if (in.Byte() & 1) return q * (int64_t{1} << k) + d;                     // exact, or beside
    return (2 * q + 1) * (int64_t{1} << (k - 1)) + (in.Byte() & 1 ? d : 0);  // the tie, or beside
  }
  if (s < 0) {
    const int k = s < -40 ? 40 : -s;
    switch (in.Byte() % 3) {
      case 0: return (hi >> k) + d;      // around the upper saturation threshold
      case 1: return -((-lo) >> k) + d;  // around the lower one
      default: return d;                 // 0 and its neighbours saturate by their sign
    }
  }
  return (in.Byte() & 1 ? hi : lo) + d;
}

// src1 and src2 with Exact(op, src1, src2) = x, x first clamped to the values
// the operation reaches.
template <class T>
void SolveFor(Input& in, vecref::Op op, int64_t x, T& a, T& b) {
  using L = std::numeric_limits<T>;
  const int64_t lo = L::min();
  const int64_t hi = L::max();
  const bool add = op == vecref::Op::kAdd;
  const int64_t xLo = add ? 2 * lo : lo - hi;
  const int64_t xHi = add ? 2 * hi : hi - lo;
  if (x < xLo) x = xLo;
  if (x > xHi) x = xHi;
  // Add: b = x - a, so a in [x - hi, x - lo]. Sub: b = x + a, so a in [lo - x, hi - x].
  int64_t aLo = add ? x - hi : lo - x;
  int64_t aHi = add ? x - lo : hi - x;
  if (aLo < lo) aLo = lo;
  if (aHi > hi) aHi = hi;
  int64_t av;
  switch (in.Byte() % 3) {
    case 0: av = aLo; break;
    case 1: av = aHi; break;
    default:
      av = aLo + static_cast<int64_t>(in.Get<uint64_t>() % static_cast<uint64_t>(aHi - aLo + 1));
      break;
  }
  a = static_cast<T>(av);
  b = static_cast<T>(add ? x - av : x + av);
}

template <class T>
void IntPair(Input& in, vecref::Op op, int32_t s, T& a, T& b) {
  using L = std::numeric_limits<T>;
  switch (in.Byte() % 8) {
    case 0:
    case 1:
      a = SpecialInt<T>(in);
      b = SpecialInt<T>(in);
      break;
    case 2:
      a = RandomInt<T>(in);
      b = RandomInt<T>(in);
      break;
    case 3:
      a = SpecialInt<T>(in);
      b = RandomInt<T>(in);
      if (in.Byte() & 1) std::swap(a, b);
      break;
    case 4:
    case 5:
    case 6: SolveFor(in, op, InterestingX(in, s, L::min(), L::max()), a, b); break;
    default:  // equal, or one apart
      a = RandomInt<T>(in);
      b = static_cast<T>(static_cast<int64_t>(a) + in.Byte() % 3 - 1);
      break;
  }
}

// ---------------------------------------------------------------------------
// Primitives

// The descriptors of the primitives' tests: the public function or a table
// entry, and the reference result.
using vecref::Op;
using vectest::AddF32;
using vectest::AddF64;
using vectest::AddS16;
using vectest::AddS32;
using vectest::AddU8;
using vectest::SubF32;
using vectest::SubF64;
using vectest::SubS16;
using vectest::SubS32;
using vectest::SubU8;

const char* const kNames[] = {"VecSub_f64",       "VecAdd_f64",       "VecSub_f32",
                              "VecAdd_f32",       "VecSubScaled_s32", "VecAddScaled_s32",
                              "VecSubScaled_s16", "VecAddScaled_s16", "VecSubScaled_u8",
                              "VecAddScaled_u8",  "VecZero_s32",      "VecZero_s16",
                              "VecZero_u8",       "ZeroBytes"};
constexpr int kKinds = sizeof(kNames) / sizeof(kNames[0]);

// The public function (vectest::kApi) and every entry this processor runs.
const std::vector<int>& Callers() {
  static const std::vector<int> callers = vectest::Callers();
  return callers;
}

// ---------------------------------------------------------------------------
// The arena

uint8_t* Arena() {
  static uint8_t* const arena = [] {
    void* p = std::aligned_alloc(64, kArenaBytes);
    if (p == nullptr) Fail("no memory for the arena");
    return static_cast<uint8_t*>(p);
  }();
  return arena;
}

template <class T>
T Load(const uint8_t* base, size_t offset) {
  T x;
  std::memcpy(&x, base + offset, sizeof x);
  return x;
}
template <class T>
void Store(uint8_t* base, size_t offset, T x) {
  std::memcpy(base + offset, &x, sizeof x);
}

// Where the arrays lie, in bytes from the arena's start; kNull marks a null
// pointer.
constexpr size_t kNull = ~size_t{0};
struct Layout {
  size_t src1 = kNull, src2 = kNull, dst = kNull;
  size_t used = 0;  // bytes of the arena in play: filled, modelled and compared
};

const char* const kRelations[] = {"disjoint", "equal to dst", "over dst", "equal to src1",
                                  "over src1"};

// Slots of slotBytes each: dst in slot 2 and sources over it within slots 1
// to 3, a disjoint src1 in slot 5 and sources over it within 4 to 6, a
// disjoint src2 in slot 8. Each array starts at an element-aligned offset
// below 64 bytes into its slot.
Layout Place(Input& in, int32_t len, size_t elemBytes, int& rel1, int& rel2) {
  const size_t slot = static_cast<size_t>(len) * elemBytes + 2 * kPad;
  auto offset = [&](size_t s) {
    return s * slot + kPad + (in.Byte() % 64) / elemBytes * elemBytes;
  };
  // A distance in elements, never 0: a few, about a vector, about len.
  auto distance = [&]() -> long {
    const long n = len;
    const long v = static_cast<long>(16 / elemBytes);  // elements of a 16-byte vector
    const long any = 1 + static_cast<long>(in.Below(len + 1));
    const long options[] = {1,     2,         3,     v - 1, v,     v + 1, 2 * v - 1,
                            2 * v, 2 * v + 1, n - 1, n,     n + 1, any};
    long d = Pick(in, options);
    if (d < 1) d = 1;
    if (d > n + 1) d = n + 1;
    return in.Byte() & 1 ? -d : d;
  };
  Layout l;
  l.dst = offset(2);
  l.used = kSlots * slot;
  const uint8_t r = in.Byte();
  rel1 = r % 3;  // disjoint, equal to dst, over dst
  rel2 = (r / 3) % 5;
  switch (rel1) {
    case 0: l.src1 = offset(5); break;
    case 1: l.src1 = l.dst; break;
    default: l.src1 = l.dst + distance() * static_cast<long>(elemBytes); break;
  }
  switch (rel2) {
    case 0: l.src2 = offset(8); break;
    case 1: l.src2 = l.dst; break;
    case 2: l.src2 = l.dst + distance() * static_cast<long>(elemBytes); break;
    case 3: l.src2 = l.src1; break;
    default: l.src2 = l.src1 + distance() * static_cast<long>(elemBytes); break;
  }
  return l;
}

int32_t PickScale(Input& in, int32_t maxRight, int32_t maxLeft) {
  switch (in.Byte() % 8) {
    case 0: return static_cast<int32_t>(in.Get<uint32_t>());
    case 1: return static_cast<int32_t>(in.Below(161)) - 80;
    case 2:
    case 3: {  // the bounds of this primitive's loops
      const int32_t options[] = {
          -maxLeft - 2, -maxLeft - 1, -maxLeft,     -maxLeft + 1, -1, 0, 1, 2,
          maxRight - 1, maxRight,     maxRight + 1, maxRight + 2};
      return Pick(in, options);
    }
    case 4: {  // extremes and the bounds of the other types
      // clang-format off
      const int32_t options[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1,
                                 -65, -64, -63, -41, -40, -33, -32, -31, -30, -17, -16, -15,
                                 -9, -8, -7, 7, 8, 9, 10, 15, 16, 17, 31, 32, 33, 34, 39, 40, 41,
                                 63, 64, 65};
      // clang-format on
      return Pick(in, options);
    }
    default: return 0;  // the only scale factor block processing uses; the vector loops
  }
}

int32_t PickLength(Input& in) {
  switch (in.Byte() % 8) {
    case 0:
    case 1: return 1 + static_cast<int32_t>(in.Below(8));
    case 2:
    case 3: {  // around multiples of a vector's elements
      const int32_t unit[] = {2, 4, 8, 16, 32, 64, 128};
      const int32_t n = Pick(in, unit) * (1 + static_cast<int32_t>(in.Below(4))) +
                        static_cast<int32_t>(in.Below(3)) - 1;
      return n < 1 ? 1 : (n > kMaxLen ? kMaxLen : n);
    }
    case 4: return 1 + static_cast<int32_t>(in.Below(kMaxLen));
    default: return 1 + static_cast<int32_t>(in.Below(80));
  }
}

int32_t PickBadLength(Input& in) {
  const int32_t options[] = {
      0, -1, -2, INT32_MIN, INT32_MIN + 1, -static_cast<int32_t>(in.Get<uint32_t>() & 0x7FFFFFFF)};
  return Pick(in, options);
}

// Any length: for calls that must fail on a null pointer before they look at
// it.
int32_t PickAnyLength(Input& in) {
  switch (in.Byte() % 4) {
    case 0: return PickBadLength(in);
    case 1: return static_cast<int32_t>(in.Get<uint32_t>());
    case 2: return INT32_MAX;
    default: return PickLength(in);
  }
}

// ---------------------------------------------------------------------------
// One call

struct Run {
  int kind = 0;
  int caller = -1;
  int32_t len = 0;
  int32_t scale = 0;
  Layout layout;
  int rel1 = 0, rel2 = 0;
  size_t elemBytes = 1;
  uint8_t* before = nullptr;  // the arena before the call
  uint8_t* model = nullptr;   // and as the model leaves it
};

long Rel(const Layout& l, size_t p) {
  return p == kNull ? 0 : static_cast<long>(p) - static_cast<long>(l.dst);
}

void Describe(const Run& r) {
  auto addr = [](size_t p) -> std::string {
    if (p == kNull) return "null";
    return "arena+" + std::to_string(p) + " (" + std::to_string(p % 32) + " mod 32)";
  };
  if (r.kind < 10) {
    std::fprintf(stderr, "  %s via %s, len %d, scale factor %d\n", kNames[r.kind],
                 vectest::CallerName(r.caller).c_str(), r.len, r.scale);
    std::fprintf(stderr, "  src1 %s, %s, %ld bytes from dst\n", addr(r.layout.src1).c_str(),
                 kRelations[r.rel1], Rel(r.layout, r.layout.src1));
    std::fprintf(stderr, "  src2 %s, %s, %ld bytes from dst\n", addr(r.layout.src2).c_str(),
                 kRelations[r.rel2], Rel(r.layout, r.layout.src2));
  } else {
    std::fprintf(stderr, "  %s, %s %d\n", kNames[r.kind], r.kind == 13 ? "nbytes" : "len", r.len);
  }
  std::fprintf(stderr, "  dst  %s\n", addr(r.layout.dst).c_str());
}

template <class T>
std::string Show(T x) {
  char text[64];
  if constexpr (std::is_floating_point<T>::value) {
    std::snprintf(text, sizeof text, "%a", static_cast<double>(x));
  } else {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(x));
  }
  return text;
}

// Poisons the arena but for the arrays the call may touch.
void Poison(const size_t* ranges, size_t count, const size_t* bytes) {
  ASAN_POISON_MEMORY_REGION(Arena(), kArenaBytes);
  for (size_t i = 0; i < count; ++i) {
    if (ranges[i] != kNull && bytes[i] > 0)
      ASAN_UNPOISON_MEMORY_REGION(Arena() + ranges[i], bytes[i]);
  }
}

[[noreturn]] void ByteChanged(const Run& r, size_t i, size_t dstBytes) {
  const long from =
      static_cast<long>(i) - static_cast<long>(r.layout.dst == kNull ? 0 : r.layout.dst);
  std::fprintf(stderr,
               "vec_fuzzer: byte %+ld from dst changed from 0x%02x to 0x%02x, outside the %zu "
               "bytes the call may write\n",
               from, r.before[i], Arena()[i], dstBytes);
  Describe(r);
  std::abort();
}

// The harness's own loops carry no coverage instrumentation: their branches
// say nothing about the code under test, and instrumented they took most of
// the time of a run.
#define HARNESS_LOOP __attribute__((no_sanitize("coverage")))

// Status, the dst elements (Same) and every other byte of the arena.
template <class T>
HARNESS_LOOP void Compare(const Run& r, VecStatus want, VecStatus got, size_t dstElems) {
  const uint8_t* arena = Arena();
  if (got != want) {
    std::fprintf(stderr, "vec_fuzzer: status %d, want %d\n", got, want);
    Describe(r);
    std::abort();
  }
  const size_t used = r.layout.used;
  const size_t d0 = r.layout.dst == kNull ? 0 : r.layout.dst;
  const size_t d1 = d0 + dstElems * sizeof(T);
  for (size_t e = 0; e < dstElems; ++e) {
    const size_t at = d0 + e * sizeof(T);
    const T g = Load<T>(arena, at);
    const T w = Load<T>(r.model, at);
    if (vecref::Same(g, w)) continue;
    std::fprintf(stderr, "vec_fuzzer: dst element %zu of %zu is %s, want %s\n", e, dstElems,
                 Show(g).c_str(), Show(w).c_str());
    if (r.kind < 10) {
      // What the sources held before the call (the strict element order may
      // have read other values where they overlap dst).
      std::fprintf(stderr, "  src1[%zu] was %s, src2[%zu] was %s\n", e,
                   Show(Load<T>(r.before, r.layout.src1 + e * sizeof(T))).c_str(), e,
                   Show(Load<T>(r.before, r.layout.src2 + e * sizeof(T))).c_str());
    }
    Describe(r);
    std::abort();
  }
  if (std::memcmp(arena, r.model, d0) != 0 ||
      std::memcmp(arena + d1, r.model + d1, used - d1) != 0) {
    for (size_t i = 0; i < used; ++i) {
      if ((i < d0 || i >= d1) && arena[i] != r.model[i]) ByteChanged(r, i, d1 - d0);
    }
  }
}

HARNESS_LOOP void Fill(Input& in, uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = in.Next();
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<uint8_t>(in.Next() >> 56);
}

// Calls the primitive with the arena poisoned as it must be, and checks that
// the floating-point control state and the variant index stay as they were.
template <class F>
VecStatus Call(const Run& r, const size_t* ranges, size_t count, const size_t* bytes, F call) {
  Poison(ranges, count, bytes);
  const uint32_t mxcsr = _mm_getcsr();
  const VecStatus status = call();
  const uint32_t after = _mm_getcsr();
  ASAN_UNPOISON_MEMORY_REGION(Arena(), kArenaBytes);
  if ((after & kMxcsrControl) != (mxcsr & kMxcsrControl)) {
    std::fprintf(stderr, "vec_fuzzer: MXCSR control bits changed from 0x%04x to 0x%04x\n",
                 mxcsr & kMxcsrControl, after & kMxcsrControl);
    Describe(r);
    std::abort();
  }
  if (vecVariantIndex != 0) Fail("vecVariantIndex changed to %d", vecVariantIndex);
  return status;
}

// Copies the arena's bytes in play to the before and model buffers.
void Snapshot(Run& r) {
  static uint8_t* const buffers = static_cast<uint8_t*>(std::malloc(2 * kArenaBytes));
  if (buffers == nullptr) Fail("no memory for the model");
  r.before = buffers;
  r.model = buffers + kArenaBytes;
  std::memcpy(r.before, Arena(), r.layout.used);
  std::memcpy(r.model, Arena(), r.layout.used);
}

uint8_t* Ptr(size_t offset) { return offset == kNull ? nullptr : Arena() + offset; }

template <class P>
void RunBinary(Input& in, Run& r) {
  using T = typename P::T;
  r.elemBytes = sizeof(T);
  r.caller = Callers()[in.Below(static_cast<uint32_t>(Callers().size()))];
  const uint8_t nulls = in.Byte();
  // One input in four has null pointers, in any combination of the three.
  const unsigned nullMask = (nulls >> 3) % 4 == 0 ? 1 + nulls % 7 : 0;
  if (nullMask != 0) {
    r.len = PickAnyLength(in);
  } else {
    r.len = in.Byte() % 8 == 0 ? PickBadLength(in) : PickLength(in);
  }
  if constexpr (P::kScaled) r.scale = PickScale(in, P::kMaxRight, P::kMaxLeft);
  const int32_t placed = r.len >= 1 && r.len <= kMaxLen ? r.len : 1;
  r.layout = Place(in, placed, sizeof(T), r.rel1, r.rel2);
  Layout& l = r.layout;

  uint8_t* arena = Arena();
  Fill(in, arena, l.used);
  for (int32_t i = 0; i < placed; ++i) {
    T a, b;
    if constexpr (P::kScaled) {
      IntPair(in, P::kOp, r.scale, a, b);
    } else {
      FloatPair(in, a, b);
    }
    Store(arena, l.src1 + i * sizeof(T), a);
    Store(arena, l.src2 + i * sizeof(T), b);
  }
  if (nullMask & 1) l.src1 = kNull;
  if (nullMask & 2) l.src2 = kNull;
  if (nullMask & 4) l.dst = kNull;

  Snapshot(r);
  VecStatus want = kVecOk;
  if (nullMask != 0) {
    want = kVecNullPointer;
  } else if (r.len <= 0) {
    want = kVecBadLength;
  }
  size_t ranges[3] = {kNull, kNull, kNull};
  size_t bytes[3] = {0, 0, 0};
  if (want == kVecOk) {
    const size_t n = static_cast<size_t>(r.len) * sizeof(T);
    for (int32_t i = 0; i < r.len; ++i) {
      const T a = Load<T>(r.model, l.src1 + i * sizeof(T));
      const T b = Load<T>(r.model, l.src2 + i * sizeof(T));
      Store(r.model, l.dst + i * sizeof(T), P::Ref(a, b, r.scale));
    }
    ranges[0] = l.dst;
    bytes[0] = n;
    // Above the bound the result is 0 whatever the sources: they are not read.
    bool sourcesRead = true;
    if constexpr (P::kScaled) sourcesRead = r.scale <= P::kMaxRight;
    if (sourcesRead) {
      ranges[1] = l.src1;
      ranges[2] = l.src2;
      bytes[1] = bytes[2] = n;
    }
  }
  const VecStatus got = Call(r, ranges, 3, bytes, [&] {
    return P::Call(r.caller, reinterpret_cast<const T*>(Ptr(l.src1)),
                   reinterpret_cast<const T*>(Ptr(l.src2)), reinterpret_cast<T*>(Ptr(l.dst)), r.len,
                   r.scale);
  });
  Compare<T>(r, want, got, want == kVecOk ? static_cast<size_t>(r.len) : 0);
}

// VecZero_* (elemBytes 4, 2, 1) and ZeroBytes (elemBytes 0: a byte count).
void RunZero(Input& in, Run& r, size_t elemBytes) {
  const bool bytesFn = elemBytes == 0;
  const size_t es = bytesFn ? 1 : elemBytes;
  r.elemBytes = es;
  r.caller = vectest::kApi;
  const bool null = in.Byte() % 4 == 0;
  if (bytesFn) {
    r.len = in.Byte() % 6 == 0 ? PickBadLength(in) : PickLength(in) * (1 + in.Byte() % 8);
    if (r.len > kMaxLen * 8) r.len = kMaxLen * 8;
  } else if (null) {
    r.len = PickAnyLength(in);
  } else {
    r.len = in.Byte() % 6 == 0 ? PickBadLength(in) : PickLength(in);
  }
  // ZeroBytes takes no null pointer with bytes to write.
  const bool isNull = null && (!bytesFn || r.len <= 0);
  // Only a call that writes needs room; len is at most kMaxLen * 8 bytes then.
  const int32_t placed = !isNull && r.len >= 1 ? r.len : 1;
  const size_t slotBytes = static_cast<size_t>(placed) * es + 2 * kPad;
  Layout& l = r.layout;
  l.used = 3 * slotBytes;
  l.dst = slotBytes + kPad + (in.Byte() % 64) / es * es;
  uint8_t* arena = Arena();
  Fill(in, arena, l.used);
  if (isNull) l.dst = kNull;
  Snapshot(r);

  VecStatus want = kVecOk;
  if (isNull && !bytesFn) {
    want = kVecNullPointer;
  } else if (r.len <= 0) {
    want = bytesFn ? kVecOk : kVecBadLength;  // ZeroBytes reports nothing
  }
  const bool writes = want == kVecOk && r.len > 0;
  const size_t n = writes ? static_cast<size_t>(r.len) * es : 0;
  if (writes) std::memset(r.model + l.dst, 0, n);
  const size_t ranges[1] = {writes ? l.dst : kNull};
  const size_t bytes[1] = {n};
  uint8_t* dst = Ptr(l.dst);
  const VecStatus got = Call(r, ranges, 1, bytes, [&]() -> VecStatus {
    switch (elemBytes) {
      case 4: return VecZero_s32(reinterpret_cast<int32_t*>(dst), r.len);
      case 2: return VecZero_s16(reinterpret_cast<int16_t*>(dst), r.len);
      case 1: return VecZero_u8(dst, r.len);
      default: ZeroBytes(dst, r.len); return kVecOk;
    }
  });
  // Zeros are zeros in any type: compared as len * es bytes.
  Compare<uint8_t>(r, want, got, writes ? n : 0);
}

void CheckEntrySupported(int32_t entry) {
  static const int avx2 = VecEntrySupported(4);
  const int got = VecEntrySupported(entry);
  const int want = entry < 0 || entry >= VEC_ENTRY_COUNT ? 0 : (entry < 4 ? 1 : avx2);
  if (got != want) Fail("VecEntrySupported(%d) is %d, want %d", entry, got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Run r;
  r.kind = static_cast<int>(in.Byte() % kKinds);
  switch (r.kind) {
    case 0: RunBinary<SubF64>(in, r); break;
    case 1: RunBinary<AddF64>(in, r); break;
    case 2: RunBinary<SubF32>(in, r); break;
    case 3: RunBinary<AddF32>(in, r); break;
    case 4: RunBinary<SubS32>(in, r); break;
    case 5: RunBinary<AddS32>(in, r); break;
    case 6: RunBinary<SubS16>(in, r); break;
    case 7: RunBinary<AddS16>(in, r); break;
    case 8: RunBinary<SubU8>(in, r); break;
    case 9: RunBinary<AddU8>(in, r); break;
    case 10: RunZero(in, r, 4); break;
    case 11: RunZero(in, r, 2); break;
    case 12: RunZero(in, r, 1); break;
    default: RunZero(in, r, 0); break;
  }
  CheckEntrySupported(static_cast<int32_t>(in.Get<uint32_t>()) >> (in.Byte() % 32));
  return 0;
}
