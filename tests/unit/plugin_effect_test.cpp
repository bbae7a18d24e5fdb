// PlugIn's names, properties, pin-type propagation and host values.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "instance.h"

namespace {

constexpr unsigned char kGuard = 0x5A;

// A name buffer prefilled with guard bytes.
struct NameBuffer {
  NameBuffer() { std::memset(bytes, kGuard, sizeof bytes); }
  // Checks from the given offset to the end of the buffer; with no argument the whole buffer must
  // still hold the guard.
  bool Untouched(size_t from = 0) const {
    for (size_t i = from; i < sizeof bytes; ++i)
      if (static_cast<unsigned char>(bytes[i]) != kGuard) return false;
    return true;
  }
  // Leaves guard bytes behind even the longest expected text: "Output[-2147483648]" takes 19
  // characters and a NUL, so 20 of the 40 remain.
  char bytes[40];
};

// The effect name fills a fixed field: four letters, then eight zeros up to byte 12. Pin names,
// tested next, get no such padding.
TEST(PlugInNames, EffectNameIsExactlyTwelveBytes) {
  Instance inst;
  NameBuffer buf;
  inst.GetName(buf.bytes);
  EXPECT_EQ(0, std::memcmp(buf.bytes, "Diff\0\0\0\0\0\0\0\0", 12));
  EXPECT_TRUE(buf.Untouched(12));
  EXPECT_TRUE(inst.host.calls.empty());
}

// Input indices are formatted without a range check. For outputs, 2 has a fixed name, lower values
// including negative ones are formatted, and 3 upwards write nothing. Other directions write
// nothing either, yet the slot returns true in every case, so its result does not tell whether the
// buffer was filled.
TEST(PlugInNames, PinNamesWriteTheTextAndItsNulOnly) {
  struct Case {
    int32_t index, direction;
    const char* text;  // null: nothing written
  };
  const Case cases[] = {
      {0, 0, "Input[0]"},      {1, 0, "Input[1]"},     {7, 0, "Input[7]"},
      {-3, 0, "Input[-3]"},    {INT_MIN, 0, "Input[-2147483648]"},
      {0, 1, "Output[0]"},     {1, 1, "Output[1]"},    {-1, 1, "Output[-1]"},
      {INT_MIN, 1, "Output[-2147483648]"},             {2, 1, "Difference"},
      {3, 1, nullptr},         {INT_MAX, 1, nullptr},  {0, 2, nullptr},
      {0, -1, nullptr},
  };
  // The names must not depend on the mode: output 2 stays "Difference" even while addOutput is 1.
  for (uint8_t add : {0, 1}) {
    Instance inst;
    inst.plugin().addOutput = add;
    for (const Case& c : cases) {
      NameBuffer buf;
      EXPECT_TRUE(inst.GetPinName(c.index, c.direction, buf.bytes));
      const std::string where = std::to_string(c.index) + "/" + std::to_string(c.direction);
      if (c.text == nullptr) {
        EXPECT_TRUE(buf.Untouched()) << where;
      } else {
        EXPECT_STREQ(c.text, buf.bytes) << where;
        // For "Input[0]", eight characters plus the NUL, the guard must be intact from byte 9.
        EXPECT_TRUE(buf.Untouched(std::strlen(c.text) + 1)) << where;
      }
    }
    EXPECT_TRUE(inst.host.calls.empty());
  }
}

// The byte is kept as given rather than reduced to 0 or 1, which 0x80 and 0xFF would reveal. A new
// instance for each value leaves just the one change report in the log.
TEST(AddOutputProperty, SetStoresAnyByteAndReportsTheChange) {
  for (uint8_t v : {1, 0, 0x80, 0xFF}) {
    Instance inst;
    uint8_t value = v;
    inst.SetProperty(kPropAddOutput, &value);
    EXPECT_EQ(std::vector<HostCall>({{inst.fx, 29, 1, 0}}), inst.host.calls);
    // Starts as the complement of v, so a read that wrote nothing could not pass. The return value
    // is no help, being 0 for known and unknown ids alike.
    uint8_t out = static_cast<uint8_t>(~v);
    EXPECT_EQ(0, inst.GetProperty(kPropAddOutput, &out));
    EXPECT_EQ(v, out);
    EXPECT_EQ(v, inst.plugin().addOutput);
  }
}

TEST(Properties, UnknownIdsAreIgnored) {
  Instance inst;
  for (int32_t id : {2, 5, -1, INT_MAX}) {
    unsigned char buf[64];
    std::memset(buf, kGuard, sizeof buf);
    EXPECT_EQ(0, inst.GetProperty(id, buf));
    // buf holds 0x5A here, so an id mistaken for Add Output would leave that value in addOutput,
    // checked at the end.
    inst.SetProperty(id, buf);
    for (unsigned char c : buf) ASSERT_EQ(kGuard, c) << "id " << id;
  }
  EXPECT_TRUE(inst.host.calls.empty());
  EXPECT_EQ(0, inst.plugin().addOutput);
}

// The effect keeps the host as the source of the pin type: the hook writes 1 to 60 through the
// data pointer, and the same bytes must arrive in out. The last four bytes of out guard against a
// longer copy.
TEST(PinTypeProperty, GetAsksTheHostAndCopiesAllSixtyBytes) {
  Instance inst;
  inst.host.hook = [](QXEffect*, int32_t opcode, int32_t, intptr_t data) {
    if (opcode != kHostGetPinType) return;
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    for (int i = 0; i < 60; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  };
  unsigned char out[64];
  std::memset(out, kGuard, sizeof out);
  EXPECT_EQ(0, inst.GetProperty(kPropPinType, out));
  ASSERT_EQ(1u, inst.host.calls.size());
  EXPECT_EQ(8, inst.host.calls[0].opcode);
  EXPECT_EQ(0, inst.host.calls[0].index);
  EXPECT_NE(0, inst.host.calls[0].data);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(i + 1, out[i]);
  for (int i = 60; i < 64; ++i) EXPECT_EQ(kGuard, out[i]);
}

// The eight calls of a pin-type change, with the record's applied byte as the
// host saw it during each call.
struct SeenCall {
  int32_t opcode, index;
  // True when the call's data argument is the address of the caller's own record, not of a copy.
  bool recordPassed;
  uint8_t applied;
  bool operator==(const SeenCall& o) const {
    return opcode == o.opcode && index == o.index && recordPassed == o.recordPassed &&
           applied == o.applied;
  }
};

// Runs one pin-type change through slot 22 or slot 10 and returns what the host saw. Slot 10 gives
// no result, so *result is written only for slot 22.
std::vector<SeenCall> ApplyThrough(bool slot22, uint32_t flags, PinTypeRecord* record,
                                   int32_t* result) {
  Instance inst;
  std::vector<SeenCall> seen;
  inst.host.hook = [&](QXEffect*, int32_t opcode, int32_t index, intptr_t data) {
    // applied is read during the call, because afterwards only its final value would be left.
    seen.push_back({opcode, index, data == reinterpret_cast<intptr_t>(record), record->applied});
  };
  // The fill makes stray writes to the record visible; applied is then zeroed so that the moment
  // it turns 1 can be seen.
  std::memset(record, 0x33, sizeof *record);
  record->flags = flags;
  record->applied = 0;
  if (slot22)
    *result = inst.OnPinTypeChanged(record);
  else
    inst.SetProperty(kPropPinType, record);
  for (const HostCall& c : inst.host.calls) EXPECT_EQ(inst.fx, c.effect);
  return seen;
}

TEST(PinTypeChange, PropagatesToAllFivePinsInOrder) {
  // Opcode 131 opens the change while applied is still 0. The record then goes to inputs 0 and 1
  // by opcode 6 and to outputs 0 to 2 by opcode 7, with applied already 1. Opcodes 29 and 132
  // follow without the record.
  const std::vector<SeenCall> expected = {
      {131, 0, false, 0}, {6, 0, true, 1}, {6, 1, true, 1}, {7, 0, true, 1},
      {7, 1, true, 1},    {7, 2, true, 1}, {29, 0, false, 1}, {132, 0, false, 1},
  };
  for (bool slot22 : {false, true}) {
    // Each value has at least one bit of 0x103 set, and one is enough: 0x108 passes through its
    // 0x100 bit.
    for (uint32_t flags : {0x001u, 0x002u, 0x100u, 0x103u, 0x108u, 0xFFFFFFFFu}) {
      PinTypeRecord record;
      int32_t result = -1;
      EXPECT_EQ(expected, ApplyThrough(slot22, flags, &record, &result))
          << "flags " << flags << (slot22 ? " via slot 22" : " via slot 10");
      EXPECT_EQ(1, record.applied);
      EXPECT_EQ(flags, record.flags);
      EXPECT_EQ(0x33333333u, record.words[11]) << "rest of the record is left alone";
      if (slot22) {
        EXPECT_EQ(0, result);
      }
    }
  }
}

TEST(PinTypeChange, FlagsWithoutAnApplyBitMakeNoCallAndLeaveTheRecord) {
  for (bool slot22 : {false, true}) {
    // None of these has a bit of 0x103 set; 0xFFFFFEFC is its exact complement, so every other bit
    // together still triggers nothing.
    for (uint32_t flags : {0x000u, 0x004u, 0x008u, 0x010u, 0x020u, 0x040u, 0xFFFFFEFCu}) {
      PinTypeRecord record;
      int32_t result = -1;
      EXPECT_TRUE(ApplyThrough(slot22, flags, &record, &result).empty()) << "flags " << flags;
      EXPECT_EQ(0, record.applied);
      if (slot22) {
        EXPECT_EQ(0, result);
      }
    }
  }
}

// The second argument must be exactly 1 for the value to be stored: 0, 2 and -1 are ignored. Each
// slot changes its own member and leaves the other alone.
TEST(HostValues, OnlyWhichOneChangesAValue) {
  Instance inst;
  inst.plugin().hostValue0 = 11;
  inst.plugin().hostValue1 = 22;
  inst.OnHostValue0Changed(480, 0);
  inst.OnHostValue0Changed(480, 2);
  inst.OnHostValue1Changed(481, -1);
  EXPECT_EQ(11, inst.plugin().hostValue0);
  EXPECT_EQ(22, inst.plugin().hostValue1);
  inst.OnHostValue0Changed(480, 1);
  EXPECT_EQ(480, inst.plugin().hostValue0);
  EXPECT_EQ(22, inst.plugin().hostValue1);
  inst.OnHostValue1Changed(-7, 1);
  EXPECT_EQ(480, inst.plugin().hostValue0);
  EXPECT_EQ(-7, inst.plugin().hostValue1);
  EXPECT_TRUE(inst.host.calls.empty());
}

TEST(IoInfo, SelectorsZeroAndOneWriteWordsOneToFour) {
  Instance inst;
  // Gives hostValue0 a value other than the 0 that the fake host answered at load, so the 480
  // expected in word3 and word4 must come from it.
  inst.OnHostValue0Changed(480, 1);
  struct Case {
    int32_t selector, result;
    uint8_t flag;
  };
  // The result repeats the selector while the flag byte is its opposite: selector 0 gives 1,
  // selector 1 gives 0.
  for (Case c : {Case{0, 0, 1}, Case{1, 1, 0}}) {
    IoInfoRecord rec;
    std::memset(&rec, kGuard, sizeof rec);
    EXPECT_EQ(c.result, inst.GetIoInfo(99, c.selector, &rec));
    EXPECT_EQ(0x5A5A5A5A, rec.word0);
    EXPECT_EQ(2, rec.word1);
    EXPECT_EQ(c.flag, rec.byte8);
    for (uint8_t b : rec.pad9) EXPECT_EQ(kGuard, b) << "only the first byte of word 2";
    EXPECT_EQ(480, rec.word3);
    EXPECT_EQ(480, rec.word4);
  }
  // Any other selector must return -1 and leave all 20 bytes of the record as they were.
  for (int32_t selector : {2, -1, INT_MIN}) {
    IoInfoRecord rec;
    std::memset(&rec, kGuard, sizeof rec);
    EXPECT_EQ(-1, inst.GetIoInfo(0, selector, &rec));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(kGuard, reinterpret_cast<uint8_t*>(&rec)[i]);
  }
  EXPECT_TRUE(inst.host.calls.empty());
}

// PlugIn replaces the base behaviour of these slots: the arguments 5 and 7 are dropped, and
// opcodes 129 and 130 go out with zeros, though the host's answer is still returned.
TEST(Forwarding, Slots8And9SignalTheHostInstead) {
  Instance inst;
  inst.host.results = {{kHostSignal129, 41}, {kHostSignal130, -42}};
  EXPECT_EQ(41, inst.ForwardHost2(5, 7));
  EXPECT_EQ(-42, inst.ForwardHost3(5, 7));
  EXPECT_EQ(std::vector<HostCall>({{inst.fx, 129, 0, 0}, {inst.fx, 130, 0, 0}}),
            inst.host.calls);
}

TEST(Forwarding, HostMayReenterFromInsideTheSignal) {
  Instance inst;
  int depth = 0;
  inst.host.answer = [](int32_t opcode, int32_t) { return opcode == kHostSignal129 ? 5 : 6; };
  // The fake host logs a call before running the hook and answers after it. The nested 130 is
  // therefore logged second, and the outer call must still return its own 5, not the inner 6.
  inst.host.hook = [&](QXEffect*, int32_t opcode, int32_t, intptr_t) {
    if (opcode == kHostSignal129 && depth++ == 0) {
      EXPECT_EQ(6, inst.ForwardHost3(0, 0));
    }
  };
  EXPECT_EQ(5, inst.ForwardHost2(0, 0));
  EXPECT_EQ(std::vector<int32_t>({129, 130}), inst.host.Opcodes());
}

TEST(Registration, DescribesAddOutputThenPinType) {
  Instance inst;
  struct Seen {
    int32_t index;
    PropertyDescriptor descriptor;
    bool hasOptions;
    PropertyOptionList options;
  };
  std::vector<Seen> seen;
  inst.host.hook = [&](QXEffect*, int32_t opcode, int32_t index, intptr_t data) {
    // A fatal assertion leaves only this lambda; the test itself goes on, and the size check after
    // registration stops it if records are missing.
    ASSERT_EQ(kHostAddProperty, opcode);
    // Descriptor and options are copied while the host call is running, so the later checks do not
    // depend on how long the effect keeps them.
    Seen s{index, *reinterpret_cast<PropertyDescriptor*>(data), false, {}};
    if (s.descriptor.options) {
      s.hasOptions = true;
      s.options = *s.descriptor.options;
    }
    seen.push_back(s);
  };
  inst.RegisterProperties();
  ASSERT_EQ(2u, seen.size());

  // Everything not set explicitly below must be zero.
  auto zeroExcept = [](const void* p, size_t size, std::vector<std::pair<size_t, size_t>> set) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < size; ++i) {
      bool inside = false;
      // Each pair is an offset and a length, so {280, 1} admits byte 280 only and the bytes up to
      // 284 must be zero.
      for (auto [from, len] : set) inside |= i >= from && i < from + len;
      if (!inside && b[i] != 0) return false;
    }
    return true;
  };

  const Seen& add = seen[0];
  EXPECT_EQ(1, add.index);
  EXPECT_STREQ("Add Output", add.descriptor.name);
  EXPECT_EQ(1, add.descriptor.enabled);
  EXPECT_EQ(9, add.descriptor.kind);
  EXPECT_EQ(1, add.descriptor.valueSize);
  EXPECT_EQ(1, add.descriptor.word292);
  ASSERT_TRUE(add.hasOptions);
  // Stops before the options pointer, which is not null here. The ranges are the ten letters of
  // the name, the enabled byte, and the three words from 284 to 295.
  EXPECT_TRUE(zeroExcept(&add.descriptor, offsetof(PropertyDescriptor, options),
                         {{0, 10}, {280, 1}, {284, 12}}));
  EXPECT_EQ(4, add.options.word0);
  EXPECT_EQ(572, add.options.size);
  EXPECT_STREQ("ON (Add Output)", add.options.option[0]);
  EXPECT_STREQ("OFF (Diff Output)", add.options.option[1]);
  // The two texts start at 8 and 288 and are 15 and 17 characters long; whatever follows them must
  // be zero.
  EXPECT_TRUE(zeroExcept(&add.options, sizeof add.options, {{0, 8}, {8, 15}, {288, 17}}));

  const Seen& pin = seen[1];
  EXPECT_EQ(0, pin.index);
  EXPECT_STREQ("Pin Type", pin.descriptor.name);
  EXPECT_EQ(1, pin.descriptor.enabled);
  EXPECT_EQ(10, pin.descriptor.kind);
  EXPECT_EQ(60, pin.descriptor.valueSize);
  EXPECT_EQ(0, pin.descriptor.word292);
  EXPECT_FALSE(pin.hasOptions);
  // Covers the whole descriptor, since this property has no options and the pointer must be null
  // too.
  EXPECT_TRUE(zeroExcept(&pin.descriptor, sizeof pin.descriptor, {{0, 8}, {280, 1}, {284, 8}}));
}

}  // namespace
