// Pin records as a host can hand them to slot 3: flag words with several
// sample types, none or unknown bits; counts of 0, 1, negative and large;
// null data pointers; buffers that are one another or overlap. Every buffer
// lies against an inaccessible page, once after its end and once before its
// start, so that reads and writes outside it fault. Every byte of every buffer
// is compared with the host's own model of block processing (block_model.h).
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/guarded.h"
#include "validate/block_model.h"
#include "validate/check_samples.h"
#include "validate/check_support.h"

namespace fxhost {

namespace {

constexpr int kPins = 5;  // input 0, input 1, output 0, output 1, output 2
const char* const kPinNames[kPins] = {"input 0", "input 1", "output 0", "output 1", "output 2"};
constexpr int kIn0 = 0, kIn1 = 1, kOut0 = 2, kOut1 = 3, kOut2 = 4;

// One block as a host hands it over. The outputs carry their inputs' flags
// and counts (output 2 input 0's), as the host fills them; each buffer has
// room for as many samples of `type` as its input's count (input 1 for at
// least input 0's count as well).
struct Layout {
  std::string label;
  uint32_t type;  // what the buffers hold; rooms and shifts are in its elements
  uint32_t flags[2];
  int32_t count[2];
  bool sum = false;
  bool null[kPins] = {};
  int share[kPins] = {-1, -1, -1, -1, -1};  // the pin whose buffer this pin's data lies in
  int32_t shift[kPins] = {};                // elements from that pin's data

  Layout(std::string name, uint32_t sampleType, int32_t n)
      : label(std::move(name)), type(sampleType), flags{sampleType, sampleType}, count{n, n} {}
  Layout& Flags(uint32_t in0, uint32_t in1) {
    flags[0] = in0;
    flags[1] = in1;
    return *this;
  }
  Layout& Counts(int32_t in0, int32_t in1) {
    count[0] = in0;
    count[1] = in1;
    return *this;
  }
  Layout& Null(int pin) {
    null[pin] = true;
    return *this;
  }
  Layout& Share(int pin, int with, int32_t elements = 0) {
    share[pin] = with;
    shift[pin] = elements;
    return *this;
  }
  Layout& Sum() {
    sum = true;
    return *this;
  }
};

int32_t Room(const Layout& l, int pin) {
  const int32_t c0 = std::max(l.count[0], 0);
  const int32_t c1 = std::max(l.count[1], 0);
  switch (pin) {
    case kIn1: return std::max(c0, c1);
    case kOut1: return c1;
    default: return c0;
  }
}

uint32_t PinFlags(const Layout& l, int pin) { return l.flags[pin == kIn1 || pin == kOut1]; }
int32_t PinCount(const Layout& l, int pin) { return l.count[pin == kIn1 || pin == kOut1]; }

const char* PlacementName(GuardedRegion::Placement placement) {
  return placement == GuardedRegion::kEndAtGuard ? "buffers end at a guard page"
                                                 : "buffers start at a guard page";
}

template <class T>
void FillWith(uint8_t* bytes, size_t size, Rng& rng) {
  for (size_t at = 0; at + sizeof(T) <= size; at += sizeof(T)) {
    const T value = Sample<T>::Random(rng);
    std::memcpy(bytes + at, &value, sizeof value);
  }
}

void Fill(uint32_t type, uint8_t* bytes, size_t size, Rng& rng) {
  switch (type) {
    case kSampleF64Mask: FillWith<double>(bytes, size, rng); break;
    case kSampleF32: FillWith<float>(bytes, size, rng); break;
    case kSampleS32: FillWith<int32_t>(bytes, size, rng); break;
    case kSampleS16: FillWith<int16_t>(bytes, size, rng); break;
    default: FillWith<uint8_t>(bytes, size, rng); break;
  }
}

// Runs one layout in one placement and compares every byte of every buffer
// with the model.
void RunLayout(Report& r, Fixture& f, const Layout& l, GuardedRegion::Placement placement,
               uint64_t seed) {
  const size_t unit = SelectSampleType(l.type).size;
  const std::string label =
      l.label + (l.sum ? ", sum" : ", difference") + ", " + PlacementName(placement);
  // Which buffer (region) each pin lies in, and where.
  int region[kPins];
  int64_t offset[kPins];  // elements from the region's start
  std::vector<int> owners;
  for (int pin = 0; pin < kPins; ++pin) {
    if (l.share[pin] < 0) {
      region[pin] = static_cast<int>(owners.size());
      owners.push_back(pin);
      offset[pin] = 0;
    }
  }
  for (int pin = 0; pin < kPins; ++pin) {
    if (l.share[pin] >= 0) {
      region[pin] = region[l.share[pin]];
      offset[pin] = offset[l.share[pin]] + l.shift[pin];
    }
  }
  std::vector<int64_t> low(owners.size(), 0), high(owners.size(), 0);
  for (int pin = 0; pin < kPins; ++pin) {
    low[region[pin]] = std::min(low[region[pin]], offset[pin]);
    high[region[pin]] = std::max(high[region[pin]], offset[pin] + Room(l, pin));
  }
  for (int pin = 0; pin < kPins; ++pin) offset[pin] -= low[region[pin]];

  std::vector<std::unique_ptr<GuardedRegion>> buffers;
  std::vector<std::vector<uint8_t>> model;
  Rng rng(seed);
  for (size_t k = 0; k < owners.size(); ++k) {
    const size_t bytes = static_cast<size_t>(high[k] - low[k]) * unit;
    buffers.push_back(std::make_unique<GuardedRegion>(bytes, placement));
    Fill(l.type, buffers.back()->data(), bytes, rng);
    model.emplace_back(buffers.back()->data(), buffers.back()->data() + bytes);
  }

  PinBuffer pins[kPins];
  PinBuffer modelPins[kPins];
  for (int pin = 0; pin < kPins; ++pin) {
    const size_t at = static_cast<size_t>(offset[pin]) * unit;
    pins[pin] = PinBuffer{l.null[pin] ? nullptr : buffers[region[pin]]->data() + at,
                          PinFlags(l, pin), 0, PinCount(l, pin)};
    modelPins[pin] = pins[pin];
    if (!l.null[pin]) modelPins[pin].data = model[region[pin]].data() + at;
  }
  ModelWrite write;
  ModelProcess(&modelPins[kIn0], &modelPins[kOut0], l.sum, &write);

  const PinBuffer before[kPins] = {pins[0], pins[1], pins[2], pins[3], pins[4]};
  PinBuffer* inputs[2] = {&pins[kIn0], &pins[kIn1]};
  PinBuffer* outputs[3] = {&pins[kOut0], &pins[kOut1], &pins[kOut2]};
  uint8_t mode = l.sum ? 1 : 0;
  f->SetProperty(1, &mode, 0);
  f.state.calls.clear();
  r.Step("Process, " + label);
  const int32_t result = f->Process(inputs, outputs, 0);
  if (result != 1) r.Fail("%s: Process returned %d, expected 1", label.c_str(), result);
  if (!f.state.calls.empty())
    r.Fail("%s: Process called the host: %s", label.c_str(), f.state.CallSummary().c_str());
  bool recordsKept = inputs[0] == &pins[kIn0] && inputs[1] == &pins[kIn1] &&
                     outputs[0] == &pins[kOut0] && outputs[1] == &pins[kOut1] &&
                     outputs[2] == &pins[kOut2];
  for (int pin = 0; pin < kPins; ++pin)
    recordsKept =
        recordsKept && pins[pin].data == before[pin].data && pins[pin].flags == before[pin].flags &&
        pins[pin].reserved == before[pin].reserved && pins[pin].count == before[pin].count;
  if (!recordsKept) r.Fail("%s: Process changed the host's pin records", label.c_str());

  // Every byte as the model left it; where the model wrote output 2, element
  // by element, so that any NaN matches an expected NaN.
  for (size_t k = 0; k < buffers.size(); ++k) {
    const uint8_t* got = buffers[k]->data();
    const uint8_t* expected = model[k].data();
    const size_t size = model[k].size();
    const uint8_t* writeBegin = nullptr;
    const uint8_t* writeEnd = nullptr;
    if (write.begin >= model[k].data() && write.begin < model[k].data() + size) {
      writeBegin = write.begin;
      writeEnd = write.end;
    }
    const size_t element = writeBegin ? SelectSampleType(write.type).size : 1;
    size_t wrong = 0;
    size_t first = size;
    for (size_t at = 0; at < size;) {
      const uint8_t* e = expected + at;
      const bool inWrite = writeBegin != nullptr && e >= writeBegin && e < writeEnd;
      const size_t step = inWrite ? element : 1;
      const bool same = inWrite ? SameElement(write.type, got + at, e) : got[at] == expected[at];
      if (!same) {
        ++wrong;
        if (first == size) first = at;
      }
      at += step;
    }
    if (wrong == 0) continue;
    // Name the place by the pins whose samples lie there.
    std::string where;
    static const int kOrder[kPins] = {kOut0, kOut1, kOut2, kIn0, kIn1};  // outputs first
    for (int pin : kOrder) {
      if (!where.empty()) break;
      if (region[pin] != static_cast<int>(k) || l.null[pin]) continue;
      const int64_t start = offset[pin] * static_cast<int64_t>(unit);
      const int64_t end = start + std::max<int64_t>(PinCount(l, pin), 0) * unit;
      const int64_t at = static_cast<int64_t>(first);
      if (at >= start && at < end)
        where = std::string(kPinNames[pin]) + " element " + std::to_string((at - start) / unit);
    }
    if (where.empty())
      where = "byte " + std::to_string(first) + " of the buffer of " + kPinNames[owners[k]] +
              ", outside every pin's samples";
    const bool inWrite =
        writeBegin != nullptr && expected + first >= writeBegin && expected + first < writeEnd;
    const uint32_t shown = inWrite ? write.type : l.type;
    const size_t shownSize = SelectSampleType(shown).size;
    const size_t aligned = inWrite ? first : first / shownSize * shownSize;
    if (aligned + shownSize <= size)
      r.Fail("%s: %s is %s, expected %s (%lu places differ)", label.c_str(), where.c_str(),
             ElementText(shown, got + aligned).c_str(),
             ElementText(shown, expected + aligned).c_str(), static_cast<unsigned long>(wrong));
    else
      r.Fail("%s: %s is 0x%02X, expected 0x%02X (%lu places differ)", label.c_str(), where.c_str(),
             got[first], expected[first], static_cast<unsigned long>(wrong));
  }
}

void RunLayouts(const Library& lib, Report& r, const std::vector<Layout>& layouts) {
  Fixture f(lib, r);
  if (!f) return;
  uint64_t seed = 1;
  for (const Layout& l : layouts)
    for (auto placement : {GuardedRegion::kEndAtGuard, GuardedRegion::kStartAtGuard})
      RunLayout(r, f, l, placement, seed++);
}

std::string Hex(uint32_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", flags);
  return text;
}

// The single-type flag of each sample type, and the byte size.
const uint32_t kTypes[] = {kSampleF64Mask, kSampleF32, kSampleS32, kSampleS16, kSampleU8};

void CheckSeveralTypes(const Library& lib, Report& r) {
  // Flag words naming several types select the first in the order 64-bit
  // float, 32-bit float, 32-bit, 16-bit, 8-bit.
  std::vector<Layout> layouts;
  for (uint32_t flags :
       {0x22u, 0x60u, 0x7Eu, 0x32u, 0x24u, 0x30u, 0x3Cu, 0x0Cu, 0x14u, 0x1Cu, 0x18u}) {
    const uint32_t type = SelectSampleType(flags).type;
    layouts.push_back(Layout("flags " + Hex(flags) + ", n = 37", type, 37).Flags(flags, flags));
  }
  layouts.push_back(Layout("input 0 flags 0x24, input 1 0x20", kSampleF32, 21).Flags(0x24, 0x20));
  layouts.push_back(
      Layout("input 0 flags 0x18, input 1 0x08", kSampleS16, 21).Flags(0x18, 0x08).Sum());
  layouts.push_back(Layout("flags 0x1C, n = 19", kSampleS32, 19).Flags(0x1C, 0x1C).Sum());
  RunLayouts(lib, r, layouts);
}

void CheckUnknownBits(const Library& lib, Report& r) {
  // Bits outside the five sample types change nothing.
  std::vector<Layout> layouts;
  const uint32_t extras[] = {0x001, 0x080, 0x100, 0x200, 0x8000, 0x80000000u, ~0x7Eu};
  for (size_t i = 0; i < sizeof extras / sizeof extras[0]; ++i) {
    const uint32_t type = kTypes[i % 5];
    const uint32_t flags = (type == kSampleF64Mask ? 0x40u : type) | extras[i];
    layouts.push_back(Layout("flags " + Hex(flags) + ", n = 23", type, 23).Flags(flags, flags));
  }
  layouts.push_back(Layout("flags 0x8102, n = 9", kSampleF64Mask, 9).Flags(0x8102, 0x8102).Sum());
  RunLayouts(lib, r, layouts);
}

void CheckNoType(const Library& lib, Report& r) {
  // A flag word naming no sample type: its pass-through output is not
  // written, and if it is input 0's, output 2 is not written either.
  std::vector<Layout> layouts;
  for (uint32_t flags : {0x000u, 0x001u, 0x100u, 0x080u, 0x181u, ~0x7Eu})
    layouts.push_back(
        Layout("flags " + Hex(flags) + " on both inputs", kSampleS16, 17).Flags(flags, flags));
  layouts.push_back(
      Layout("input 1 flags 0x100, input 0 0x42", kSampleF64Mask, 17).Flags(0x42, 0x100));
  layouts.push_back(Layout("input 0 flags 0x100, input 1 0x20", kSampleF32, 17).Flags(0x100, 0x20));
  layouts.push_back(Layout("input 0 flags 0, input 1 0x10", kSampleU8, 17).Flags(0, 0x10).Sum());
  RunLayouts(lib, r, layouts);
}

void CheckCounts(const Library& lib, Report& r) {
  struct Pair {
    int32_t in0;
    int32_t in1;
  };
  // 0 and 1; different counts on the two inputs; negative counts.
  const Pair pairs[] = {{0, 0},         {1, 1},        {0, 5},     {5, 0},
                        {1, 3},         {3, 1},        {-1, -1},   {-1, 4},
                        {4, -1},        {-4096, 7},    {7, -4096}, {INT32_MIN, INT32_MIN},
                        {INT32_MIN, 2}, {2, INT32_MIN}};
  std::vector<Layout> layouts;
  int i = 0;
  for (const Pair& p : pairs) {
    const uint32_t type = kTypes[i++ % 5];
    Layout l("counts " + std::to_string(p.in0) + " and " + std::to_string(p.in1) + ", " +
                 SampleTypeName(type),
             type, 0);
    layouts.push_back(l.Counts(p.in0, p.in1));
  }
  RunLayouts(lib, r, layouts);
}

void CheckLargeCounts(const Library& lib, Report& r) {
  // Blocks far larger than a host's usual: no fixed-size buffer inside the
  // effect may be assumed.
  RunLayouts(lib, r,
             {Layout("64-bit float, n = 2^18 + 3", kSampleF64Mask, (1 << 18) + 3),
              Layout("16-bit signed, n = 2^19 + 5", kSampleS16, (1 << 19) + 5).Sum(),
              Layout("8-bit unsigned, n = 2^20 + 1", kSampleU8, (1 << 20) + 1)});
}

void CheckNullData(const Library& lib, Report& r) {
  // A null output is not written; a null input copies nothing, and output 2
  // stays as it was when either input is null.
  std::vector<Layout> layouts;
  for (uint32_t type : {kSampleF64Mask, kSampleS16}) {
    const std::string name = SampleTypeName(type);
    for (int pin = 0; pin < kPins; ++pin)
      layouts.push_back(Layout(name + ", " + kPinNames[pin] + " null", type, 13).Null(pin));
    layouts.push_back(
        Layout(name + ", all outputs null", type, 13).Null(kOut0).Null(kOut1).Null(kOut2));
    layouts.push_back(Layout(name + ", both inputs null", type, 13).Null(kIn0).Null(kIn1).Sum());
  }
  RunLayouts(lib, r, layouts);
}

void CheckGuards(const Library& lib, Report& r) {
  // Every type and mode at lengths around the usual vector widths.
  std::vector<Layout> layouts;
  for (uint32_t type : kTypes)
    for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65}) {
      Layout l(std::string(SampleTypeName(type)) + ", n = " + std::to_string(n), type, n);
      layouts.push_back(n % 2 ? l : l.Sum());
    }
  RunLayouts(lib, r, layouts);
}

void CheckExactAlias(const Library& lib, Report& r) {
  // One buffer in several roles: copies are overlap-safe, and output 2 reads
  // each element before it writes it.
  std::vector<Layout> layouts;
  int i = 0;
  for (uint32_t type : kTypes) {
    const std::string name = std::string(SampleTypeName(type)) + ", ";
    const int32_t n = 19 + 2 * i++;
    layouts.push_back(Layout(name + "output 0 = input 0", type, n).Share(kOut0, kIn0));
    layouts.push_back(Layout(name + "output 1 = input 1", type, n).Share(kOut1, kIn1));
    layouts.push_back(Layout(name + "output 2 = input 0", type, n).Share(kOut2, kIn0));
    layouts.push_back(Layout(name + "output 2 = input 1", type, n).Share(kOut2, kIn1).Sum());
    layouts.push_back(Layout(name + "input 1 = input 0", type, n).Share(kIn1, kIn0));
    layouts.push_back(Layout(name + "one buffer for the three outputs", type, n)
                          .Share(kOut1, kOut0)
                          .Share(kOut2, kOut0));
    layouts.push_back(Layout(name + "every output on its input, output 2 on input 0", type, n)
                          .Share(kOut0, kIn0)
                          .Share(kOut1, kIn1)
                          .Share(kOut2, kIn0)
                          .Sum());
  }
  RunLayouts(lib, r, layouts);
}

void CheckPartialOverlap(const Library& lib, Report& r) {
  // Buffers that overlap without being the same: a copy is as if through a
  // buffer set aside; output 2 gives the element-order result.
  std::vector<Layout> layouts;
  for (uint32_t type : {kSampleS16, kSampleF64Mask, kSampleU8, kSampleF32}) {
    const std::string name = std::string(SampleTypeName(type)) + ", ";
    const int32_t n = 29;
    for (int32_t k : {1, 3, -1, -3}) {
      const std::string by = " shifted by " + std::to_string(k);
      layouts.push_back(Layout(name + "output 0 on input 0" + by, type, n).Share(kOut0, kIn0, k));
      layouts.push_back(Layout(name + "output 1 on input 1" + by, type, n).Share(kOut1, kIn1, k));
      layouts.push_back(Layout(name + "output 2 on input 0" + by, type, n).Share(kOut2, kIn0, k));
      layouts.push_back(
          Layout(name + "output 2 on input 1" + by, type, n).Share(kOut2, kIn1, k).Sum());
    }
    layouts.push_back(
        Layout(name + "input 1 on input 0 shifted by 3", type, n).Share(kIn1, kIn0, 3));
  }
  RunLayouts(lib, r, layouts);
}

}  // namespace

std::vector<Check> RecordChecks() {
  return {
      {"records.flags-several-types", "flag words naming several sample types select the first",
       "a host may pass such words; running each type would corrupt the output", CheckSeveralTypes},
      {"records.flags-unknown-bits", "bits outside the sample types change nothing",
       "hosts keep other bits (0x100 and more) in the flag word", CheckUnknownBits},
      {"records.flags-no-type", "a flag word naming no sample type leaves its outputs unwritten",
       "a host may pass an unconfigured pin", CheckNoType},
      {"records.counts", "counts of 0, 1, negative, and different on the two inputs",
       "a negative count taken as a size overruns the host's memory", CheckCounts},
      {"records.counts-large", "blocks of a quarter of a million to a million samples",
       "a host may hand whole files at once", CheckLargeCounts},
      {"records.null-data", "null data pointers on each pin, all outputs, both inputs",
       "a host passes null for a buffer it has not got", CheckNullData},
      {"records.guards", "every type and mode at lengths 1 to 65 between guard pages",
       "a read or write past the count or before the start touches the host's memory", CheckGuards},
      {"records.alias-exact", "one buffer as input and output in several roles",
       "a host may process in place", CheckExactAlias},
      {"records.overlap-partial", "input and output buffers that overlap partly",
       "a host may shift samples within one buffer", CheckPartialOverlap},
  };
}

}  // namespace fxhost
