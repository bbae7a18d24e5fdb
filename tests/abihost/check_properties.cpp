// Property registration, property values and pin-type changes.
#include "checks.h"
#include "harness.h"

namespace {

// Checks how an instance registers its two properties, stores and returns their values, and passes
// a pin type on to the host. Each test clears the shared g_log before a call and then compares the
// host calls recorded there, including the snapshots of the data they pointed to. One object goes
// through Registration, Values and PinTypes in turn. Within Values the order matters too, because
// the loop over foreign ids relies on the 0 that the loop before it stored.
void PutText(char* field, const char* text) { memcpy(field, text, strlen(text) + 1); }

void Registration(void* object) {
  Scope("slot 25 RegisterProperties");
  ClearLog();
  Slot<kSlotRegisterProperties>(object);
  // The code below reads the first two log entries, so any other count ends the test here.
  if (!Check(g_log.count == 2 && g_log.dropped == 0, "%d host calls, expected 2", g_log.count))
    return;
  // The order is part of the check: property 1 must be registered before property 0.
  const HostCall& add = g_log.calls[0];
  const HostCall& pin = g_log.calls[1];
  Check(
      add.effect == Word(object) && add.opcode == kOpAddProperty && add.index == 1 && add.data != 0,
      "first call (%d, %d, 0x%X), expected (27, 1, descriptor)", add.opcode, add.index, add.data);
  Check(
      pin.effect == Word(object) && pin.opcode == kOpAddProperty && pin.index == 0 && pin.data != 0,
      "second call (%d, %d, 0x%X), expected (27, 0, descriptor)", pin.opcode, pin.index, pin.data);

  // "Add Output": every byte not listed is zero.
  PropertyDescriptor d;
  // Clearing the whole record first lets memcmp cover the rest of the name field and every other
  // byte not set below.
  memset(&d, 0, sizeof d);
  PutText(d.name, "Add Output");
  d.byte280 = 1;
  d.kind = 9;
  d.valueSize = 1;
  d.word292 = 1;
  // The snapshot holds the descriptor and, when there is an option list, the list directly behind
  // it; snapSize tells the two cases apart.
  const PropertyDescriptor& got = *reinterpret_cast<const PropertyDescriptor*>(add.snap);
  Check(add.snapSize == sizeof(PropertyDescriptor) + sizeof(PropertyOptionList),
        "\"Add Output\" has no option list");
  d.options = got.options;  // the plug-in's own record; its contents are checked below
  Check(memcmp(&got, &d, sizeof d) == 0, "\"Add Output\" descriptor: %s",
        FirstDifference(&got, &d, sizeof d));
  // The failed Check above reports but does not leave the function, so the size is tested again
  // before the list is read.
  if (add.snapSize == sizeof(PropertyDescriptor) + sizeof(PropertyOptionList)) {
    PropertyOptionList o;
    memset(&o, 0, sizeof o);
    o.word0 = 4;
    o.size = 572;
    PutText(o.text[0], "ON (Add Output)");
    PutText(o.text[1], "OFF (Diff Output)");
    const uint8_t* list = add.snap + sizeof(PropertyDescriptor);
    Check(memcmp(list, &o, sizeof o) == 0, "option list: %s", FirstDifference(list, &o, sizeof o));
  }

  // "Pin Type": no option list.
  memset(&d, 0, sizeof d);
  // The record was cleared again, so its options pointer is null and the comparison requires null
  // from the plug-in too.
  PutText(d.name, "Pin Type");
  d.byte280 = 1;
  d.kind = 10;
  d.valueSize = 60;
  d.word292 = 0;
  Check(pin.snapSize == sizeof(PropertyDescriptor), "\"Pin Type\" has an option list");
  Check(memcmp(pin.snap, &d, sizeof d) == 0, "\"Pin Type\" descriptor: %s",
        FirstDifference(pin.snap, &d, sizeof d));
}

// Byte values given to "Add Output" and read back; ids other than 0 and 1 are
// ignored by both operations.
void Values(void* object) {
  // The byte must come back as given: 0x80 may not turn into 1. Zero has to stay last, since the
  // loop over other ids expects "Add Output" to be 0.
  static const uint8_t kValues[] = {1, 0x80, 0xFF, 0};
  for (uint8_t v : kValues) {
    Scope("slot 10 SetProperty(1, %u), slot 11 GetProperty(1)", v);
    ClearLog();
    Slot<kSlotSetProperty>(object, 1, &v, 0x5555);
    const ExpectedCall changed = {kOpPropertyChanged, 1, 0};
    CheckLog("SetProperty(1)", object, &changed, 1);
    // Three spare bytes show a write wider than one byte; storing a 32-bit integer would wipe out
    // their 0xEE.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ClearLog();
    const int32_t r = static_cast<int32_t>(Slot<kSlotGetProperty>(object, 1, out));
    Check(r == 0, "GetProperty result %d, expected 0", r);
    Check(out[0] == v && out[1] == 0xEE && out[2] == 0xEE && out[3] == 0xEE,
          "read back %02X %02X %02X %02X, expected %02X EE EE EE", out[0], out[1], out[2], out[3],
          v);
    CheckNoHostCall("GetProperty(1)");
  }

  // 256 has a low byte of 0, so code that compared the id as a single byte would take it for
  // property 0.
  static const int32_t kOtherIds[] = {2, 5, -1, 256};
  for (int32_t id : kOtherIds) {
    Scope("slots 10 and 11 with property id %d", id);
    uint8_t value[64];
    // Filled with ones, so an id mistaken for "Add Output" would switch the mode to 1, which the
    // read-back at the end of the loop detects.
    memset(value, 0x01, sizeof value);
    ClearLog();
    Slot<kSlotSetProperty>(object, id, value, 0);
    CheckNoHostCall("SetProperty");
    uint8_t out[64];
    memset(out, 0xEE, sizeof out);
    const int32_t r = static_cast<int32_t>(Slot<kSlotGetProperty>(object, id, out));
    Check(r == 0, "GetProperty result %d, expected 0", r);
    uint8_t untouched[64];
    memset(untouched, 0xEE, sizeof untouched);
    Check(memcmp(out, untouched, sizeof out) == 0, "GetProperty wrote: %s",
          FirstDifference(out, untouched, sizeof out));
    CheckNoHostCall("GetProperty");
    uint8_t mode = 0xEE;
    Slot<kSlotGetProperty>(object, 1, &mode);
    Check(mode == 0, "Add Output became %u", mode);
  }

  Scope("slot 11 GetProperty(0)");
  // The 16 bytes behind the record must still be 0xEE afterwards.
  uint8_t out[sizeof(PinTypeRecord) + 16];
  memset(out, 0xEE, sizeof out);
  ClearLog();
  const int32_t r = static_cast<int32_t>(Slot<kSlotGetProperty>(object, 0, out));
  Check(r == 0, "result %d, expected 0", r);
  // The pin type is fetched from the host when asked for. The buffer just has to be non-null, so
  // the plug-in may pass on the caller's or use one of its own.
  Check(g_log.count == 1 && g_log.calls[0].opcode == kOpGetPinType && g_log.calls[0].index == 0 &&
            g_log.calls[0].data != 0 && g_log.calls[0].effect == Word(object),
        "%d host calls, expected one (8, 0, buffer)", g_log.count);
  uint8_t expected[sizeof out];
  memset(expected, 0xEE, sizeof expected);
  memcpy(expected, kHostPinType, sizeof kHostPinType);
  Check(memcmp(out, expected, sizeof out) == 0, "output: %s",
        FirstDifference(out, expected, sizeof out));
}

// A pin type is applied, with eight host calls in a fixed order, if its flag
// word has bit 0x001, 0x002 or 0x100; otherwise nothing at all happens.
void PinTypes(void* object) {
  struct Case {
    uint32_t flags;
    uint8_t appliedBefore;
    bool applies;
  };
  // 0xFFFFFEFC has every bit set except 0x001, 0x002 and 0x100, so it must be ignored. The
  // non-zero appliedBefore values show whether that byte is set to 1 or left alone.
  static const Case kCases[] = {
      {0x001, 0, true},    {0x002, 0, true},     {0x100, 0, true},
      {0x100, 0x7E, true}, {0x103, 0, true},     {0xFFFFFFFF, 0xFF, true},
      {0x004, 0, false},   {0x000, 0x7E, false}, {0xFFFFFEFC, 0, false},
  };
  // Both entry points must behave alike; the second also returns a result, which has to be 0.
  for (int via = 0; via < 2; ++via) {
    for (const Case& c : kCases) {
      Scope("%s with flags 0x%X", via == 0 ? "slot 10 SetProperty(0)" : "slot 22 OnPinTypeChanged",
            c.flags);
      PinTypeRecord rec;
      uint8_t* bytes = reinterpret_cast<uint8_t*>(&rec);
      // The step of 7 gives 60 different byte values, 0x31, 0x38 and so on, so a moved or swapped
      // byte shows. The two fields that matter are set afterwards.
      for (int i = 0; i < 60; ++i) bytes[i] = static_cast<uint8_t>(0x31 + 7 * i);
      rec.flags = c.flags;
      rec.applied = c.appliedBefore;
      PinTypeRecord expected = rec;
      // An applied record changes in this one field, from 0x7E to 1 for instance; an ignored one
      // keeps its 0x7E.
      if (c.applies) expected.applied = 1;

      ClearLog();
      if (via == 0) {
        Slot<kSlotSetProperty>(object, 0, &rec, 0x77);
      } else {
        const int32_t r =
            static_cast<int32_t>(Slot<kSlotPinTypeChanged>(object, 0x11, -0x22, &rec));
        Check(r == 0, "result %d, expected 0", r);
      }
      Check(memcmp(&rec, &expected, sizeof rec) == 0, "record afterwards: %s",
            FirstDifference(&rec, &expected, sizeof rec));
      if (!c.applies) {
        CheckNoHostCall("pin type not applied");
        continue;
      }
      // All five pins must be given the address of the caller's own record, not of a copy.
      const uint32_t r = Word(&rec);
      const ExpectedCall calls[8] = {
          {kOpBeginPinChange, 0, 0},   {kOpSetInputPinType, 0, r},  {kOpSetInputPinType, 1, r},
          {kOpSetOutputPinType, 0, r}, {kOpSetOutputPinType, 1, r}, {kOpSetOutputPinType, 2, r},
          {kOpPropertyChanged, 0, 0},  {kOpEndPinChange, 0, 0},
      };
      // The loop below reads log entries 1 to 5, which hold the pin calls only if the whole
      // sequence matched.
      if (!CheckLog("pin-type change", object, calls, 8)) continue;
      // Every pin sees the record already marked as applied.
      for (int i = 1; i <= 5; ++i) {
        const HostCall& call = g_log.calls[i];
        Check(call.snapSize == sizeof rec && memcmp(call.snap, &expected, sizeof rec) == 0,
              "record seen by opcode %d pin %d: %s", call.opcode, call.index,
              FirstDifference(call.snap, &expected, sizeof rec));
      }
    }
  }
}

}  // namespace

void CheckProperties() {
  void* object = NewInstance();
  if (object == nullptr) return;
  Registration(object);
  Values(object);
  PinTypes(object);
  FreeInstance(object);
}
