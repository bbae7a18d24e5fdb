/*
 * Computes what a processing block is expected to write, as a model to compare real output with.
 * ModelProcess copies the two inputs to the first two outputs and mixes them into the third,
 * reporting which bytes it wrote there. SelectSampleType settles the element type from the flags,
 * and its result is the type that SameElement and ElementText take to compare or print single
 * elements.
 */
#include "validate/block_model.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/reference.h"

namespace fxhost {

namespace {

// Copies the bytes out, so the address needs no alignment for T.
template <class T>
T Load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void MixElements(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, bool sum) {
  for (int32_t i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>(i) * sizeof(T);
    const T value = Mixed(Load<T>(a + at), Load<T>(b + at), sum);
    std::memcpy(out + at, &value, sizeof value);
  }
}

}  // namespace

// The order of the tests decides when several flags are set: 64-bit float wins over 32-bit float,
// and floats win over integers. A match on any bit of kSampleF64Mask returns the whole mask, which
// the switches below rely on. Size 0 means no known type.
SampleSelection SelectSampleType(uint32_t flags) {
  if (flags & kSampleF64Mask) return {kSampleF64Mask, 8};
  if (flags & kSampleF32) return {kSampleF32, 4};
  if (flags & kSampleS32) return {kSampleS32, 4};
  if (flags & kSampleS16) return {kSampleS16, 2};
  if (flags & kSampleU8) return {kSampleU8, 1};
  return {0, 0};
}

void ModelProcess(const PinBuffer inputs[2], const PinBuffer outputs[3], bool sum,
                  ModelWrite* output2) {
  *output2 = ModelWrite{};
  for (int pin = 0; pin < 2; ++pin) {
    const PinBuffer& in = inputs[pin];
    const PinBuffer& out = outputs[pin];
    const SampleSelection type = SelectSampleType(in.flags);
    if (out.data == nullptr || in.data == nullptr || in.count <= 0 || type.size == 0) continue;
    // memmove and not memcpy, as a host may pass the same buffer for input and output.
    std::memmove(out.data, in.data, static_cast<size_t>(in.count) * type.size);
  }
  const PinBuffer& out = outputs[2];
  // Type and count come from input 0 alone, so input 1 must hold at least as many elements of the
  // same type.
  const SampleSelection type = SelectSampleType(inputs[0].flags);
  const int32_t n = inputs[0].count;
  if (out.data == nullptr || inputs[0].data == nullptr || inputs[1].data == nullptr || n <= 0 ||
      type.size == 0)
    return;
  const auto* a = static_cast<const uint8_t*>(inputs[0].data);
  const auto* b = static_cast<const uint8_t*>(inputs[1].data);
  auto* d = static_cast<uint8_t*>(out.data);
  switch (type.type) {
    case kSampleF64Mask: MixElements<double>(a, b, d, n, sum); break;
    case kSampleF32: MixElements<float>(a, b, d, n, sum); break;
    case kSampleS32: MixElements<int32_t>(a, b, d, n, sum); break;
    case kSampleS16: MixElements<int16_t>(a, b, d, n, sum); break;
    case kSampleU8: MixElements<uint8_t>(a, b, d, n, sum); break;
  }
  *output2 = ModelWrite{d, d + static_cast<size_t>(n) * type.size, type.type};
}

// Floating-point values go through SameResult, while integers must match byte for byte.
bool SameElement(uint32_t type, const uint8_t* got, const uint8_t* expected) {
  switch (type) {
    case kSampleF64Mask: return SameResult(Load<double>(got), Load<double>(expected));
    case kSampleF32: return SameResult(Load<float>(got), Load<float>(expected));
    default: return std::memcmp(got, expected, SelectSampleType(type).size) == 0;
  }
}

// 17 and 9 significant digits are enough to tell any two double or float values apart; the raw
// bits also separate NaNs, which print alike.
std::string ElementText(uint32_t type, const uint8_t* element) {
  char text[64];
  switch (type) {
    case kSampleF64Mask: {
      uint64_t bits = Load<uint64_t>(element);
      std::snprintf(text, sizeof text, "%.17g (0x%016llX)", Load<double>(element),
                    static_cast<unsigned long long>(bits));
      break;
    }
    case kSampleF32:
      std::snprintf(text, sizeof text, "%.9g (0x%08X)", Load<float>(element),
                    Load<uint32_t>(element));
      break;
    case kSampleS32: std::snprintf(text, sizeof text, "%d", Load<int32_t>(element)); break;
    case kSampleS16: std::snprintf(text, sizeof text, "%d", Load<int16_t>(element)); break;
    default: std::snprintf(text, sizeof text, "%u", element[0]); break;
  }
  return text;
}

}  // namespace fxhost
