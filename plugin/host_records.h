// Records exchanged with the host. Their layouts are fixed by the host; the
// sizes and offsets are checked at compile time on the 32-bit target.
#pragma once

#include <cstddef>
#include <cstdint>

// One pin's block of samples.
struct PinBuffer {
  void* data;        // sample data, or null for an output that is not to be written
  uint32_t flags;    // sample-type flags
  int32_t reserved;  // not used by the effect
  int32_t count;     // number of samples in the block
};

// Sample-type flags of PinBuffer and PinTypeRecord.
constexpr uint32_t kSampleF64Mask = 0x42;  // either bit means 64-bit float
constexpr uint32_t kSampleF32 = 0x20;
constexpr uint32_t kSampleS32 = 0x04;
constexpr uint32_t kSampleS16 = 0x08;
constexpr uint32_t kSampleU8 = 0x10;

// The value of the "Pin Type" property; the host owns it. The effect reads the
// flag word and sets the applied byte, and passes the rest on unread.
struct PinTypeRecord {
  uint32_t word0;
  uint32_t flags;  // offset 4
  uint8_t applied;  // offset 8
  uint8_t bytes9[3];
  uint32_t words[12];
};

// Only these bits in PinTypeRecord::flags make the effect apply a new pin type.
constexpr uint32_t kPinTypeApplyMask = 0x001 | 0x002 | 0x100;

constexpr size_t kPropertyTextSize = 280;

// What the effect tells the host about one property when registering it.
struct PropertyOptionList;
struct PropertyDescriptor {
  char name[kPropertyTextSize];
  uint8_t enabled;  // offset 280, always 1
  uint8_t pad281[3];
  int32_t kind;       // offset 284
  int32_t valueSize;  // offset 288
  int32_t word292;    // offset 292
  PropertyOptionList* options;  // offset 296
};

// The option texts of a switch property.
struct PropertyOptionList {
  int32_t word0;  // always 4
  int32_t size;   // the list's own size in bytes
  char option[2][kPropertyTextSize];
  uint8_t tail[4];
};

// Input/output information the host asks for through GetIoInfo.
struct IoInfoRecord {
  int32_t word0;  // left to the host
  int32_t word1;
  uint8_t byte8;  // only the first byte of word 2 is written
  uint8_t pad9[3];
  int32_t word3;
  int32_t word4;
};

// The defaults the host asks for before creating any instance.
struct EffectDefaults {
  int32_t inputPins;   // word 0
  int32_t outputPins;  // word 1
  int32_t word2;       // left as the host set it
  int32_t word3;       // left as the host set it
  int32_t word4;
};

static_assert(sizeof(PropertyOptionList) == 572, "PropertyOptionList is 572 bytes");
static_assert(offsetof(PropertyOptionList, option) == 8);
static_assert(offsetof(PropertyOptionList, tail) == 568);
static_assert(sizeof(PinTypeRecord) == 60, "PinTypeRecord is 60 bytes");
static_assert(offsetof(PinTypeRecord, flags) == 4);
static_assert(offsetof(PinTypeRecord, applied) == 8);
static_assert(sizeof(IoInfoRecord) == 20, "IoInfoRecord is 20 bytes");
static_assert(offsetof(IoInfoRecord, byte8) == 8);
static_assert(offsetof(IoInfoRecord, word3) == 12);
static_assert(sizeof(EffectDefaults) == 20);
static_assert(offsetof(PropertyDescriptor, enabled) == 280);
static_assert(offsetof(PropertyDescriptor, kind) == 284);
static_assert(offsetof(PropertyDescriptor, valueSize) == 288);
static_assert(offsetof(PropertyDescriptor, word292) == 292);
static_assert(offsetof(PropertyDescriptor, options) == 296);

#if defined(__i386__)
static_assert(sizeof(PinBuffer) == 16, "PinBuffer is 16 bytes");
static_assert(offsetof(PinBuffer, flags) == 4);
static_assert(offsetof(PinBuffer, count) == 12);
static_assert(sizeof(PropertyDescriptor) == 300, "PropertyDescriptor is 300 bytes");
#endif
