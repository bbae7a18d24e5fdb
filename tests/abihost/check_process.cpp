// Block processing (slot 3) in all five sample types, in difference and sum
// mode, with guard bytes around every buffer.
#include "checks.h"
#include "harness.h"

namespace {

// Runs the process operation over tables of edge cases and checks every byte of its five buffers.
// BuildTypes turns the tables into raw element arrays in g_types, which must happen before
// CheckProcess loops over them. For each block, Run fills g_arena, copies it to g_expected, edits
// that copy into the predicted outcome, makes the call and compares the two. One instance serves
// all the blocks, and Run sets its mode anew each time, so no block depends on the one before.
constexpr double kInf = __builtin_inf();
constexpr double kNaN = __builtin_nan("");
constexpr float kInfF = __builtin_inff();
constexpr float kNaNF = __builtin_nanf("");
// The largest finite double. Added to itself it overflows to infinity; subtracted from itself it
// gives exactly 0.
constexpr double kMaxF64 = 0x1.fffffffffffffp+1023;
constexpr float kMaxF32 = 0x1.fffffep+127f;

// a is input 0, b input 1; output 2 is a - b, or a + b in sum mode. NaN
// expectations accept any NaN.
struct F64Case {
  // Expected results are written out instead of computed here, so the test does not depend on how
  // its own compiler rounds.
  double a, b, diff, sum;
};
// The row with b = 0x1.0000000000001p-53 exposes double rounding. The exact sum is 1 + 2^-53 +
// 2^-105. Rounded first to the x87 64-bit significand it becomes 1 + 2^-53, a tie that then goes
// to 1.0; rounded once it gives 1 + 2^-52, the value listed.
constexpr F64Case kF64[] = {
    {1.5, 0.5, 1.0, 2.0},
    {-2.0, 3.0, -5.0, 1.0},
    {0.3, 0.1, 0x1.9999999999999p-3, 0x1.999999999999ap-2},
    // Correct rounding: one rounding of the exact result, never two.
    {1.0, 0x1p-53, 0x1.fffffffffffffp-1, 1.0},  // sum: a tie, to even
    {1.0, 0x1.0000000000001p-53, 0x1.fffffffffffffp-1, 0x1.0000000000001p+0},
    {1.0, -0x1.0000000000001p-53, 0x1.0000000000001p+0, 0x1.fffffffffffffp-1},
    {kMaxF64, kMaxF64, 0.0, kInf},
    {-kMaxF64, kMaxF64, -kInf, 0.0},
    // Subnormals are neither flushed nor treated as zero.
    {0x1p-1073, 0x1p-1074, 0x1p-1074, 0x1.8p-1073},
    {0x1p-1022, 0x1p-1074, 0x0.fffffffffffffp-1022, 0x1.0000000000001p-1022},
    // Signed zeros.
    {-0.0, 0.0, -0.0, 0.0},
    {0.0, 0.0, 0.0, 0.0},
    {-0.0, -0.0, 0.0, -0.0},
    {0.0, -0.0, 0.0, 0.0},
    {kInf, kInf, kNaN, kInf},
    {kInf, -kInf, kInf, kNaN},
    {kNaN, 1.0, kNaN, kNaN},
};

struct F32Case {
  float a, b, diff, sum;
};
// From 2^24 upwards floats lie 2 apart, so 2^24 + 3 falls midway between 2^24 + 2 and 2^24 + 4.
// The even significand belongs to 2^24 + 4, which is 0x1.000004p24.
constexpr F32Case kF32[] = {
    {1.5f, 0.5f, 1.0f, 2.0f},
    {0.3f, 0.1f, 0x1.99999cp-3f, 0x1.99999ap-2f},
    // 2^24 + 1 and 2^24 + 3 are ties: to the even neighbour.
    {0x1p24f, -1.0f, 0x1p24f, 0x1.fffffep23f},
    {0x1p24f, -3.0f, 0x1.000004p24f, 0x1.fffffap23f},
    {0x1p24f, 1.0f, 0x1.fffffep23f, 0x1p24f},
    {0x1p24f, 3.0f, 0x1.fffffap23f, 0x1.000004p24f},
    {1.0f, 0x1.000002p-24f, 0x1.fffffep-1f, 0x1.000002p0f},
    {kMaxF32, kMaxF32, 0.0f, kInfF},
    {-kMaxF32, kMaxF32, -kInfF, 0.0f},
    {0x1p-148f, 0x1p-149f, 0x1p-149f, 0x1.8p-148f},
    {0x1p-126f, 0x1p-149f, 0x1.fffffcp-127f, 0x1.000002p-126f},
    {-0.0f, 0.0f, -0.0f, 0.0f},
    {-0.0f, -0.0f, 0.0f, -0.0f},
    {0.0f, -0.0f, 0.0f, 0.0f},
    {kInfF, kInfF, kNaNF, kInfF},
    {kInfF, -kInfF, kInfF, kNaNF},
};

// Integer pairs (a, b); the saturated results are computed below.
constexpr int32_t kIntMin = -2147483647 - 1;
constexpr int32_t kIntMax = 2147483647;
// The pairs push both operations past both ends: kIntMax - (-1) is 2^31 and clamps to kIntMax, and
// kIntMin - 1 clamps to kIntMin. {kIntMax, kIntMin} overflows in the difference but sums to -1.
constexpr int32_t kS32[][2] = {
    {kIntMax, -1},
    {kIntMin, 1},
    {kIntMax, 1},
    {kIntMin, -1},
    {kIntMax, kIntMin},
    {kIntMin, kIntMax},
    {0x40000000, 0x40000000},
    {kIntMin, kIntMin},
    {-1, kIntMax},
    {0, 0},
    {100, 250},
    {-7, -7},
};
constexpr int16_t kS16[][2] = {
    {30000, -30000},  {-30000, 30000}, {32767, -1}, {-32768, -32768}, {20000, 20000},
    {-20000, -20000}, {-1, 32767},     {100, -50},  {0, 0},           {-32768, 32767},
};
// Subtraction must stop at 0, as 10 - 20 does, and addition at 255, as 200 + 100 does. The pair
// 128 + 127 reaches 255 exactly, without clamping.
constexpr uint8_t kU8[][2] = {
    {10, 20}, {200, 100}, {255, 255}, {0, 255}, {255, 0}, {128, 127}, {1, 1}, {100, 101},
};

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One sample type's cases as arrays of elements.
struct TypeCases {
  const char* name;
  uint32_t flags[3];  // flag words used by the layouts in turn
  // Bytes per element; FromFloatCases and FromIntCases set it together with n and isFloat.
  uint32_t size;
  int n;
  // Chooses the NaN-tolerant comparison, and marks the types that CheckProcess skips when rounding
  // is not the default.
  bool isFloat;
  // Each array takes 20 elements of up to 8 bytes. The longest table, kF64, has 17 rows; one with
  // more than 20 doubles needs larger arrays.
  uint8_t a[8 * 20], b[8 * 20], diff[8 * 20], sum[8 * 20];
};

TypeCases g_types[5];

// Moves the values as raw bytes, so NaN, signed zeros and subnormals arrive bit for bit and the
// byte arrays need no particular alignment.
template <class T, class C>
void FromFloatCases(TypeCases& t, const C* cases, int n) {
  t.n = n;
  t.size = sizeof(T);
  t.isFloat = true;
  for (int i = 0; i < n; ++i) {
    memcpy(t.a + i * sizeof(T), &cases[i].a, sizeof(T));
    memcpy(t.b + i * sizeof(T), &cases[i].b, sizeof(T));
    memcpy(t.diff + i * sizeof(T), &cases[i].diff, sizeof(T));
    memcpy(t.sum + i * sizeof(T), &cases[i].sum, sizeof(T));
  }
}

template <class T>
void FromIntCases(TypeCases& t, const T (*pairs)[2], int n, int64_t lo, int64_t hi) {
  t.n = n;
  t.size = sizeof(T);
  t.isFloat = false;
  for (int i = 0; i < n; ++i) {
    const T a = pairs[i][0], b = pairs[i][1];
    // Computed in 64 bits, where no pair of 32-bit values can overflow, then clamped. For int16_t,
    // 30000 - (-30000) is 60000 and becomes 32767.
    const T d = static_cast<T>(Clamp(static_cast<int64_t>(a) - b, lo, hi));
    const T s = static_cast<T>(Clamp(static_cast<int64_t>(a) + b, lo, hi));
    memcpy(t.a + i * sizeof(T), &a, sizeof(T));
    memcpy(t.b + i * sizeof(T), &b, sizeof(T));
    memcpy(t.diff + i * sizeof(T), &d, sizeof(T));
    memcpy(t.sum + i * sizeof(T), &s, sizeof(T));
  }
}

template <class T, int N>
constexpr int Count(const T (&)[N]) {
  return N;
}

void BuildTypes() {
  // The assignment resets the whole entry, leaving size, n and isFloat as placeholders, so it has
  // to come before the call that fills them. Doubles are run with either flag bit and with both
  // together, which must give the same results.
  g_types[0] =
      TypeCases{"f64", {kFlagF64a, kFlagF64b, kFlagF64a | kFlagF64b}, 0, 0, false, {}, {}, {}, {}};
  FromFloatCases<double>(g_types[0], kF64, Count(kF64));
  g_types[1] = TypeCases{"f32", {kFlagF32, kFlagF32, kFlagF32}, 0, 0, false, {}, {}, {}, {}};
  FromFloatCases<float>(g_types[1], kF32, Count(kF32));
  g_types[2] = TypeCases{"s32", {kFlagS32, kFlagS32, kFlagS32}, 0, 0, false, {}, {}, {}, {}};
  FromIntCases<int32_t>(g_types[2], kS32, Count(kS32), kIntMin, kIntMax);
  g_types[3] = TypeCases{"s16", {kFlagS16, kFlagS16, kFlagS16}, 0, 0, false, {}, {}, {}, {}};
  FromIntCases<int16_t>(g_types[3], kS16, Count(kS16), -32768, 32767);
  g_types[4] = TypeCases{"u8", {kFlagU8, kFlagU8, kFlagU8}, 0, 0, false, {}, {}, {}, {}};
  FromIntCases<uint8_t>(g_types[4], kU8, Count(kU8), 0, 255);
}

// Looks at the bits without loading the value as a float. The size must be 4 or 8; any size but 8
// is read as a 32-bit float.
bool IsNaN(const uint8_t* e, uint32_t size) {
  if (size == 8) {
    uint64_t v;
    memcpy(&v, e, 8);
    // NaN has an exponent of all ones and a non-zero fraction. Infinity, 0x7FF0000000000000,
    // passes the first test and fails the second.
    return (v & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (v & 0x000FFFFFFFFFFFFFull);
  }
  uint32_t v;
  memcpy(&v, e, 4);
  return (v & 0x7F800000u) == 0x7F800000u && (v & 0x007FFFFFu);
}

// Comparing bytes tells -0.0 from 0.0, which the == operator would treat as equal. A NaN
// expectation is met by any NaN, whatever its sign or payload.
bool SameElement(const uint8_t* got, const uint8_t* expected, uint32_t size, bool isFloat) {
  if (isFloat && IsNaN(expected, size)) return IsNaN(got, size);
  return memcmp(got, expected, size) == 0;
}

// Reads the element as little-endian, so the second four bytes of a double are its high word. Run
// puts four of these results into one message, so Format must keep at least four strings alive at
// a time.
const char* Hex(const uint8_t* e, uint32_t size) {
  uint32_t lo = 0, hi = 0;
  memcpy(&lo, e, size < 4 ? size : 4);
  if (size == 8) memcpy(&hi, e + 4, 4);
  switch (size) {
    case 8: return Format("0x%08X%08X", hi, lo);
    case 4: return Format("0x%08X", lo);
    case 2: return Format("0x%04X", lo);
    default: return Format("0x%02X", lo);
  }
}

// ---------------------------------------------------------------------------
// Five guarded buffers: inputs 0 and 1, outputs 0, 1 and 2.

constexpr uint32_t kGuard = 32;
// The longest block is 71 doubles, 568 bytes, plus one element of offset, so it fits with room to
// spare.
constexpr uint32_t kCapacity = 1024;
constexpr uint32_t kArena = kGuard + kCapacity + kGuard;
// Different fills around inputs and outputs, so that a copy running past the
// end of an input shows in the guard of its output.
constexpr uint8_t kInputGuard = 0x5B;
constexpr uint8_t kOutputGuard = 0xA5;
// Marks the sample area of the outputs, so a sample that was not written can be told from damage
// to a guard.
constexpr uint8_t kUnwritten = 0xCC;

// kArena is 1088, a multiple of 64, so each row starts on a 64-byte boundary. Data at offset 0 is
// then 32-byte aligned, and an offset of one double moves it to byte 40, which is not even 16-byte
// aligned.
alignas(64) uint8_t g_arena[5][kArena];
uint8_t g_expected[5][kArena];
const char* const kArenaName[5] = {"input 0", "input 1", "output 0", "output 1", "output 2"};

enum class Layout {
  kSeparate,   // five distinct buffers
  kNullOut1,   // output 1 not to be written
  kCount0,     // input 0 holds no samples; input 1 does
  kOut0IsIn0,  // one buffer as input 0 and output 0
  kOut2IsIn0,  // output 2 written over input 0
  kOut2IsIn1,  // output 2 written over input 1
  kNoType,     // flags name no sample type
};
const char* LayoutName(Layout l) {
  switch (l) {
    case Layout::kSeparate: return "separate buffers";
    case Layout::kNullOut1: return "output 1 null";
    case Layout::kCount0: return "input 0 count 0";
    case Layout::kOut0IsIn0: return "output 0 is input 0";
    case Layout::kOut2IsIn0: return "output 2 is input 0";
    case Layout::kOut2IsIn1: return "output 2 is input 1";
    case Layout::kNoType: return "no sample type";
  }
  return "?";
}

// The first byte of a buffer that differs from its expectation.
const char* DescribeDifference(const uint8_t* got, const uint8_t* want, uint32_t start,
                               uint32_t bytes) {
  uint32_t at = 0;
  while (at < kArena && got[at] == want[at]) ++at;
  if (at == kArena) return "no difference";
  const bool inside = at >= start && at < start + bytes;
  // The position is signed: with start 40, a stray write to byte 39 is reported as byte -1, just
  // before the block.
  return Format("%s byte %d from the block's start is 0x%02X, expected 0x%02X",
                inside ? "sample" : "guard", static_cast<int32_t>(at - start), got[at], want[at]);
}

struct Block {
  const TypeCases* type;
  uint8_t mode;  // the "Add Output" byte
  int len;
  int first;   // case of sample 0; sample i is case (first + i) mod n
  int offset;  // elements between the guard and the data
  uint32_t flags;
  Layout layout;
};

// Performs one process call and judges it. The order is fixed: inputs and fill patterns first,
// then the snapshot, then the predicted changes to it, then the call.
void Run(void* object, const Block& blk) {
  const TypeCases& t = *blk.type;
  const uint32_t size = t.size;
  const uint32_t start = kGuard + blk.offset * size;
  const uint32_t bytes = blk.len * size;
  Scope("slot 3 Process %s, %s, %d samples from case %d at offset %d, flags 0x%X, %s", t.name,
        blk.mode ? "sum" : "difference", blk.len, blk.first, blk.offset, blk.flags,
        LayoutName(blk.layout));
  // Demands a full 32-byte guard after the data as well, before anything is written to the row.
  if (!Check(start + bytes + kGuard <= kArena, "block does not fit the buffers")) return;

  for (int k = 0; k < 5; ++k) memset(g_arena[k], k < 2 ? kInputGuard : kOutputGuard, kArena);
  for (int i = 0; i < blk.len; ++i) {
    // The cases repeat when the block is longer than the table: with n = 17 and first = 0, sample
    // 17 is case 0 again.
    const int c = (blk.first + i) % t.n;
    memcpy(g_arena[0] + start + i * size, t.a + c * size, size);
    memcpy(g_arena[1] + start + i * size, t.b + c * size, size);
  }
  for (int k = 2; k < 5; ++k) memset(g_arena[k] + start, kUnwritten, bytes);
  // By default nothing is expected to change. This copy must follow all the fills, and the code
  // below alters just the bytes the call should write.
  memcpy(g_expected, g_arena, sizeof g_arena);

  // What the block should leave behind.
  const uint8_t* result = blk.mode ? t.sum : t.diff;
  // Row 4 is output 2. The value -1 means that no result is expected in any row.
  int resultArena = 4;
  switch (blk.layout) {
    case Layout::kSeparate:
    case Layout::kNullOut1:
    case Layout::kOut0IsIn0: break;
    case Layout::kCount0: resultArena = -1; break;
    case Layout::kOut2IsIn0: resultArena = 0; break;
    case Layout::kOut2IsIn1: resultArena = 1; break;
    case Layout::kNoType: resultArena = -1; break;
  }
  if (blk.layout != Layout::kNoType) {
    // g_arena still holds the inputs at this point. Outputs 0 and 1 therefore expect the original
    // samples even in the layouts where output 2 overwrites an input. With input 0 empty, output 0
    // stays unwritten while output 1 still gets its copy.
    if (blk.layout != Layout::kCount0 && blk.layout != Layout::kOut0IsIn0)
      memcpy(g_expected[2] + start, g_arena[0] + start, bytes);
    if (blk.layout != Layout::kNullOut1) memcpy(g_expected[3] + start, g_arena[1] + start, bytes);
  }
  if (resultArena >= 0) {
    for (int i = 0; i < blk.len; ++i)
      memcpy(g_expected[resultArena] + start + i * size, result + ((blk.first + i) % t.n) * size,
             size);
  }

  PinBuffer pins[5];
  for (int k = 0; k < 5; ++k) {
    pins[k].data = g_arena[k] + start;
    pins[k].flags = blk.flags;
    // A different marker in each record, so a write to this field or a mix-up of records shows in
    // the comparison after the call.
    pins[k].unused = static_cast<int32_t>(0xDEAD0000u + k);
    pins[k].count = blk.len;
  }
  // Redirecting a data pointer leaves the row it pointed to unused, and that row must keep its
  // fill. With output 2 placed over input 0, for example, row 4 has to stay 0xCC.
  switch (blk.layout) {
    case Layout::kNullOut1: pins[3].data = nullptr; break;
    case Layout::kCount0: pins[0].count = 0; break;
    case Layout::kOut0IsIn0: pins[2].data = pins[0].data; break;
    case Layout::kOut2IsIn0: pins[4].data = pins[0].data; break;
    case Layout::kOut2IsIn1: pins[4].data = pins[1].data; break;
    default: break;
  }
  PinBuffer* inputs[2] = {&pins[0], &pins[1]};
  PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};
  PinBuffer pinsBefore[5];
  memcpy(pinsBefore, pins, sizeof pins);

  ClearLog();
  Slot<kSlotSetProperty>(object, 1, &blk.mode, 0);
  // SetProperty reports the change to the host. That entry is dropped here so that CheckNoHostCall
  // below sees the process call alone.
  ClearLog();
  g_floatArithmetic = t.isFloat;
  const int32_t r = static_cast<int32_t>(Slot<kSlotProcess>(object, inputs, outputs, 0x3333));
  g_floatArithmetic = false;
  // The result must be 1 in every layout, even when there is no sample type or input 0 is empty.
  Check(r == 1, "result %d, expected 1", r);
  CheckNoHostCall("Process");
  Check(memcmp(pins, pinsBefore, sizeof pins) == 0, "pin buffer records changed: %s",
        FirstDifference(pins, pinsBefore, sizeof pins));
  Check(inputs[0] == &pins[0] && inputs[1] == &pins[1] && outputs[0] == &pins[2] &&
            outputs[1] == &pins[3] && outputs[2] == &pins[4],
        "pin buffer pointer arrays changed");

  for (int k = 0; k < 5; ++k) {
    const uint8_t* got = g_arena[k];
    const uint8_t* want = g_expected[k];
    // Rows other than the result must match exactly, so a NaN copied to output 0 or 1 has to keep
    // its payload.
    if (k != resultArena) {
      Check(memcmp(got, want, kArena) == 0, "%s: %s", kArenaName[k],
            DescribeDifference(got, want, start, bytes));
      continue;
    }
    // Output 2's samples element by element (any NaN for a NaN); the bytes
    // around them exactly.
    int bad = 0;
    int firstBad = 0;
    for (int i = 0; i < blk.len; ++i) {
      const uint32_t at = start + i * size;
      // The count goes up on a mismatch only, because && skips the second half for a good sample;
      // the first mismatch also records its index.
      if (!SameElement(got + at, want + at, size, t.isFloat) && bad++ == 0) firstBad = i;
    }
    const int c = (blk.first + firstBad) % t.n;
    const uint32_t at = start + firstBad * size;
    Check(bad == 0, "%s sample %d (case %d): %s %c %s gave %s, expected %s (%d wrong samples)",
          kArenaName[k], firstBad, c, Hex(t.a + c * size, size), blk.mode ? '+' : '-',
          Hex(t.b + c * size, size), Hex(got + at, size), Hex(want + at, size), bad);
    Check(memcmp(got, want, start) == 0 &&
              memcmp(got + start + bytes, want + start + bytes, kArena - start - bytes) == 0,
          "%s: %s", kArenaName[k], DescribeDifference(got, want, start, bytes));
  }
}

}  // namespace

void CheckProcess() {
  BuildTypes();
  void* object = NewInstance();
  if (object == nullptr) return;
  for (const TypeCases& t : g_types) {
    // The floating-point results assume the default rounding, so passes with another setting test
    // the integer types alone.
    if (t.isFloat && !g_pass.defaultRounding) continue;
    // An odd length, 71 for 17 cases, leaves a remainder for any vector width that is a power of
    // two.
    const int longLen = 4 * t.n + 3;
    // Difference mode with 0, sum mode with 1 and with another non-zero byte.
    static const uint8_t kModes[] = {0, 1, 0x80};
    for (uint8_t mode : kModes) {
      Run(object, Block{&t, mode, t.n, 0, 0, t.flags[0], Layout::kSeparate});
      Run(object, Block{&t, mode, longLen, 0, 1, t.flags[1], Layout::kSeparate});
      // Each case alone: the path for a block's last few samples, which a
      // vectorised loop handles apart from the rest.
      for (int c = 0; c < t.n; ++c)
        Run(object, Block{&t, mode, 1, c, c % 4, t.flags[c % 3], Layout::kSeparate});
    }
    // The layouts run in difference mode, with each case once and no offset, since they test which
    // buffer is written and not the arithmetic.
    static const Layout kLayouts[] = {Layout::kNullOut1,  Layout::kCount0,    Layout::kOut0IsIn0,
                                      Layout::kOut2IsIn0, Layout::kOut2IsIn1, Layout::kNoType};
    for (Layout layout : kLayouts) {
      const uint32_t flags = layout == Layout::kNoType ? 0x001 : t.flags[0];
      Run(object, Block{&t, 0, t.n, 0, 0, flags, layout});
    }
  }
  FreeInstance(object);
}
