// Block processing through slot 3: pass-through copies and output 2 in all
// five sample types, the flag and count rules, and buffer aliasing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "instance.h"
#include "vec/vec.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr unsigned char kStale = 0xEE;  // what an output holds before the block
constexpr size_t kGuardSize = 16;

// Bytes with guard bytes on both sides.
class Guarded {
 public:
  explicit Guarded(size_t size) : size_(size), bytes_(size + 2 * kGuardSize, kGuard) {
    std::fill(bytes_.begin() + kGuardSize, bytes_.end() - kGuardSize, kStale);
  }
  template <class T>
  explicit Guarded(const std::vector<T>& values) : Guarded(values.size() * sizeof(T)) {
    std::memcpy(&bytes_[kGuardSize], values.data(), values.size() * sizeof(T));
  }
  unsigned char* data() { return bytes_.data() + kGuardSize; }
  size_t size() const { return size_; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuardSize; ++i)
      if (bytes_[i] != kGuard || bytes_[kGuardSize + size_ + i] != kGuard) return false;
    return true;
  }
  bool Stale() {
    for (size_t i = 0; i < size_; ++i)
      if (data()[i] != kStale) return false;
    return true;
  }
  template <class T>
  std::vector<T> As(size_t n) {
    std::vector<T> v(n);
    std::memcpy(v.data(), data(), n * sizeof(T));
    return v;
  }

 private:
  size_t size_;
  std::vector<unsigned char> bytes_;
};

// Five pins over guarded buffers; the outputs start stale.
struct Pins {
  Pins(size_t bytes0, size_t bytes1) : out0(bytes0), out1(bytes1), out2(bytes0) {}
  void Wire(Guarded& in0, Guarded& in1, uint32_t flags0, int32_t n0, uint32_t flags1, int32_t n1) {
    inputs[0] = {in0.data(), flags0, 0, n0};
    inputs[1] = {in1.data(), flags1, 0, n1};
    outputs[0] = {out0.data(), flags0, 0, n0};
    outputs[1] = {out1.data(), flags1, 0, n1};
    outputs[2] = {out2.data(), flags0, 0, n0};
  }
  int32_t Run(Instance& inst) {
    PinBuffer* in[2] = {&inputs[0], &inputs[1]};
    PinBuffer* out[3] = {&outputs[0], &outputs[1], &outputs[2]};
    return inst.Process(in, out);
  }
  bool GuardsIntact() const {
    return out0.GuardsIntact() && out1.GuardsIntact() && out2.GuardsIntact();
  }
  PinBuffer inputs[2];
  PinBuffer outputs[3];
  Guarded out0, out1, out2;
};

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Processes one block of a and b in the given type and mode; checks the
// copies, the guard bytes and the result, and returns output 2.
template <class T>
std::vector<T> Mix(uint32_t flags, bool add, const std::vector<T>& a, const std::vector<T>& b) {
  Instance inst;
  inst.plugin().addOutput = add ? 1 : 0;
  Guarded in0(a), in1(b);
  Pins pins(in0.size(), in1.size());
  const auto n = static_cast<int32_t>(a.size());
  pins.Wire(in0, in1, flags, n, flags, n);
  EXPECT_EQ(1, pins.Run(inst));
  EXPECT_TRUE(SameBits(a, pins.out0.As<T>(a.size()))) << "output 0 is not input 0";
  EXPECT_TRUE(SameBits(b, pins.out1.As<T>(b.size()))) << "output 1 is not input 1";
  EXPECT_TRUE(pins.GuardsIntact());
  EXPECT_TRUE(inst.host.calls.empty());
  return pins.out2.As<T>(a.size());
}

constexpr double kTiny = 4.9406564584124654e-324;  // smallest subnormal double

TEST(Process, Float64BothModes) {
  EXPECT_EQ((std::vector<double>{1.0, -5.0}), Mix<double>(0x42, false, {1.5, -2.0}, {0.5, 3.0}));
  EXPECT_EQ((std::vector<double>{2.0, 1.0}), Mix<double>(0x42, true, {1.5, -2.0}, {0.5, 3.0}));
  // Either bit of 0x42 alone selects 64-bit processing.
  EXPECT_EQ((std::vector<double>{1.0}), Mix<double>(0x02, false, {1.5}, {0.5}));
  EXPECT_EQ((std::vector<double>{2.0}), Mix<double>(0x40, true, {1.5}, {0.5}));
  // Correct rounding, subnormals and overflow.
  const double above_half_ulp = std::ldexp(1.0, -53) + std::ldexp(1.0, -105);
  EXPECT_EQ((std::vector<double>{1.0 + std::ldexp(1.0, -52), 1.0, kTiny}),
            Mix<double>(0x42, true, {1.0, 1.0, 2 * kTiny},
                        {above_half_ulp, std::ldexp(1.0, -53), -kTiny}));
  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ((std::vector<double>{INFINITY}), Mix<double>(0x42, false, {big}, {-big}));
  const auto zero = Mix<double>(0x42, false, {-0.0}, {0.0});
  EXPECT_TRUE(std::signbit(zero[0])) << "-0 - +0 is -0";
}

TEST(Process, Float32BothModes) {
  const float p24 = 16777216.0f;
  EXPECT_EQ((std::vector<float>{p24, p24 + 4}),
            Mix<float>(0x20, false, {p24, p24}, {-1.0f, -3.0f}));
  EXPECT_EQ((std::vector<float>{2.0f, 1.0f}), Mix<float>(0x20, true, {1.5f, -2.0f}, {0.5f, 3.0f}));
}

TEST(Process, IntegersSaturate) {
  EXPECT_EQ((std::vector<int32_t>{INT32_MAX, INT32_MIN, 3}),
            Mix<int32_t>(0x04, false, {INT32_MAX, INT32_MIN, 1}, {-1, 1, -2}));
  EXPECT_EQ((std::vector<int32_t>{INT32_MAX, INT32_MIN}),
            Mix<int32_t>(0x04, true, {INT32_MAX, INT32_MIN}, {1, -1}));
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, -1}),
            Mix<int16_t>(0x08, false, {30000, -30000, 1}, {-30000, 30000, 2}));
  EXPECT_EQ((std::vector<int16_t>{-32768, 3}), Mix<int16_t>(0x08, true, {-32768, 1}, {-32768, 2}));
  EXPECT_EQ((std::vector<uint8_t>{0, 10}), Mix<uint8_t>(0x10, false, {10, 30}, {20, 20}));
  EXPECT_EQ((std::vector<uint8_t>{255, 30}), Mix<uint8_t>(0x10, true, {200, 10}, {100, 20}));
}

// A flag word that names several types is processed as the first of them.
TEST(Process, SeveralTypeBitsUseTheFirstMatchingType) {
  EXPECT_EQ((std::vector<double>{1.0, -5.0}),
            Mix<double>(0x42 | 0x20 | 0x04 | 0x08 | 0x10, false, {1.5, -2.0}, {0.5, 3.0}));
  EXPECT_EQ((std::vector<float>{1.0f, -5.0f}),
            Mix<float>(0x20 | 0x04 | 0x10, false, {1.5f, -2.0f}, {0.5f, 3.0f}));
  EXPECT_EQ((std::vector<int32_t>{INT32_MAX}), Mix<int32_t>(0x04 | 0x08, false, {INT32_MAX}, {-1}));
  EXPECT_EQ((std::vector<int16_t>{32767}), Mix<int16_t>(0x08 | 0x10, false, {30000}, {-30000}));
}

TEST(Process, NullOutputIsSkipped) {
  for (int skipped = 0; skipped < 3; ++skipped) {
    Instance inst;
    Guarded in0(std::vector<int16_t>{5, 6}), in1(std::vector<int16_t>{1, 1});
    Pins pins(4, 4);
    pins.Wire(in0, in1, 0x08, 2, 0x08, 2);
    pins.outputs[skipped].data = nullptr;
    EXPECT_EQ(1, pins.Run(inst));
    Guarded* outs[3] = {&pins.out0, &pins.out1, &pins.out2};
    const std::vector<int16_t> expected[3] = {{5, 6}, {1, 1}, {4, 5}};
    for (int i = 0; i < 3; ++i) {
      if (i == skipped)
        EXPECT_TRUE(outs[i]->Stale()) << "output " << i;
      else
        EXPECT_EQ(expected[i], outs[i]->As<int16_t>(2)) << "output " << i << ", " << skipped;
    }
    EXPECT_TRUE(pins.GuardsIntact());
  }
}

// Each pass-through pin copies by its own input's flags and count; output 2
// takes type and count from input 0. Counts of zero or less copy nothing.
TEST(Process, CountsAndTypesPerPin) {
  struct Case {
    const char* what;
    uint32_t flags0;
    int32_t n0;
    uint32_t flags1;
    int32_t n1;
    size_t copied0, copied1, written2;  // bytes
  };
  const Case cases[] = {
      {"same", 0x08, 4, 0x08, 4, 8, 8, 8},
      {"input 0 count 0", 0x08, 0, 0x08, 3, 0, 6, 0},
      {"input 0 negative", 0x08, -2, 0x08, 3, 0, 6, 0},
      {"input 1 negative", 0x08, 4, 0x08, -1, 8, 0, 8},
      {"input 1 shorter", 0x08, 4, 0x08, 1, 8, 2, 8},
      {"input 1 other type", 0x08, 2, 0x42, 1, 4, 8, 4},
      {"input 0 no type", 0x01, 4, 0x10, 4, 0, 4, 0},
      {"input 1 no type", 0x10, 4, 0x80, 4, 4, 0, 4},
  };
  for (const Case& c : cases) {
    Instance inst;
    Guarded in0(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    Guarded in1(std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16});
    Pins pins(8, 8);
    pins.Wire(in0, in1, c.flags0, c.n0, c.flags1, c.n1);
    EXPECT_EQ(1, pins.Run(inst));
    struct {
      Guarded* out;
      Guarded* in;
      size_t copied;
    } copies[2] = {{&pins.out0, &in0, c.copied0}, {&pins.out1, &in1, c.copied1}};
    for (auto& cp : copies) {
      EXPECT_EQ(0, std::memcmp(cp.out->data(), cp.in->data(), cp.copied)) << c.what;
      for (size_t i = cp.copied; i < 8; ++i) ASSERT_EQ(kStale, cp.out->data()[i]) << c.what;
    }
    for (size_t i = 0; i < c.written2; ++i) EXPECT_NE(kStale, pins.out2.data()[i]) << c.what;
    for (size_t i = c.written2; i < 8; ++i) ASSERT_EQ(kStale, pins.out2.data()[i]) << c.what;
    EXPECT_TRUE(pins.GuardsIntact()) << c.what;
  }
}

TEST(Process, NullInputDataWritesNothingFromIt) {
  for (int nulled = 0; nulled < 2; ++nulled) {
    Instance inst;
    Guarded in0(std::vector<int32_t>{5, 6}), in1(std::vector<int32_t>{1, 1});
    Pins pins(8, 8);
    pins.Wire(in0, in1, 0x04, 2, 0x04, 2);
    pins.inputs[nulled].data = nullptr;
    EXPECT_EQ(1, pins.Run(inst));
    if (nulled == 0) {
      EXPECT_TRUE(pins.out0.Stale());
      EXPECT_EQ((std::vector<int32_t>{1, 1}), pins.out1.As<int32_t>(2));
    } else {
      EXPECT_TRUE(pins.out1.Stale());
      EXPECT_EQ((std::vector<int32_t>{5, 6}), pins.out0.As<int32_t>(2));
    }
    EXPECT_TRUE(pins.out2.Stale()) << "output 2 keeps its contents";
    EXPECT_TRUE(pins.GuardsIntact());
  }
}

// The host may pass one buffer as an input and an output.
TEST(Process, AliasedBuffers) {
  enum Alias { kOut0IsIn0, kOut2IsIn0, kOut2IsIn1, kOut1IsIn1 };
  for (Alias alias : {kOut0IsIn0, kOut2IsIn0, kOut2IsIn1, kOut1IsIn1}) {
    for (bool add : {false, true}) {
      Instance inst;
      inst.plugin().addOutput = add;
      const std::vector<int16_t> a = {100, -200, 32767, 7}, b = {1, 2, -1, 7};
      Guarded in0(a), in1(b);
      Pins pins(8, 8);
      pins.Wire(in0, in1, 0x08, 4, 0x08, 4);
      if (alias == kOut0IsIn0) pins.outputs[0].data = in0.data();
      if (alias == kOut2IsIn0) pins.outputs[2].data = in0.data();
      if (alias == kOut2IsIn1) pins.outputs[2].data = in1.data();
      if (alias == kOut1IsIn1) pins.outputs[1].data = in1.data();
      EXPECT_EQ(1, pins.Run(inst));
      const std::vector<int16_t> expected = add ? std::vector<int16_t>{101, -198, 32766, 14}
                                                : std::vector<int16_t>{99, -202, 32767, 0};
      const auto out2 = static_cast<int16_t*>(pins.outputs[2].data);
      EXPECT_EQ(expected, std::vector<int16_t>(out2, out2 + 4)) << alias << " add " << add;
      const auto out0 = static_cast<int16_t*>(pins.outputs[0].data);
      EXPECT_EQ(a, std::vector<int16_t>(out0, out0 + 4)) << alias;
      EXPECT_TRUE(pins.GuardsIntact() && in0.GuardsIntact() && in1.GuardsIntact());
    }
  }
}

// The copies by memmove, then the primitive, on whatever the buffers hold
// by then: Process's result for every arrangement of buffers when both
// inputs carry one flag word and count.
void Sequence(uint32_t flags, bool add, int32_t n, void* const data[5]) {
  const unsigned char* in0 = static_cast<const unsigned char*>(data[0]);
  const unsigned char* in1 = static_cast<const unsigned char*>(data[1]);
  size_t size = 0;
  if (flags & 0x42)
    size = 8;
  else if (flags & 0x20)
    size = 4;
  else if (flags & 0x04)
    size = 4;
  else if (flags & 0x08)
    size = 2;
  else if (flags & 0x10)
    size = 1;
  if (size == 0 || n <= 0) return;
  if (data[2] && in0) std::memmove(data[2], in0, n * size);
  if (data[3] && in1) std::memmove(data[3], in1, n * size);
  if (!data[4]) return;
  auto as = [&](auto* t, const void* p) { return static_cast<decltype(t)>(p); };
  void* d = data[4];
  if (flags & 0x42) {
    const double* t = nullptr;
    (add ? VecAdd_f64 : VecSub_f64)(as(t, in1), as(t, in0), static_cast<double*>(d), n);
  } else if (flags & 0x20) {
    const float* t = nullptr;
    (add ? VecAdd_f32 : VecSub_f32)(as(t, in1), as(t, in0), static_cast<float*>(d), n);
  } else if (flags & 0x04) {
    const int32_t* t = nullptr;
    (add ? VecAddScaled_s32 : VecSubScaled_s32)(as(t, in1), as(t, in0), static_cast<int32_t*>(d), n,
                                                0);
  } else if (flags & 0x08) {
    const int16_t* t = nullptr;
    (add ? VecAddScaled_s16 : VecSubScaled_s16)(as(t, in1), as(t, in0), static_cast<int16_t*>(d), n,
                                                0);
  } else {
    const uint8_t* t = nullptr;
    (add ? VecAddScaled_u8 : VecSubScaled_u8)(as(t, in1), as(t, in0), static_cast<uint8_t*>(d), n,
                                              0);
  }
}

// Blocks of every type and mode, at counts around the vector widths and on
// both sides of the sizes where Process changes its way of working, over
// five buffers placed at random in one arena: far apart (where Process reads
// each input once), or near each other, where they overlap in every way,
// partly or as the same pointer, and sometimes null. Process must leave
// every byte of the arena as the sequence does on a copy of it.
TEST(Process, AnyLayoutGivesTheSequencesBytes) {
  const uint32_t flagWords[] = {0x42, 0x02, 0x20, 0x04, 0x08, 0x10, 0x18};
  const int32_t counts[] = {1,  2,  3,   7,   8,   15,  16,   17,   31,   33,   63,
                            64, 65, 100, 255, 256, 257, 1000, 1024, 2047, 4095, 4097};
  std::mt19937_64 rng(0x1a7007);
  int apart = 0, overlapping = 0;
  for (int round = 0; round < 3000; ++round) {
    const uint32_t flags = flagWords[rng() % std::size(flagWords)];
    const bool add = rng() & 1;
    const int32_t n = counts[rng() % std::size(counts)];
    const size_t size = (flags & 0x42) ? 8 : (flags & 0x24) ? 4 : (flags & 0x08) ? 2 : 1;
    const size_t bytes = n * size;
    // Far apart: five slots of their own, in random order, each at a random
    // element offset within its slot. Near: at any element in 2.5 blocks'
    // room. (A host's buffers hold whole, aligned elements.)
    const bool far = rng() % 3 == 0;
    const size_t slot = bytes + 64;
    const size_t room = far ? 5 * slot : bytes * 5 / 2 + 64;
    std::vector<unsigned char> arena(room + bytes);
    for (auto& byte : arena) byte = static_cast<unsigned char>(rng());
    size_t offset[5];
    size_t order[5] = {0, 1, 2, 3, 4};
    std::shuffle(order, order + 5, rng);
    for (int i = 0; i < 5; ++i) {
      if (far) {
        offset[i] = order[i] * slot + (rng() % 8) * size;
      } else {
        offset[i] = rng() % room;
        offset[i] -= offset[i] % size;
        if (rng() % 6 == 0) offset[i] = offset[rng() % (i + 1)];  // the same pointer
      }
    }
    std::vector<unsigned char> expected = arena;
    void* mine[5];
    void* theirs[5];
    for (int i = 0; i < 5; ++i) {
      const bool null = rng() % 40 == 0;
      mine[i] = null ? nullptr : arena.data() + offset[i];
      theirs[i] = null ? nullptr : expected.data() + offset[i];
    }
    bool anyOverlap = false;
    for (int i = 0; i < 5; ++i)
      for (int j = i + 1; j < 5; ++j)
        if (std::max(offset[i], offset[j]) - std::min(offset[i], offset[j]) < bytes &&
            !(i == 0 && j == 1))
          anyOverlap = true;
    bool anyNull = false;
    for (void* p : mine) anyNull = anyNull || p == nullptr;
    if (!anyNull) (anyOverlap ? overlapping : apart) += 1;

    Instance inst;
    inst.plugin().addOutput = add ? 1 : 0;
    PinBuffer pins[5];
    for (int i = 0; i < 5; ++i) pins[i] = {mine[i], flags, 0, n};
    PinBuffer* in[2] = {&pins[0], &pins[1]};
    PinBuffer* out[3] = {&pins[2], &pins[3], &pins[4]};
    ASSERT_EQ(1, inst.Process(in, out));
    Sequence(flags, add, n, theirs);
    ASSERT_EQ(expected, arena) << "round " << round << ", flags 0x" << std::hex << flags << std::dec
                               << ", n " << n << (add ? ", sum" : ", difference") << ", offsets "
                               << offset[0] << " " << offset[1] << " " << offset[2] << " "
                               << offset[3] << " " << offset[4];
  }
  // Both kinds of layout came up often.
  EXPECT_GT(apart, 500);
  EXPECT_GT(overlapping, 1000);
}

TEST(Process, ModeChangeTakesEffectAtTheNextBlock) {
  Instance inst;
  Guarded in0(std::vector<uint8_t>{200}), in1(std::vector<uint8_t>{100});
  Pins pins(1, 1);
  pins.Wire(in0, in1, 0x10, 1, 0x10, 1);
  uint8_t on = 1, off = 0;
  pins.Run(inst);
  EXPECT_EQ(100, pins.out2.data()[0]);
  inst.SetProperty(kPropAddOutput, &on);
  pins.Run(inst);
  EXPECT_EQ(255, pins.out2.data()[0]);
  inst.SetProperty(kPropAddOutput, &off);
  pins.Run(inst);
  EXPECT_EQ(100, pins.out2.data()[0]);
}

}  // namespace
