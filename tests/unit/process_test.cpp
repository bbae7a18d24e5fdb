// Block processing through slot 3: pass-through copies and output 2 in all
// five sample types, the flag and count rules, and buffer aliasing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "instance.h"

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
  void Wire(Guarded& in0, Guarded& in1, uint32_t flags0, int32_t n0, uint32_t flags1,
            int32_t n1) {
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
            Mix<double>(0x42, true, {1.0, 1.0, 2 * kTiny}, {above_half_ulp, std::ldexp(1.0, -53), -kTiny}));
  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ((std::vector<double>{INFINITY}), Mix<double>(0x42, false, {big}, {-big}));
  const auto zero = Mix<double>(0x42, false, {-0.0}, {0.0});
  EXPECT_TRUE(std::signbit(zero[0])) << "-0 - +0 is -0";
}

TEST(Process, Float32BothModes) {
  const float p24 = 16777216.0f;
  EXPECT_EQ((std::vector<float>{p24, p24 + 4}), Mix<float>(0x20, false, {p24, p24}, {-1.0f, -3.0f}));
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
      const std::vector<int16_t> expected =
          add ? std::vector<int16_t>{101, -198, 32766, 14} : std::vector<int16_t>{99, -202, 32767, 0};
      const auto out2 = static_cast<int16_t*>(pins.outputs[2].data);
      EXPECT_EQ(expected, std::vector<int16_t>(out2, out2 + 4)) << alias << " add " << add;
      const auto out0 = static_cast<int16_t*>(pins.outputs[0].data);
      EXPECT_EQ(a, std::vector<int16_t>(out0, out0 + 4)) << alias;
      EXPECT_TRUE(pins.GuardsIntact() && in0.GuardsIntact() && in1.GuardsIntact());
    }
  }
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
