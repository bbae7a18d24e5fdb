// The host's own model of block processing on raw memory: what slot 3 must
// leave in every byte of the buffers the host hands it, for any records a
// host can hand it (any flags and counts, null pointers, buffers that alias
// or overlap). It follows the effect's contract step by step:
//   1. pin 0, then pin 1: unless the output's or the input's data pointer is
//      null or the input's count is not positive, copy count elements of the
//      input's sample type, as if through a buffer set aside (overlap-safe);
//   2. output 2, unless its data pointer is null: input 0's flags and count
//      decide; unless input 0's or input 1's data pointer is null or the count
//      is not positive, element i = input 0[i] - input 1[i] (or +), saturating
//      for the integer types, for i = 0, 1, ... in turn, each read before it
//      is written;
// where a flag word selects the first sample type that it names in the order
// 64-bit float (0x42, either bit), 32-bit float, 32-bit signed, 16-bit signed,
// 8-bit unsigned, and none if it names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/host_records.h"

namespace fxhost {

// The sample type a flag word selects: its single-type flag (0x42 for
// 64-bit float) and element size, or 0 and 0.
struct SampleSelection {
  uint32_t type;
  size_t size;
};
SampleSelection SelectSampleType(uint32_t flags);

// Where the model's output 2 step wrote, so that a comparison can allow any
// NaN where a NaN is due.
struct ModelWrite {
  uint8_t* begin = nullptr;
  uint8_t* end = nullptr;
  uint32_t type = 0;
};

// Runs the model on records whose data pointers point into the model's own
// copy of the memory.
void ModelProcess(const PinBuffer inputs[2], const PinBuffer outputs[3], bool sum,
                  ModelWrite* output2);

// Whether one element of the given type as the plug-in left it matches the
// model's: bit for bit, except that any NaN matches an expected NaN.
bool SameElement(uint32_t type, const uint8_t* got, const uint8_t* expected);

// The element as text, for findings ("-2.5 (0xC004000000000000)", "-32768").
std::string ElementText(uint32_t type, const uint8_t* element);

}  // namespace fxhost
