// Block processing as the host configures it: every sample type in both
// modes, null outputs, count 0, in-place buffers and mode switches.
#include <cinttypes>
#include <cstring>
#include <string>

#include "validate/check_samples.h"
#include "validate/check_support.h"

namespace fxhost {

namespace {

// Runs one sample type in one mode, both fixed at compile time, over all of kLengths on a single
// instance. The instance is configured once, so state carried over from one block length to the
// next would show as well.
template <class T, bool kSum>
void CheckProcessing(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  uint32_t flags[5];
  if (!Configure<T>(r, f, kSum, flags)) return;
  for (int32_t n : kLengths) {
    std::vector<T> a, b;
    // The number given to MakeInputs depends on length and mode: a length of 10 gives 70 for the
    // difference and 71 for the sum.
    MakeInputs<T>(n, static_cast<uint64_t>(n) * 7 + kSum, &a, &b);
    ProcessBlock<T>(r, f.get(), f.state, flags, a, b, kSum, "n = " + std::to_string(n));
  }
  // The branch is compiled for double alone. The instance keeps the configuration made above; only
  // the flags handed over with the blocks change.
  if constexpr (std::is_same_v<T, double>) {
    // Either bit of 0x42 selects 64-bit float.
    for (uint32_t bit : {0x02u, 0x40u}) {
      // All five pins carry the same single bit, inputs and outputs alike, so no pin still shows
      // the flags that Configure delivered.
      const uint32_t single[5] = {bit, bit, bit, bit, bit};
      std::vector<T> a, b;
      MakeInputs<T>(300, bit, &a, &b);
      char label[32];
      std::snprintf(label, sizeof label, "flags 0x%02X", bit);
      ProcessBlock<T>(r, f.get(), f.state, single, a, b, kSum, label);
    }
  }
}

// Nulls one output at a time and expects the other two to be complete. The type is 16-bit and the
// mode is difference throughout.
void CheckNullOutputs(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  uint32_t flags[5];
  if (!Configure<int16_t>(r, f, false, flags)) return;
  const int32_t n = 37;
  std::vector<int16_t> a, b;
  MakeInputs<int16_t>(n, 11, &a, &b);
  for (int skip = 0; skip < 3; ++skip) {
    OutBuffer<int16_t> out[3] = {OutBuffer<int16_t>(n), OutBuffer<int16_t>(n),
                                 OutBuffer<int16_t>(n)};
    // Each round works on fresh copies of the inputs, while the expected values are computed from
    // a and b, which Process never gets to see.
    std::vector<int16_t> in0 = a, in1 = b;
    PinBuffer pins[5] = {{in0.data(), flags[0], 0, n},
                         {in1.data(), flags[1], 0, n},
                         {out[0].data.data(), flags[2], 0, n},
                         {out[1].data.data(), flags[3], 0, n},
                         {out[2].data.data(), flags[4], 0, n}};
    // Pins 0 and 1 are the inputs, so output 0 is pin 2 and skip = 1 clears pin 3. The count stays
    // at 37: the null pointer alone must cause the skip.
    pins[2 + skip].data = nullptr;
    PinBuffer* inputs[2] = {&pins[0], &pins[1]};
    PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};
    const std::string label = "output " + std::to_string(skip) + " null";
    r.Step("Process, " + label);
    ExpectInt(r, "Process result", f->Process(inputs, outputs, 0), 1);
    for (int k = 0; k < 3; ++k) {
      const std::string what = label + ", output " + std::to_string(k);
      if (k == skip) {
        if (!out[k].Untouched(0)) r.Fail("%s: the skipped buffer was written", what.c_str());
        continue;
      }
      // Outputs 0 and 1 are plain copies of inputs 0 and 1, and output 2 is the mix. With output 0
      // or 1 null, the mix must still be right, so it cannot depend on those copies having been
      // written.
      if (k == 2)
        ExpectElements(
            r, what, out[k].data.data(), n, [&](int32_t i) { return Mixed(a[i], b[i], false); }, a,
            b);
      else
        ExpectElements(
            r, what, out[k].data.data(), n, [&](int32_t i) { return k == 0 ? a[i] : b[i]; }, a, b);
    }
  }
}

// Separates the two counts that Process has to follow: outputs 0 and 2 go by input 0, output 1 by
// input 1. With counts 0 and 5, using the wrong one either writes to outputs 0 and 2 or leaves
// output 1 empty.
void CheckZeroCount(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  uint32_t flags[5];
  if (!Configure<double>(r, f, false, flags)) return;
  std::vector<double> a, b;
  MakeInputs<double>(9, 5, &a, &b);
  OutBuffer<double> out[3] = {OutBuffer<double>(9), OutBuffer<double>(9), OutBuffer<double>(9)};
  // Input 0 has no samples, input 1 has five: pin 1 is copied by its own count.
  PinBuffer pins[5] = {{a.data(), flags[0], 0, 0},
                       {b.data(), flags[1], 0, 5},
                       {out[0].data.data(), flags[2], 0, 0},
                       {out[1].data.data(), flags[3], 0, 5},
                       {out[2].data.data(), flags[4], 0, 0}};
  PinBuffer* inputs[2] = {&pins[0], &pins[1]};
  PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};
  r.Step("Process with input 0's count 0");
  ExpectInt(r, "Process result", f->Process(inputs, outputs, 0), 1);
  if (!out[0].Untouched(0)) r.Fail("count 0: output 0 was written");
  if (!out[2].Untouched(0)) r.Fail("count 0: output 2 was written");
  ExpectElements(
      r, "count 0: output 1", out[1].data.data(), 5, [&](int32_t i) { return b[i]; }, a, b);
  // The buffer was made for nine samples, so a copy that ran on past the five of input 1 would
  // first land in elements 5 to 8.
  if (!out[1].Untouched(5)) r.Fail("count 0: output 1 written past input 1's 5 samples");
}

// Expects a configured instance whose mode already matches sum. The flags are indexed by pin: 0
// and 1 for the inputs, 2 to 4 for the outputs.
template <class T>
void InPlaceCases(Report& r, Fixture& f, const uint32_t flags[5], bool sum) {
  const int32_t n = 203;
  std::vector<T> a, b;
  MakeInputs<T>(n, 3, &a, &b);
  const char* type = SampleTypeName(Sample<T>::kFlags);
  // Case 0: input 0 is also output 0. Case 1: output 2 is input 0's buffer.
  // Case 2: output 2 is input 1's buffer.
  for (int shared = 0; shared < 3; ++shared) {
    // Processing in place overwrites an input, so every case needs new copies; a and b stay intact
    // as the reference.
    std::vector<T> in0 = a, in1 = b;
    OutBuffer<T> out[3] = {OutBuffer<T>(n), OutBuffer<T>(n), OutBuffer<T>(n)};
    PinBuffer pins[5] = {{in0.data(), flags[0], 0, n},
                         {in1.data(), flags[1], 0, n},
                         {out[0].data.data(), flags[2], 0, n},
                         {out[1].data.data(), flags[3], 0, n},
                         {out[2].data.data(), flags[4], 0, n}};
    static const char* kCase[] = {"input 0 = output 0", "output 2 = input 0", "output 2 = input 1"};
    T* out0 = out[0].data.data();
    T* out2 = out[2].data.data();
    if (shared == 0) out0 = in0.data();
    // Here the mix replaces input 0 while output 0 must still receive the original samples. For a
    // sum with a = 5 and b = 3 the shared buffer ends as 8 and output 0 must hold 5. Writing the
    // mix before the copy would put 8 in both.
    if (shared == 1) out2 = in0.data();
    // The same conflict for input 1: with those numbers output 1 must hold 3, not 8.
    if (shared == 2) out2 = in1.data();
    pins[2].data = out0;
    pins[4].data = out2;
    PinBuffer* inputs[2] = {&pins[0], &pins[1]};
    PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};
    const std::string label =
        std::string(type) + (sum ? " sum, " : " difference, ") + kCase[shared];
    r.Step("Process, " + label);
    ExpectInt(r, "Process result", f->Process(inputs, outputs, 0), 1);
    // Results are read through out0 and out2, which point to the buffers actually used, shared or
    // not. In case 0 this also shows that input 0 survived being its own output.
    ExpectElements(
        r, label + ", output 0", out0, n, [&](int32_t i) { return a[i]; }, a, b);
    ExpectElements(
        r, label + ", output 1", out[1].data.data(), n, [&](int32_t i) { return b[i]; }, a, b);
    ExpectElements(
        r, label + ", output 2", out2, n, [&](int32_t i) { return Mixed(a[i], b[i], sum); }, a, b);
  }
}

// Every pairing of mode and type gets its own instance, which ends with its block before the next
// one is made. A failed load ends the whole check, whereas a failed Configure skips only that
// pairing.
void CheckInPlace(const Library& lib, Report& r) {
  for (bool sum : {false, true}) {
    {
      Fixture f(lib, r);
      if (!f) return;
      uint32_t flags[5];
      if (Configure<int16_t>(r, f, sum, flags)) InPlaceCases<int16_t>(r, f, flags, sum);
    }
    {
      Fixture f(lib, r);
      if (!f) return;
      uint32_t flags[5];
      if (Configure<double>(r, f, sum, flags)) InPlaceCases<double>(r, f, flags, sum);
    }
  }
}

void CheckModeSwitch(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  uint32_t flags[5];
  if (!Configure<uint8_t>(r, f, false, flags)) return;
  std::vector<uint8_t> a, b;
  MakeInputs<uint8_t>(144, 1, &a, &b);
  // Each block uses the switch as it was set before the block.
  for (bool sum : {false, true, true, false}) {
    uint8_t mode = sum ? 1 : 0;
    r.Step(sum ? "SetProperty(1, 1)" : "SetProperty(1, 0)");
    // Only the property changes; the pins are not configured again. The inputs are the same for
    // every block, so the mode alone decides what output 2 must hold.
    f->SetProperty(1, &mode, 0);
    ProcessBlock<uint8_t>(r, f.get(), f.state, flags, a, b, sum,
                          sum ? "after switching to sum" : "after switching to difference");
  }
  // Another instance keeps its own mode.
  Fixture other(lib, r);
  if (!other) return;
  uint32_t otherFlags[5];
  if (!Configure<uint8_t>(r, other, true, otherFlags)) return;
  // The first instance runs after the second was set to sum. If the mode were shared between them,
  // this block would come out as a sum.
  ProcessBlock<uint8_t>(r, f.get(), f.state, flags, a, b, false, "first instance, difference");
  ProcessBlock<uint8_t>(r, other.get(), other.state, otherFlags, a, b, true,
                        "second instance, sum");
}

}  // namespace

// The template arguments choose type and mode and must agree with the id and text beside them,
// since nothing else ties them together. Saturating means that 200 + 100 in 8-bit unsigned gives
// 255, where wrapping would give 44, and that 30000 + 10000 in 16-bit signed gives 32767, not
// -25536.
std::vector<Check> ProcessChecks() {
  return {
      {"process.f64.diff", "64-bit float difference, every length, flags 0x02 and 0x40 included",
       "a null test needs the exact IEEE results", CheckProcessing<double, false>},
      {"process.f64.sum", "64-bit float sum, every length, flags 0x02 and 0x40 included",
       "a mix needs the exact IEEE results", CheckProcessing<double, true>},
      {"process.f32.diff", "32-bit float difference, every length",
       "a null test needs the exact IEEE results", CheckProcessing<float, false>},
      {"process.f32.sum", "32-bit float sum, every length", "a mix needs the exact IEEE results",
       CheckProcessing<float, true>},
      {"process.s32.diff", "32-bit signed saturating difference, every length",
       "integer results must saturate, never wrap", CheckProcessing<int32_t, false>},
      {"process.s32.sum", "32-bit signed saturating sum, every length",
       "integer results must saturate, never wrap", CheckProcessing<int32_t, true>},
      {"process.s16.diff", "16-bit signed saturating difference, every length",
       "integer results must saturate, never wrap", CheckProcessing<int16_t, false>},
      {"process.s16.sum", "16-bit signed saturating sum, every length",
       "integer results must saturate, never wrap", CheckProcessing<int16_t, true>},
      {"process.u8.diff", "8-bit unsigned saturating difference, every length",
       "integer results must saturate, never wrap", CheckProcessing<uint8_t, false>},
      {"process.u8.sum", "8-bit unsigned saturating sum, every length",
       "integer results must saturate, never wrap", CheckProcessing<uint8_t, true>},
      {"process.null-outputs", "an output with a null data pointer is skipped, the others written",
       "a host passes null for an output it does not use", CheckNullOutputs},
      {"process.zero-count", "input 0's count 0 leaves outputs 0 and 2 untouched",
       "hosts send empty blocks at the start and end of a stream", CheckZeroCount},
      {"process.in-place", "one buffer as input and output, in the three documented ways",
       "a host may process in place to save memory", CheckInPlace},
      {"process.mode-switch", "Add Output takes effect at the next block, per instance",
       "a user switches the mode while the graph runs", CheckModeSwitch},
  };
}

}  // namespace fxhost
