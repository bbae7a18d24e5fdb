// The five sample types and how a pin's flag word selects one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/host_records.h"

enum class SampleType { kNone, kF64, kF32, kS32, kS16, kU8 };

// The flag masks are tested in the order of this function; the first that
// matches decides. A flag word naming more than one type (other than the two
// bits of 0x42, which both mean 64-bit float) therefore selects only the first:
// running a second primitive over the same output would reinterpret, and
// corrupt, the first one's result.
constexpr SampleType SampleTypeOf(uint32_t flags) {
  if (flags & kSampleF64Mask) return SampleType::kF64;
  if (flags & kSampleF32) return SampleType::kF32;
  if (flags & kSampleS32) return SampleType::kS32;
  if (flags & kSampleS16) return SampleType::kS16;
  if (flags & kSampleU8) return SampleType::kU8;
  return SampleType::kNone;
}

constexpr size_t ElementSize(SampleType type) {
  switch (type) {
    case SampleType::kF64: return 8;
    case SampleType::kF32:
    case SampleType::kS32: return 4;
    case SampleType::kS16: return 2;
    case SampleType::kU8: return 1;
    case SampleType::kNone: break;
  }
  return 0;
}
