// Drives one effect instance the way a host does: LoadEffect, a random
// sequence of calls by slot position with random arguments, records and pin
// buffers, random callback results and calls back into the instance from
// inside callbacks, then UnLoadEffect or slot 0. Everything stays within what
// the host guarantees: valid records of their full size, pin buffers that hold
// their counts, output buffers with room for their input's count.
//
// Every host record and buffer lies between poisoned guard bytes, and a model
// of the instance predicts each call's result, the host calls it makes and
// every byte it leaves in the host's memory. Any difference aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "effect/plugin.h"
#include "plugin/exports.h"

namespace {

[[noreturn]] void Fail(int line, const char* format, ...) {
  std::fprintf(stderr, "instance_fuzzer:%d: ", line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

#define CHECK(cond)                           \
  do {                                        \
    if (!(cond)) Fail(__LINE__, "%s", #cond); \
  } while (0)

#define CHECK_EQ(expected, actual)                                                \
  do {                                                                            \
    const long long e_ = static_cast<long long>(expected);                        \
    const long long a_ = static_cast<long long>(actual);                          \
    if (e_ != a_) Fail(__LINE__, "%s: expected %lld, got %lld", #actual, e_, a_); \
  } while (0)

constexpr int kMaxDepth = 3;          // nesting of calls made from inside callbacks
constexpr int kNestedBudget = 24;     // calls from inside callbacks per input
constexpr int kMaxSteps = 40;         // top-level calls per input
constexpr int kMaxCount = 1100;       // samples per pin, mostly
constexpr int kMaxLargeCount = 4700;  // now and then: 64-bit blocks beyond 32 KiB
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// Numbers from the fuzzer's input drive the decisions; bulk contents come from
// a generator seeded by it, so that large blocks do not eat the input.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed | 1) {}
  uint64_t Next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 2685821657736338717ull;
  }
  void Fill(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(Next() >> 56);
  }

 private:
  uint64_t s_;
};

// Host memory handed to the effect: the data between two guard areas that
// AddressSanitizer reports on any access, and the bytes the data must hold
// when the call returns.
class Block {
 public:
  Block(size_t size, Rng& rng)
      : size_(size), raw_(static_cast<uint8_t*>(std::malloc(size + 2 * kGuard))) {
    CHECK(raw_ != nullptr);
    std::memset(raw_, kGuardByte, kGuard);
    std::memset(raw_ + kGuard + size_, kGuardByte, kGuard);
    rng.Fill(data(), size_);
    expected_.assign(data(), data() + size_);
    ASAN_POISON_MEMORY_REGION(raw_, kGuard);
    ASAN_POISON_MEMORY_REGION(raw_ + kGuard + size_, kGuard);
  }
  ~Block() {
    ASAN_UNPOISON_MEMORY_REGION(raw_, size_ + 2 * kGuard);
    std::free(raw_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  uint8_t* data() { return raw_ + kGuard; }
  size_t size() const { return size_; }
  uint8_t* expected() { return expected_.data(); }
  const char* name = "block";

  // Both the guards and the data as predicted.
  void Check(const char* what) {
    ASAN_UNPOISON_MEMORY_REGION(raw_, kGuard);
    ASAN_UNPOISON_MEMORY_REGION(raw_ + kGuard + size_, kGuard);
    for (size_t i = 0; i < kGuard; ++i) {
      if (raw_[i] != kGuardByte) Fail(__LINE__, "%s: written %zu bytes before", what, kGuard - i);
      if (raw_[kGuard + size_ + i] != kGuardByte)
        Fail(__LINE__, "%s: written %zu bytes past its %zu", what, i, size_);
    }
    ASAN_POISON_MEMORY_REGION(raw_, kGuard);
    ASAN_POISON_MEMORY_REGION(raw_ + kGuard + size_, kGuard);
    for (size_t i = 0; i < size_; ++i)
      if (data()[i] != expected_[i])
        Fail(__LINE__, "%s: byte %zu of %zu is 0x%02x, expected 0x%02x", what, i, size_, data()[i],
             expected_[i]);
  }

 private:
  size_t size_;
  uint8_t* raw_;
  std::vector<uint8_t> expected_;
};

// Slot n of the instance's operation table, called by position.
template <class R, class... Args>
R CallSlot(QXEffect* fx, int slot, Args... args) {
  using Fn = R (*)(QXEffect*, Args...);
  void** table = *reinterpret_cast<void***>(fx);
  return reinterpret_cast<Fn>(table[slot])(fx, args...);
}

struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t data;
  int32_t result;
  uint8_t appliedSeen;          // opcodes 6 and 7: the record's byte 8 during the call
  std::vector<uint8_t> filled;  // opcode 8: what the host wrote
};
using CallLog = std::vector<HostCall>;

// What the instance's members must hold; unknown while LoadEffect is still
// inside its two queries.
struct Model {
  bool known = false;
  int32_t hostValue0 = 0;
  int32_t hostValue1 = 0;
  uint8_t addOutput = 0;
};

struct HostException {};

struct Fuzz;
Fuzz* g_fuzz = nullptr;

struct Fuzz {
  Fuzz(const uint8_t* data, size_t size) : fdp(data, size), rng(fdp.ConsumeIntegral<uint64_t>()) {}

  FuzzedDataProvider fdp;
  Rng rng;
  QXEffect* fx = nullptr;
  int32_t tag = 0;
  int context = 0;
  Model model;
  std::vector<CallLog*> logs;  // one per call in progress, innermost last
  int depth = 0;
  int nestedBudget = kNestedBudget;
  bool mayThrow = false;  // the next opcode 11 query may throw
  // Construction: the query in progress, and a hostValue0 set from inside the
  // second one (after the first result was stored).
  int32_t query = -1;
  bool lateValue0 = false;
  int32_t lateValue0Value = 0;

  uint32_t Pick(std::initializer_list<uint32_t> values) {
    return *(values.begin() + fdp.ConsumeIntegralInRange<size_t>(0, values.size() - 1));
  }
  // Mostly values near the interesting edges, sometimes anything.
  int32_t Int() {
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return static_cast<int32_t>(Pick(
            {0, 1, 2, 3, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu, 480, 0x80000001u}));
      case 1: return fdp.ConsumeIntegralInRange(-4, 8);
      default: return fdp.ConsumeIntegral<int32_t>();
    }
  }

  void Step(int slot);
  void Process();
  void ApplyPinTypeStep(int slot);
  void CheckInstance();
};

void CheckDescriptor(int32_t index, intptr_t data) {
  CHECK(data != 0);
  const auto* d = reinterpret_cast<const PropertyDescriptor*>(data);
  const char* name = index == kPropAddOutput ? "Add Output" : "Pin Type";
  CHECK(index == kPropAddOutput || index == kPropPinType);
  char field[kPropertyTextSize] = {};
  std::memcpy(field, name, std::strlen(name));
  CHECK(std::memcmp(d->name, field, sizeof field) == 0);
  CHECK_EQ(1, d->enabled);
  for (uint8_t b : d->pad281) CHECK_EQ(0, b);
  if (index == kPropAddOutput) {
    CHECK_EQ(9, d->kind);
    CHECK_EQ(1, d->valueSize);
    CHECK_EQ(1, d->word292);
    const PropertyOptionList* o = d->options;
    CHECK(o != nullptr);
    CHECK_EQ(4, o->word0);
    CHECK_EQ(572, o->size);
    const char* texts[2] = {"ON (Add Output)", "OFF (Diff Output)"};
    for (int i = 0; i < 2; ++i) {
      std::memset(field, 0, sizeof field);
      std::memcpy(field, texts[i], std::strlen(texts[i]));
      CHECK(std::memcmp(o->option[i], field, sizeof field) == 0);
    }
    for (uint8_t b : o->tail) CHECK_EQ(0, b);
  } else {
    CHECK_EQ(10, d->kind);
    CHECK_EQ(60, d->valueSize);
    CHECK_EQ(0, d->word292);
    CHECK(d->options == nullptr);
  }
}

int32_t QX_CDECL Host(QXEffect* effect, int32_t opcode, int32_t index, intptr_t data) {
  Fuzz& f = *g_fuzz;
  if (f.fx == nullptr) f.fx = effect;  // the first query, from inside LoadEffect
  CHECK(effect == f.fx);
  CHECK(!f.logs.empty());

  HostCall call{opcode, index, data, 0, 0, {}};
  switch (opcode) {
    case kHostAddProperty: CheckDescriptor(index, data); break;
    case kHostGetPinType:
      CHECK(data != 0);
      call.filled.resize(sizeof(PinTypeRecord));
      f.rng.Fill(call.filled.data(), call.filled.size());
      std::memcpy(reinterpret_cast<void*>(data), call.filled.data(), call.filled.size());
      break;
    case kHostSetInputPinType:
    case kHostSetOutputPinType:
      CHECK(data != 0);
      call.appliedSeen = reinterpret_cast<const PinTypeRecord*>(data)->applied;
      break;
    case kHostQueryValue:
      f.query = index;
      if (f.mayThrow && f.fdp.ConsumeIntegralInRange(0, 15) == 0) throw HostException();
      break;
    default: break;
  }
  call.result = f.fdp.ConsumeBool() ? f.Int() : 0;
  // Logged before the nested calls, which log into their own records.
  CallLog& log = *f.logs.back();
  log.push_back(std::move(call));
  const size_t at = log.size() - 1;

  if (f.depth < kMaxDepth) {
    const int nested =
        f.fdp.ConsumeIntegralInRange(0, 7) == 0 ? f.fdp.ConsumeIntegralInRange(1, 2) : 0;
    for (int i = 0; i < nested && f.nestedBudget > 0; ++i) {
      --f.nestedBudget;
      f.Step(f.fdp.ConsumeIntegralInRange(1, 25));
    }
  }
  return log[at].result;
}

void ExpectCalls(const CallLog& log, std::initializer_list<std::pair<int32_t, int32_t>> calls) {
  if (log.size() != calls.size()) {
    std::string seen;
    for (const HostCall& c : log)
      seen += " " + std::to_string(c.opcode) + "/" + std::to_string(c.index);
    Fail(__LINE__, "expected %zu host calls, got%s (%zu)", calls.size(), seen.c_str(), log.size());
  }
  size_t i = 0;
  for (const auto& [opcode, index] : calls) {
    CHECK_EQ(opcode, log[i].opcode);
    CHECK_EQ(index, log[i].index);
    ++i;
  }
}

void Fuzz::CheckInstance() {
  CHECK(fx->hostCallback == &Host);
  CHECK_EQ(tag, fx->hostTag);
  CHECK(fx->hostContext == &context);
  CHECK_EQ(0, fx->flagByte);
  CHECK_EQ(0, fx->zeroWords[0]);
  CHECK_EQ(0, fx->zeroWords[1]);
  CHECK_EQ(2, fx->countWord);
  if (!model.known) return;
  const auto* p = static_cast<const PlugIn*>(fx);
  CHECK_EQ(model.hostValue0, p->hostValue0);
  CHECK_EQ(model.hostValue1, p->hostValue1);
  CHECK_EQ(model.addOutput, p->addOutput);
}

// --- Block processing -----------------------------------------------------

enum class Type { kNone, kF64, kF32, kS32, kS16, kU8 };

// First matching mask decides; a word naming several types selects the first.
Type TypeOf(uint32_t flags) {
  if (flags & 0x42) return Type::kF64;
  if (flags & 0x20) return Type::kF32;
  if (flags & 0x04) return Type::kS32;
  if (flags & 0x08) return Type::kS16;
  if (flags & 0x10) return Type::kU8;
  return Type::kNone;
}

size_t SizeOf(Type t) {
  switch (t) {
    case Type::kF64: return 8;
    case Type::kF32:
    case Type::kS32: return 4;
    case Type::kS16: return 2;
    case Type::kU8: return 1;
    case Type::kNone: break;
  }
  return 0;
}

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <class T>
T Saturate(int64_t x) {
  return static_cast<T>(
      std::clamp<int64_t>(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// A NaN operand comes out quieted (its quiet bit set), input 0's where both
// are NaN; a NaN made of numbers (inf - inf) is the processor's own.
template <class F, class Bits>
F FloatResult(F x, F y, F r) {
  const F nan = std::isnan(x) ? x : y;
  if (!std::isnan(nan)) return r;
  Bits bits;
  std::memcpy(&bits, &nan, sizeof bits);
  bits |= Bits{1} << (std::numeric_limits<F>::digits - 2);
  std::memcpy(&r, &bits, sizeof r);
  return r;
}

// Output 2 element by element, as the host sees it: a - b or a + b.
void MixElement(Type t, bool sum, const uint8_t* a, const uint8_t* b, uint8_t* d) {
  switch (t) {
    case Type::kF64: {
      const double x = Load<double>(a), y = Load<double>(b);
      Store(d, FloatResult<double, uint64_t>(x, y, sum ? y + x : x - y));
      break;
    }
    case Type::kF32: {
      const float x = Load<float>(a), y = Load<float>(b);
      Store(d, FloatResult<float, uint32_t>(x, y, sum ? y + x : x - y));
      break;
    }
    case Type::kS32: {
      const int64_t x = Load<int32_t>(a), y = Load<int32_t>(b);
      Store(d, Saturate<int32_t>(sum ? x + y : x - y));
      break;
    }
    case Type::kS16: {
      const int64_t x = Load<int16_t>(a), y = Load<int16_t>(b);
      Store(d, Saturate<int16_t>(sum ? x + y : x - y));
      break;
    }
    case Type::kU8: {
      const int64_t x = *a, y = *b;
      Store(d, Saturate<uint8_t>(sum ? x + y : x - y));
      break;
    }
    case Type::kNone: break;
  }
}

// Values at the edges of each type, planted among the random ones.
void Plant(Type t, uint8_t* p, Rng& rng) {
  const uint64_t r = rng.Next();
  switch (t) {
    case Type::kF64: {
      const double v[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          INFINITY,
                          -INFINITY,
                          NAN,
                          4.9e-324,
                          -4.9e-324,
                          2.2250738585072014e-308,
                          1.7976931348623157e308,
                          -1.7976931348623157e308,
                          1.0 + 0x1p-52,
                          0x1p-53 + 0x1p-105};
      Store(p, v[r % (sizeof v / sizeof v[0])]);
      break;
    }
    case Type::kF32: {
      const float v[] = {
          0.0f,     -0.0f,           1.0f,           -1.0f,           INFINITY,   -INFINITY, NAN,
          1.4e-45f, 1.17549435e-38f, 3.40282347e38f, -3.40282347e38f, 16777216.0f};
      Store(p, v[r % (sizeof v / sizeof v[0])]);
      break;
    }
    case Type::kS32: {
      const int32_t v[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
      Store(p, v[r % (sizeof v / sizeof v[0])]);
      break;
    }
    case Type::kS16: {
      const int16_t v[] = {0, 1, -1, 32767, -32768, 30000, -30000};
      Store(p, v[r % (sizeof v / sizeof v[0])]);
      break;
    }
    case Type::kU8: {
      const uint8_t v[] = {0, 1, 127, 128, 200, 254, 255};
      *p = v[r % sizeof v];
      break;
    }
    case Type::kNone: break;
  }
}

struct Place {
  Block* block = nullptr;  // null: the data pointer is null
  size_t offset = 0;
  uint8_t* real() const { return block ? block->data() + offset : nullptr; }
  uint8_t* shadow() const { return block ? block->expected() + offset : nullptr; }
};

void Fuzz::Process() {
  // Flags: one sample type as the host sends them, or words that name none or
  // several; input 1 usually carries input 0's type.
  auto flags = [&]() -> uint32_t {
    switch (fdp.ConsumeIntegralInRange(0, 9)) {
      case 0: return Pick({0, 0x01, 0x80, 0x100, 0x81});
      case 1: return Pick({0x24, 0x18, 0x30, 0x62, 0x1C, 0x3E});
      case 2: return fdp.ConsumeIntegral<uint32_t>();
      default: return Pick({0x02, 0x40, 0x42, 0x20, 0x04, 0x08, 0x10});
    }
  };
  auto count = [&]() -> int32_t {
    switch (fdp.ConsumeIntegralInRange(0, 9)) {
      case 0: return 0;
      case 1: return static_cast<int32_t>(Pick({0xFFFFFFFFu, 0x80000000u, 0xFFFFFF00u}));
      case 2:
      case 3: {
        const int32_t m = static_cast<int32_t>(Pick({8, 16, 32, 64, 128, 256, 1024}));
        return m + fdp.ConsumeIntegralInRange(-1, 1);
      }
      case 4:
        return fdp.ConsumeIntegralInRange(0, 7) == 0
                   ? fdp.ConsumeIntegralInRange(4000, kMaxLargeCount)
                   : fdp.ConsumeIntegralInRange(81, kMaxCount);
      case 5:
      case 6: return fdp.ConsumeIntegralInRange(9, 80);
      default: return fdp.ConsumeIntegralInRange(1, 8);
    }
  };
  const uint32_t f0 = flags();
  const uint32_t f1 = fdp.ConsumeIntegralInRange(0, 3) == 0 ? flags() : f0;
  const int32_t n0 = count();
  const int32_t n1 = fdp.ConsumeIntegralInRange(0, 3) == 0 ? count() : n0;
  const Type t0 = TypeOf(f0), t1 = TypeOf(f1);
  const size_t e0 = SizeOf(t0), e1 = SizeOf(t1);
  const size_t c0 = n0 > 0 ? static_cast<size_t>(n0) : 0;
  const size_t c1 = n1 > 0 ? static_cast<size_t>(n1) : 0;
  // Every input holds input 0's count, input 1 also its own; every output has
  // room for its input's count.
  const size_t in0Bytes = c0 * e0;
  const size_t in1Bytes = std::max(c0 * e0, c1 * e1);
  const size_t out0Bytes = c0 * e0, out1Bytes = c1 * e1, out2Bytes = c0 * e0;

  std::vector<std::unique_ptr<Block>> blocks;
  auto block = [&](size_t bytes, const char* name) {
    blocks.push_back(std::make_unique<Block>(bytes, rng));
    blocks.back()->name = name;
    return blocks.back().get();
  };
  auto maybeNull = [&](Place p, int oneIn) {
    return fdp.ConsumeIntegralInRange(1, oneIn) == 1 ? Place{} : p;
  };

  // Aliasing as a host may arrange it: an output on its own input (the same
  // pointer, or shifted so that the copy overlaps), input 1 on input 0, and
  // output 2 on either input. When output 2 is on neither input: output 0 on
  // input 1, and output 2 on output 0 or output 1 (the same pointer, or
  // shifted by whole elements within output 0's own block, below or above it).
  // Output 2 never overlaps a source partially.
  const uint8_t alias = fdp.ConsumeIntegral<uint8_t>();
  const bool out0OnIn0 = alias & 0x01, out1OnIn1 = alias & 0x02, in1OnIn0 = (alias & 0x0C) == 0x0C;
  const int out2On = (alias >> 4) & 3;  // 1: on input 0, 2: on input 1
  const bool shift0 = out0OnIn0 && (alias & 0x40) && (alias & 0x80);
  const size_t shift = shift0 ? fdp.ConsumeIntegralInRange<size_t>(1, 17) * e0 : 0;
  const bool shiftOutUp = alias & 0x20;
  const uint8_t more = out2On == 3 ? fdp.ConsumeIntegral<uint8_t>() : 0;
  const int out2OnOut = more & 3;  // 1: on output 0, 2: on output 1, 3: shifted on output 0
  const bool out0OnIn1 = !out0OnIn0 && (more & 4);
  const bool out0Alone = !out0OnIn0 && !out0OnIn1;
  const size_t shift2 =
      out2OnOut == 3 && out0Alone ? fdp.ConsumeIntegralInRange<size_t>(1, 17) * e0 : 0;

  Place in0, in1, out0, out1, out2;
  Block* in0Block = block(in0Bytes + shift, "input 0 data");
  in0 = {in0Block, shiftOutUp ? 0 : shift};
  in1 = in1OnIn0 && in1Bytes <= in0Bytes ? in0 : Place{block(in1Bytes, "input 1 data"), 0};
  if (out0OnIn0)
    out0 = {in0Block, shiftOutUp ? shift : 0};
  else if (out0OnIn1)
    out0 = in1;
  else
    out0 = {block(out0Bytes + shift2, "output 0 data"), (more & 8) ? shift2 : 0};
  out1 = out1OnIn1 ? in1 : Place{block(out1Bytes, "output 1 data"), 0};
  if (out2On == 1)
    out2 = in0;
  else if (out2On == 2)
    out2 = in1;
  else if (out2OnOut == 1 && !shift0)  // output 0 lies on no source partially
    out2 = out0;
  else if (out2OnOut == 2 && (out1OnIn1 || out1Bytes >= out2Bytes))
    out2 = out1;
  else if (shift2 != 0)
    out2 = {out0.block, (more & 8) ? 0 : shift2};
  else
    out2 = {block(out2Bytes, "output 2 data"), 0};
  in0 = maybeNull(in0, 24);
  in1 = maybeNull(in1, 24);
  out0 = maybeNull(out0, 8);
  out1 = maybeNull(out1, 8);
  out2 = maybeNull(out2, 8);

  // Edge values among the random samples of both inputs.
  const uint8_t plantRate = fdp.ConsumeIntegralInRange<uint8_t>(0, 4);
  if (plantRate != 0) {
    for (auto [p, t, n] :
         {std::tuple{in0, t0, c0}, std::tuple{in1, t1, c1}, std::tuple{in1, t0, c0}}) {
      if (!p.block || t == Type::kNone) continue;
      for (size_t i = 0; i < n; ++i)
        if (rng.Next() % (1u << plantRate) == 0) {
          Plant(t, p.real() + i * SizeOf(t), rng);
          std::memcpy(p.shadow() + i * SizeOf(t), p.real() + i * SizeOf(t), SizeOf(t));
        }
    }
  }

  // The host's records: five PinBuffers and the two pointer arrays.
  auto pinBuffer = [&](const Place& p, uint32_t fl, int32_t n) {
    Block* b = block(sizeof(PinBuffer), "PinBuffer");
    PinBuffer pb{p.real(), fl, static_cast<int32_t>(rng.Next()), n};
    std::memcpy(b->data(), &pb, sizeof pb);
    std::memcpy(b->expected(), &pb, sizeof pb);
    return reinterpret_cast<PinBuffer*>(b->data());
  };
  PinBuffer* ins[2] = {pinBuffer(in0, f0, n0), pinBuffer(in1, f1, n1)};
  const uint32_t outFlags = fdp.ConsumeBool() ? f0 : fdp.ConsumeIntegral<uint32_t>();
  PinBuffer* outs[3] = {pinBuffer(out0, outFlags, n0), pinBuffer(out1, outFlags, n1),
                        pinBuffer(out2, outFlags, n0)};
  Block* inArray = block(sizeof ins, "input array");
  Block* outArray = block(sizeof outs, "output array");
  for (Block* b : {inArray, outArray}) {
    void* src = b == inArray ? static_cast<void*>(ins) : static_cast<void*>(outs);
    std::memcpy(b->data(), src, b->size());
    std::memcpy(b->expected(), src, b->size());
  }

  // The model, on the shadow copies: pass-through by each input's own flags
  // and count, then output 2 by input 0's.
  struct Pass {
    Place in, out;
    Type t;
    int32_t n;
  };
  for (const Pass& p : {Pass{in0, out0, t0, n0}, Pass{in1, out1, t1, n1}}) {
    if (!p.out.block || !p.in.block || p.n <= 0 || p.t == Type::kNone) continue;
    std::memmove(p.out.shadow(), p.in.shadow(), static_cast<size_t>(p.n) * SizeOf(p.t));
  }
  // Output 2 overlaps a source only as the same array, so each element is
  // computed from the two sources as the pass-through left them.
  const bool mixes = out2.block && t0 != Type::kNone && n0 > 0 && in0.block && in1.block;
  std::vector<uint8_t> diff, sum;
  if (mixes) {
    const std::vector<uint8_t> a(in0.shadow(), in0.shadow() + c0 * e0);
    const std::vector<uint8_t> b(in1.shadow(), in1.shadow() + c0 * e0);
    diff.resize(c0 * e0);
    sum.resize(c0 * e0);
    for (size_t i = 0; i < c0 * e0; i += e0) {
      MixElement(t0, false, &a[i], &b[i], &diff[i]);
      MixElement(t0, true, &a[i], &b[i], &sum[i]);
    }
  }

  CallLog log;
  logs.push_back(&log);
  const int32_t r = CallSlot<int32_t, PinBuffer**, PinBuffer**, int32_t>(
      fx, 3, reinterpret_cast<PinBuffer**>(inArray->data()),
      reinterpret_cast<PinBuffer**>(outArray->data()), Int());
  logs.pop_back();
  CHECK_EQ(1, r);
  ExpectCalls(log, {});

  if (mixes) {
    // While LoadEffect is still inside its queries addOutput is not fixed, and
    // either mode is right.
    const std::vector<uint8_t>& want =
        !model.known ? (std::memcmp(out2.real(), sum.data(), sum.size()) == 0 ? sum : diff)
                     : (model.addOutput != 0 ? sum : diff);
    std::memcpy(out2.shadow(), want.data(), want.size());
  }
  for (auto& b : blocks) b->Check(b->name);
}

// --- The other slots --------------------------------------------------------

void Fuzz::ApplyPinTypeStep(int slot) {
  Block record(sizeof(PinTypeRecord), rng);
  const uint32_t fl =
      fdp.ConsumeBool()
          ? Pick({0x001, 0x002, 0x100, 0x103, 0x004, 0x000, 0x0FC, 0xFFFFFEFCu, 0x42, 0x20})
          : fdp.ConsumeIntegral<uint32_t>();
  Store(record.data() + 4, fl);
  Store(record.expected() + 4, fl);
  const bool applies = (fl & 0x103) != 0;
  if (applies) record.expected()[8] = 1;

  CallLog log;
  logs.push_back(&log);
  if (slot == 10) {
    CallSlot<void, int32_t, void*, int32_t>(fx, 10, kPropPinType, record.data(), Int());
  } else {
    const int32_t a = Int(), b = Int();
    CHECK_EQ(0, (CallSlot<int32_t, int32_t, int32_t, PinTypeRecord*>(
                    fx, 22, a, b, reinterpret_cast<PinTypeRecord*>(record.data()))));
  }
  logs.pop_back();
  if (applies) {
    ExpectCalls(log, {{131, 0}, {6, 0}, {6, 1}, {7, 0}, {7, 1}, {7, 2}, {29, 0}, {132, 0}});
    for (size_t i = 0; i < log.size(); ++i) {
      const bool pin = log[i].opcode == 6 || log[i].opcode == 7;
      CHECK(log[i].data == (pin ? reinterpret_cast<intptr_t>(record.data()) : 0));
      if (pin) CHECK_EQ(1, log[i].appliedSeen);
    }
  } else {
    ExpectCalls(log, {});
  }
  record.Check("pin type record");
}

void Fuzz::Step(int slot) {
  ++depth;
  CallLog log;
  auto call = [&](auto&& f) {
    logs.push_back(&log);
    f();
    logs.pop_back();
  };
  switch (slot) {
    case 1: {
      Block name(12 + fdp.ConsumeIntegralInRange(0, 4), rng);
      std::memcpy(name.expected(), "Diff\0\0\0\0\0\0\0\0", 12);
      call([&] { CallSlot<void, char*>(fx, 1, reinterpret_cast<char*>(name.data())); });
      ExpectCalls(log, {});
      name.Check("name buffer");
      break;
    }
    case 2:
    case 4:
    case 17:
    case 18:
      call([&] { CallSlot<void>(fx, slot); });
      ExpectCalls(log, {});
      break;
    case 3: Process(); break;
    case 5: {
      const int32_t index = Int();
      const int32_t direction =
          fdp.ConsumeIntegralInRange(0, 3) != 0 ? fdp.ConsumeIntegralInRange(0, 1) : Int();
      char text[32] = {};
      if (direction == 0)
        std::snprintf(text, sizeof text, "Input[%d]", static_cast<int>(index));
      else if (direction == 1 && index < 2)
        std::snprintf(text, sizeof text, "Output[%d]", static_cast<int>(index));
      else if (direction == 1 && index == 2)
        std::strcpy(text, "Difference");
      const bool writes = text[0] != 0;
      const size_t needed = writes ? std::strlen(text) + 1 : 0;
      Block buffer(needed + fdp.ConsumeIntegralInRange<size_t>(writes ? 0 : 1, 8), rng);
      if (writes) std::memcpy(buffer.expected(), text, needed);
      bool r = false;
      call([&] {
        r = CallSlot<bool, int32_t, int32_t, char*>(fx, 5, index, direction,
                                                    reinterpret_cast<char*>(buffer.data()));
      });
      CHECK(r);
      ExpectCalls(log, {});
      buffer.Check("pin name buffer");
      break;
    }
    case 6:
    case 7:
    case 8:
    case 9: {
      const int32_t a = Int(), b = Int();
      int32_t r = 0;
      call([&] {
        if (slot == 6 || slot == 7)
          r = CallSlot<int32_t>(fx, slot);
        else
          r = CallSlot<int32_t, int32_t, int32_t>(fx, slot, a, b);
      });
      const int32_t opcode = (slot == 6 || slot == 8) ? kHostSignal129 : kHostSignal130;
      ExpectCalls(log, {{opcode, 0}});
      CHECK(log[0].data == 0);
      CHECK_EQ(log[0].result, r);
      break;
    }
    case 10:
    case 22: {
      const int pick = slot == 22 ? 0 : fdp.ConsumeIntegralInRange(0, 4);
      if (pick <= 1) {
        ApplyPinTypeStep(slot);
      } else if (pick <= 3) {
        Block value(1, rng);
        const uint8_t v = fdp.ConsumeBool() ? static_cast<uint8_t>(Pick({0, 1, 2, 0x80, 0xFF}))
                                            : fdp.ConsumeIntegral<uint8_t>();
        value.data()[0] = value.expected()[0] = v;
        // The effect stores the value before it tells the host, so calls made
        // from inside that callback see it and may replace it.
        if (model.known) model.addOutput = v;
        call([&] {
          CallSlot<void, int32_t, void*, int32_t>(fx, 10, kPropAddOutput, value.data(), Int());
        });
        ExpectCalls(log, {{29, 1}});
        CHECK(log[0].data == 0);
        value.Check("property value");
      } else {
        int32_t id = Int();
        if (id == 0 || id == 1) id += 2;
        std::unique_ptr<Block> value;
        if (fdp.ConsumeBool())
          value = std::make_unique<Block>(fdp.ConsumeIntegralInRange(1, 64), rng);
        call([&] {
          CallSlot<void, int32_t, void*, int32_t>(fx, 10, id, value ? value->data() : nullptr,
                                                  Int());
        });
        ExpectCalls(log, {});
        if (value) value->Check("property value, unknown id");
      }
      break;
    }
    case 11: {
      int32_t id = fdp.ConsumeIntegralInRange(0, 2);
      if (id == 2) id = Int();
      const size_t size = id == 0 ? 60 : id == 1 ? 1 : fdp.ConsumeIntegralInRange(1, 64);
      Block out(size, rng);
      const Model before = model;
      int32_t r = -1;
      call([&] { r = CallSlot<int32_t, int32_t, void*>(fx, 11, id, out.data()); });
      CHECK_EQ(0, r);
      if (id == 0) {
        ExpectCalls(log, {{8, 0}});
        std::memcpy(out.expected(), log[0].filled.data(), 60);
      } else {
        ExpectCalls(log, {});
        // Read before any call back from inside could have changed it; id 1
        // makes no host call, so the value is the one before the call.
        if (id == 1) out.expected()[0] = before.known ? before.addOutput : out.data()[0];
      }
      out.Check("property output");
      break;
    }
    case 12: {
      const int32_t selector =
          fdp.ConsumeIntegralInRange(0, 3) != 0 ? fdp.ConsumeIntegralInRange(0, 1) : Int();
      Block record(sizeof(IoInfoRecord), rng);
      const bool valid = selector == 0 || selector == 1;
      if (valid) {
        Store<int32_t>(record.expected() + 4, 2);
        record.expected()[8] = selector == 0 ? 1 : 0;
        const int32_t v = model.known ? model.hostValue0 : Load<int32_t>(record.data() + 12);
        Store(record.expected() + 12, v);
        Store(record.expected() + 16, v);
      }
      int32_t r = 0;
      const int32_t x = Int();
      call([&] {
        r = CallSlot<int32_t, int32_t, int32_t, IoInfoRecord*>(
            fx, 12, x, selector, reinterpret_cast<IoInfoRecord*>(record.data()));
      });
      CHECK_EQ(valid ? selector : -1, r);
      ExpectCalls(log, {});
      if (valid && !model.known) {
        // Words 3 and 4 hold whatever hostValue0 held, but both the same.
        CHECK(std::memcmp(record.data() + 12, record.data() + 16, 4) == 0);
        std::memcpy(record.expected() + 12, record.data() + 12, 8);
      }
      record.Check("io info record");
      break;
    }
    case 13:
    case 14:
    case 15:
    case 16:
    case 23:
    case 24: {
      int32_t a[11];
      for (int32_t& v : a) v = Int();
      int32_t r = -2;
      call([&] {
        switch (slot) {
          case 13: r = CallSlot<int32_t>(fx, 13); break;
          case 14: r = CallSlot<int32_t, int32_t>(fx, 14, a[0]); break;
          case 15:
            r = CallSlot<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>(
                fx, 15, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
          case 16: r = CallSlot<int32_t, int32_t, int32_t>(fx, 16, a[0], a[1]); break;
          case 23:
            r = CallSlot<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t>(fx, 23, a[0], a[1], a[2], a[3], a[4],
                                                             a[5], a[6], a[7], a[8], a[9], a[10]);
            break;
          case 24:
            r = CallSlot<int32_t, int32_t, int32_t, int32_t, int32_t>(fx, 24, a[0], a[1], a[2],
                                                                      a[3]);
            break;
        }
      });
      CHECK_EQ((slot == 15 || slot == 16) ? 1 : 0, r);
      ExpectCalls(log, {});
      break;
    }
    case 19:
    case 20: {
      const int32_t value = Int();
      const int32_t which = fdp.ConsumeBool() ? 1 : Int();
      call([&] { CallSlot<void, int32_t, int32_t>(fx, slot, value, which); });
      if (which == 1 && model.known) (slot == 20 ? model.hostValue0 : model.hostValue1) = value;
      if (which == 1 && !model.known && slot == 20 && query == 1) {
        lateValue0 = true;
        lateValue0Value = value;
      }
      ExpectCalls(log, {});
      break;
    }
    case 21: {
      const int32_t a = Int(), b = Int(), c = Int();
      call([&] { CallSlot<void, int32_t, int32_t, int32_t>(fx, 21, a, b, c); });
      ExpectCalls(log, {});
      break;
    }
    case 25:
      call([&] { CallSlot<void>(fx, 25); });
      ExpectCalls(log, {{27, 1}, {27, 0}});
      break;
    default: Fail(__LINE__, "no slot %d", slot);
  }
  --depth;
  CheckInstance();
}

void CheckDefProps(Fuzz& f) {
  Block name(12 + f.fdp.ConsumeIntegralInRange(0, 4), f.rng);
  Block code(4, f.rng);
  std::memcpy(name.expected(), "Diff\0\0\0\0\0\0\0\0", 12);
  Store<int32_t>(code.expected(), 75);
  std::unique_ptr<Block> defaults;
  if (f.fdp.ConsumeBool()) {
    defaults = std::make_unique<Block>(sizeof(EffectDefaults), f.rng);
    Store<int32_t>(defaults->expected() + 0, 2);
    Store<int32_t>(defaults->expected() + 4, 3);
    Store<int32_t>(defaults->expected() + 16, 1);
  }
  QXVELTDefProps(reinterpret_cast<char*>(name.data()), reinterpret_cast<int32_t*>(code.data()),
                 defaults ? reinterpret_cast<EffectDefaults*>(defaults->data()) : nullptr);
  name.Check("effect name");
  code.Check("effect code");
  if (defaults) defaults->Check("effect defaults");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz f(data, size);
  g_fuzz = &f;
  if (f.fdp.ConsumeIntegralInRange(0, 7) == 0) CheckDefProps(f);

  // Construction: two queries, index 0 then 1, each with data 1; the host may
  // call into the instance from inside them, or throw.
  f.tag = f.Int();
  f.mayThrow = f.fdp.ConsumeIntegralInRange(0, 7) == 0;
  CallLog construction;
  f.logs.push_back(&construction);
  QXEffect* fx = nullptr;
  try {
    fx = LoadEffect(&Host, f.tag, &f.context);
  } catch (const HostException&) {
    // The half-built object is gone; LeakSanitizer checks that it was freed.
    g_fuzz = nullptr;
    return 0;
  }
  f.logs.pop_back();
  CHECK(fx != nullptr);
  CHECK(f.fx == fx);
  f.mayThrow = false;
  ExpectCalls(construction, {{11, 0}, {11, 1}});
  CHECK(construction[0].data == 1 && construction[1].data == 1);
  f.model = {true, construction[0].result, construction[1].result, 0};
  // Members are not fixed while the queries run: a value set from inside the
  // second query may survive or be the first query's result.
  if (f.lateValue0 && static_cast<PlugIn*>(fx)->hostValue0 == f.lateValue0Value)
    f.model.hostValue0 = f.lateValue0Value;
  f.CheckInstance();

  for (int step = 0; step < kMaxSteps && f.fdp.remaining_bytes() > 0; ++step) {
    if (f.fdp.ConsumeIntegralInRange(0, 31) == 0) {
      CheckDefProps(f);
      CHECK_EQ(1, UnLoadEffect(nullptr));
      continue;
    }
    f.nestedBudget = kNestedBudget;
    f.Step(f.fdp.ConsumeIntegralInRange(1, 25));
  }

  // Destruction: UnLoadEffect, or slot 0 as a host's delete does; with bit 0
  // clear the memory stays allocated and is the host's to release.
  if (f.fdp.ConsumeBool()) {
    CHECK_EQ(1, UnLoadEffect(fx));
  } else {
    const uint32_t flags = f.fdp.ConsumeBool() ? 1u : f.fdp.ConsumeIntegral<uint32_t>();
    QXEffect* r = CallSlot<QXEffect*, uint32_t>(fx, 0, flags);
    CHECK(r == fx);
    if ((flags & 1u) == 0) {
      // Still allocated: AddressSanitizer would report the read otherwise.
      volatile uint8_t first = *reinterpret_cast<volatile uint8_t*>(fx);
      (void)first;
      ::operator delete(static_cast<void*>(fx));
    }
  }
  g_fuzz = nullptr;
  return 0;
}
