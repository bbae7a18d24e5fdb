// Sample data for the processing checks: edge values and random values of
// each sample type, output buffers with guard elements, element-wise
// comparison with the host's own results, configuring an instance through its
// properties and one block through slot 3.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/plugin_host.h"
#include "host/reference.h"
#include "validate/check_support.h"
#include "validate/checks.h"

namespace fxhost {

// Deterministic pseudo-random numbers (xorshift64*).
class Rng {
 public:
  // Multiplying by a large odd constant spreads small, neighbouring seeds over the whole word. The
  // + 1 gives seed 0 the state 1; from a state of 0 the shifts in Next() would yield 0 forever.
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The product is only returned, not stored, so the state itself follows the plain xorshift
    // sequence. The callers that need fewer than 64 bits take them from the top, where the product
    // is mixed best.
    return state_ * 0x2545F4914F6CDD1Dull;
  }

 private:
  uint64_t state_;
};

// Declared but not defined, so using a type without a specialization below stops the build instead
// of running with no edge values.
template <class T>
struct Sample;

template <>
struct Sample<double> {
  static constexpr uint32_t kFlags = kSampleF64Mask;
  // The two values near 2^-53 catch double rounding. 1 + 2^-53 is a tie and rounds to 1, but 1 +
  // (2^-53 + 2^-105) lies just above it and must give 1 + 2^-52. Rounded to 64 bits first, the
  // small term is lost, the tie comes back and the result is 1.
  static std::vector<double> Edges() {
    const double inf = std::numeric_limits<double>::infinity();
    const double max = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    return {0.0,
            -0.0,
            1.0,
            -1.0,
            0.5,
            0.1,
            0.3,
            inf,
            -inf,
            NAN,
            max,
            -max,
            tiny,
            2 * tiny,
            std::ldexp(1.0, -53),
            std::ldexp(1.0, -53) + std::ldexp(1.0, -105),
            1e-310,
            -2.5};
  }
  static double Random(Rng& rng) {
    const uint64_t bits = rng.Next();
    // The lowest bit chooses the kind of value and is shifted out of the number. The upper 53 bits
    // divided by 2^53 lie in [0, 1), so the result lies in [-1, 1), where sums and differences
    // stay finite.
    if (bits & 1) return (static_cast<double>(bits >> 11) / 9007199254740992.0) * 2.0 - 1.0;
    double value;
    std::memcpy(&value, &bits, sizeof value);  // any bit pattern, NaNs included
    return value;
  }
  // 17 significant digits identify a double; the bit pattern also tells NaNs with different
  // payloads apart.
  static std::string Format(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llX)", v, static_cast<unsigned long long>(bits));
    return text;
  }
};

template <>
struct Sample<float> {
  static constexpr uint32_t kFlags = kSampleF32;
  // 16777216 is 2^24, where float stops holding every integer: adding 1 is a tie that rounds back
  // to 16777216. 1e-40f is subnormal.
  static std::vector<float> Edges() {
    const float inf = std::numeric_limits<float>::infinity();
    const float max = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    return {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.1f,     16777216.0f, -3.0f, inf,
            -inf, NAN,   max,  -max,  tiny, 2 * tiny, 1e-40f,      -2.5f};
  }
  static float Random(Rng& rng) {
    const uint64_t bits = rng.Next();
    // 24 bits convert to float exactly, so dividing by 2^24 stays below 1 and the result lies in
    // [-1, 1).
    if (bits & 1) return static_cast<float>(bits >> 40) / 16777216.0f * 2.0f - 1.0f;
    const uint32_t word = static_cast<uint32_t>(bits >> 32);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
  }
  static std::string Format(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", v, bits);
    return text;
  }
};

template <>
struct Sample<int32_t> {
  static constexpr uint32_t kFlags = kSampleS32;
  // Pairs on both sides of the saturation limits: 2^30 + 2^30 is one past INT32_MAX and must
  // clamp, while -2^30 - 2^30 is exactly INT32_MIN and must not.
  static std::vector<int32_t> Edges() {
    return {0,
            1,
            -1,
            2,
            INT32_MAX,
            INT32_MIN,
            INT32_MAX - 1,
            INT32_MIN + 1,
            1 << 30,
            -(1 << 30),
            123456789,
            -987654321};
  }
  static int32_t Random(Rng& rng) { return static_cast<int32_t>(rng.Next() >> 32); }
  static std::string Format(int32_t v) { return std::to_string(v); }
};

template <>
struct Sample<int16_t> {
  static constexpr uint32_t kFlags = kSampleS16;
  // 16384 + 16384 = 32768 is one too many and clamps to 32767; -16384 - 16384 = -32768 just fits;
  // 30000 - -30000 = 60000 is far outside.
  static std::vector<int16_t> Edges() {
    return {0, 1, -1, 2, 32767, -32768, 32766, -32767, 30000, -30000, 16384, -16384};
  }
  static int16_t Random(Rng& rng) { return static_cast<int16_t>(rng.Next() >> 48); }
  static std::string Format(int16_t v) { return std::to_string(v); }
};

template <>
struct Sample<uint8_t> {
  static constexpr uint32_t kFlags = kSampleU8;
  // 10 - 20 must clamp to 0 and 200 + 100 to 255, whereas 127 + 128 = 255 just fits.
  static std::vector<uint8_t> Edges() {
    return {0, 1, 2, 10, 20, 100, 127, 128, 129, 200, 254, 255};
  }
  static uint8_t Random(Rng& rng) { return static_cast<uint8_t>(rng.Next() >> 56); }
  static std::string Format(uint8_t v) { return std::to_string(v); }
};

// Block lengths that cross every usual vector width and its tails.
const int32_t kLengths[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 100, 255, 1000, 4099};

// Input data of length n: the cross product of the edge values first (a
// takes the edges in order, b steps through them once per round), then
// random values.
template <class T>
void MakeInputs(int32_t n, uint64_t seed, std::vector<T>* a, std::vector<T>* b) {
  const std::vector<T> edges = Sample<T>::Edges();
  const size_t k = edges.size();
  Rng rng(seed);
  a->resize(n);
  b->resize(n);
  // Starts each seed at another place in the table, so that blocks too short for all pairs do not
  // all test the same ones. With 18 edges, seed 5 begins with the pair (edges[5], edges[0]).
  const size_t offset = static_cast<size_t>(seed % k);
  for (int32_t i = 0; i < n; ++i) {
    const size_t j = static_cast<size_t>(i) + offset;
    // The bound is on i, not on j: any k * k consecutive values of j hit each pair exactly once,
    // whatever the offset. For double that is 18 * 18 = 324 pairs, so a block of 300 has no random
    // values and one of 1000 has 676.
    if (static_cast<size_t>(i) < k * k) {
      (*a)[i] = edges[j % k];
      (*b)[i] = edges[(j / k) % k];
    } else {
      (*a)[i] = Sample<T>::Random(rng);
      (*b)[i] = Sample<T>::Random(rng);
    }
  }
}

constexpr int kGuard = 8;  // elements past each output that must stay untouched
constexpr uint8_t kFill = 0xCD;

// One output pin's buffer with room for a guard after n elements.
template <class T>
struct OutBuffer {
  explicit OutBuffer(size_t n) : data(n + kGuard) {
    // Fills the elements as well as the guard. Left at zero, an element that was never written
    // would pass wherever the expected result is 0.
    std::memset(data.data(), kFill, data.size() * sizeof(T));
  }
  // from counts elements, not bytes. Comparing bytes also finds a write that changed just part of
  // an element.
  bool Untouched(size_t from) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t i = from * sizeof(T); i < data.size() * sizeof(T); ++i)
      if (bytes[i] != kFill) return false;
    return true;
  }
  std::vector<T> data;
};

// Compares n elements of got with expected (a function of the index) and
// reports the first mismatch and how many there are.
template <class T, class Expected>
void ExpectElements(Report& r, const std::string& what, const T* got, int32_t n, Expected expected,
                    const std::vector<T>& a, const std::vector<T>& b) {
  int32_t wrong = 0;
  int32_t first = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (!SameResult(got[i], expected(i))) {
      if (first < 0) first = i;
      ++wrong;
    }
  }
  // One finding per block, however many elements are wrong. Here first is a valid index, and
  // expected is called again for it, so it must return the same value each time for the same
  // index.
  if (wrong > 0)
    r.Fail("%s: %d of %d elements wrong; first at %d: got %s, expected %s (inputs %s, %s)",
           what.c_str(), wrong, n, first, Sample<T>::Format(got[first]).c_str(),
           Sample<T>::Format(expected(first)).c_str(), Sample<T>::Format(a[first]).c_str(),
           Sample<T>::Format(b[first]).c_str());
}

// One block through slot 3 with separate buffers; everything checked.
template <class T>
void ProcessBlock(Report& r, Slots e, InstanceState& state, const uint32_t flags[5],
                  const std::vector<T>& a, const std::vector<T>& b, bool sum,
                  const std::string& label) {
  // The length comes from a alone; b must have at least as many elements.
  const int32_t n = static_cast<int32_t>(a.size());
  // The plug-in gets copies. a and b stay as they were, to show a changed input and to compute the
  // expected results.
  std::vector<T> in0 = a;
  std::vector<T> in1 = b;
  OutBuffer<T> out[3] = {OutBuffer<T>(n), OutBuffer<T>(n), OutBuffer<T>(n)};
  PinBuffer pins[5] = {{in0.data(), flags[0], 0, n},
                       {in1.data(), flags[1], 0, n},
                       {out[0].data.data(), flags[2], 0, n},
                       {out[1].data.data(), flags[3], 0, n},
                       {out[2].data.data(), flags[4], 0, n}};
  PinBuffer* inputs[2] = {&pins[0], &pins[1]};
  PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};
  r.Step("Process, " + label);
  // Drops the calls of earlier operations, so that whatever is recorded afterwards was made by
  // Process. state must be the one that belongs to e's instance.
  state.calls.clear();
  const int32_t result = e->Process(inputs, outputs, 0);
  if (result != 1) r.Fail("%s: Process returned %d, expected 1", label.c_str(), result);
  if (!state.calls.empty())
    r.Fail("%s: Process called the host: %s", label.c_str(), state.CallSummary().c_str());
  // Bytes are compared because == would call an unchanged NaN different and miss a change from 0.0
  // to -0.0.
  if (std::memcmp(in0.data(), a.data(), n * sizeof(T)) != 0 ||
      std::memcmp(in1.data(), b.data(), n * sizeof(T)) != 0)
    r.Fail("%s: Process changed an input", label.c_str());
  ExpectElements(
      r, label + ", output 0", out[0].data.data(), n, [&](int32_t i) { return a[i]; }, a, b);
  ExpectElements(
      r, label + ", output 1", out[1].data.data(), n, [&](int32_t i) { return b[i]; }, a, b);
  ExpectElements(
      r, label + ", output 2", out[2].data.data(), n,
      [&](int32_t i) { return Mixed(a[i], b[i], sum); }, a, b);
  for (int k = 0; k < 3; ++k)
    if (!out[k].Untouched(n))
      r.Fail("%s: output %d written past its %d elements", label.c_str(), k, n);
}

// Sets the pin type and the mode through the properties, as a host does, and
// returns the flags the host now has for the five pins.
template <class T>
bool Configure(Report& r, Fixture& f, bool sum, uint32_t flags[5]) {
  PinTypeRecord pinType = MakePinType(Sample<T>::kFlags);
  r.Step("SetProperty(0) to " + std::string(SampleTypeName(Sample<T>::kFlags)));
  f->SetProperty(0, &pinType, 0);
  for (int i = 0; i < 5; ++i) {
    // Pins 0 and 1 are the inputs and 2 to 4 the outputs, so i = 4 is outputPin[2]. The flags come
    // from the host's state, not from the record just sent: the new type must have reached every
    // pin there.
    const PinTypeRecord& pin = i < 2 ? f.state.inputPin[i] : f.state.outputPin[i - 2];
    flags[i] = pin.flags & kSampleTypeMask;
    if (flags[i] != Sample<T>::kFlags) {
      r.Fail("after SetProperty(0) %s pin %d has sample flags 0x%02X, expected 0x%02X",
             i < 2 ? "input" : "output", i < 2 ? i : i - 2, flags[i], Sample<T>::kFlags);
      // The mode is not set yet and the later entries of flags are not filled, so a caller must
      // not process a block after false.
      return false;
    }
  }
  uint8_t mode = sum ? 1 : 0;
  r.Step(sum ? "SetProperty(1, 1)" : "SetProperty(1, 0)");
  f->SetProperty(1, &mode, 0);
  return true;
}

}  // namespace fxhost
