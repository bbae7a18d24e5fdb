// The base slots, the names and the host values: the operations a host calls
// with fixed answers.
#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>

#include "validate/check_support.h"

namespace fxhost {

namespace {

// ---------------------------------------------------------------- base slots

void CheckDefaultSlots(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  Slots e = f.slots();
  // The step is set before its call and not after it: if the call crashes or hangs, the last step
  // set is what tells where the check was.
  r.Step("slot 13");
  ExpectInt(r, "slot 13 result", e->Hook13(), 0);
  r.Step("slot 14");
  ExpectInt(r, "slot 14 result", e->Hook14(5), 0);
  r.Step("slot 15");
  ExpectInt(r, "slot 15 result", e->Hook15(1, 2, 3, 4, 5, 6, 7), 1);
  r.Step("slot 16");
  ExpectInt(r, "slot 16 result", e->Hook16(1, 2), 1);
  r.Step("slot 23");
  ExpectInt(r, "slot 23 result", e->Hook23(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
  r.Step("slot 24");
  ExpectInt(r, "slot 24 result", e->Hook24(1, 2, 3, 4), 0);
  // These slots give nothing to compare, so the check is that they return and leave the call list
  // empty.
  r.Step("slots 2, 4, 17, 18, 21");
  e->Hook02();
  e->Hook04();
  e->Hook17();
  e->Hook18();
  e->Hook21(1, 2, 3);
  // The list is not cleared between the slots, so this one test covers every call made above.
  ExpectNoCalls(r, f.state, "slots 2, 4, 13 to 18, 21, 23, 24");
  // They change nothing the host can see.
  r.Step("state after the default slots");
  // These reads come after the test of the call list, so nothing they do is counted against the
  // slots.
  ExpectInt(r, "Add Output", AddOutputOf(e), 0);
  ExpectInt(r, "hostValue0", HostValue0Of(e), 0);
}

void CheckSignalSlots(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  // The two answers differ from each other and from the 0 and 1 of the base slots, so a swapped or
  // invented result shows. A result cut to 16 bits shows too: 0x12345678 would come back as
  // 0x5678.
  f.state.signalResult[0] = 0x12345678;
  f.state.signalResult[1] = -42;
  r.Step("slot 6");
  ExpectInt(r, "slot 6 result", f->SignalHost129(), 0x12345678);
  ExpectCalls(r, f.state, "slot 6", "129/0");
  // An empty list has already failed ExpectCalls. The test for it only keeps calls[0] from reading
  // an element that is not there.
  if (!f.state.calls.empty() && f.state.calls[0].data != 0)
    r.Fail("opcode 129 carried non-null data");
  // Without this, the list compared after slot 7 would still begin with the call slot 6 made.
  f.state.calls.clear();
  r.Step("slot 7");
  ExpectInt(r, "slot 7 result", f->SignalHost130(), -42);
  ExpectCalls(r, f.state, "slot 7", "130/0");
  if (!f.state.calls.empty() && f.state.calls[0].data != 0)
    r.Fail("opcode 130 carried non-null data");
}

void CheckForwardSlots(const Library& lib, Report& r) {
  // The effect answers slots 8 and 9 through slots 6 and 7: opcodes 129 and
  // 130, with the arguments ignored.
  Fixture f(lib, r);
  if (!f) return;
  // The four answers all differ, so the result alone tells which way a slot went: 777 and -778
  // come from slots 6 and 7, while 2 or 3 would mean that the slot had forwarded under its own
  // opcode.
  f.state.signalResult[0] = 777;
  f.state.signalResult[1] = -778;
  f.state.forwardResult[0] = 2;
  f.state.forwardResult[1] = 3;
  r.Step("slot 8 (5, 7)");
  ExpectInt(r, "slot 8 result", f->ForwardHost2(5, 7), 777);
  ExpectCalls(r, f.state, "slot 8", "129/0");
  f.state.calls.clear();
  r.Step("slot 9 (5, 7)");
  ExpectInt(r, "slot 9 result", f->ForwardHost3(5, 7), -778);
  ExpectCalls(r, f.state, "slot 9", "130/0");
}

// ---------------------------------------------------------------- names

void CheckEffectName(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  char name[16];
  // The fill is neither a letter of the name nor NUL, so a byte that GetName leaves alone cannot
  // pass for one it wrote. The buffer has four bytes more than the 12 that may be written, to
  // catch an overrun.
  std::memset(name, 0xAA, sizeof name);
  r.Step("GetName");
  f->GetName(name);
  // The initializer gives four letters and the language zeroes the other eight elements. Comparing
  // all 12 bytes therefore requires the padding to be written as well, not just one NUL.
  static const char kName[12] = {'D', 'i', 'f', 'f'};
  if (std::memcmp(name, kName, sizeof kName) != 0)
    r.Fail("GetName wrote %s, expected \"Diff\" and eight NUL bytes", Quoted(name, 12).c_str());
  // The cast matters where char is signed: there the fill byte reads as -86 and would never equal
  // 0xAA, which is 170.
  for (int i = 12; i < 16; ++i)
    if (static_cast<uint8_t>(name[i]) != 0xAA) r.Fail("GetName wrote byte %d, past 12 bytes", i);
  ExpectNoCalls(r, f.state, "GetName");
}

void CheckPinNames(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  struct Case {
    int32_t index;
    int32_t direction;
    const char* text;  // null: the buffer stays untouched
  };
  // Inputs take any index, negative ones included. Outputs are numbered up to 1, index 2 has a
  // name of its own, and higher ones write nothing, as does a direction other than 0 or 1.
  // INT32_MIN gives the longest text, 18 characters and a NUL.
  static const Case kCases[] = {
      {0, 0, "Input[0]"},
      {1, 0, "Input[1]"},
      {7, 0, "Input[7]"},
      {-3, 0, "Input[-3]"},
      {INT32_MIN, 0, "Input[-2147483648]"},
      {0, 1, "Output[0]"},
      {1, 1, "Output[1]"},
      {-1, 1, "Output[-1]"},
      {2, 1, "Difference"},
      {3, 1, nullptr},
      {100, 1, nullptr},
      {0, 2, nullptr},
      {0, -1, nullptr},
  };
  // Both passes use the same instance and the same expected texts, so a name that changed with the
  // mode would fail in one of them.
  for (int mode = 0; mode < 2; ++mode) {
    uint8_t value = static_cast<uint8_t>(mode);
    f->SetProperty(1, &value, 0);  // the names do not depend on Add Output
    for (const Case& c : kCases) {
      char buffer[48];
      std::memset(buffer, 0xAA, sizeof buffer);
      char step[64];
      std::snprintf(step, sizeof step, "GetPinName(%d, %d)", c.index, c.direction);
      r.Step(step);
      // True is expected even where no text is written, so a caller cannot learn from the result
      // whether its buffer was filled.
      const bool result = f->GetPinName(c.index, c.direction, buffer);
      const char* modeName = mode ? " in sum mode" : "";
      if (!result) r.Fail("%s%s returned false", step, modeName);
      if (c.text != nullptr) {
        // The length counts the NUL, so the comparison also proves the text is terminated. For
        // "Input[0]" it is 9: bytes 0 to 8 must match and byte 9 must still hold the fill. The
        // longest case needs 19 of the 48 bytes, so that index stays inside the buffer.
        const size_t length = std::strlen(c.text) + 1;
        if (std::memcmp(buffer, c.text, length) != 0)
          r.Fail("%s%s wrote %s, expected \"%s\"", step, modeName,
                 Quoted(buffer, sizeof buffer).c_str(), c.text);
        else if (static_cast<uint8_t>(buffer[length]) != 0xAA)
          r.Fail("%s%s wrote past the text and its NUL", step, modeName);
      } else {
        for (char byte : buffer)
          if (static_cast<uint8_t>(byte) != 0xAA) {
            r.Fail("%s%s wrote into the buffer, expected it untouched", step, modeName);
            // One finding per case is enough; going on would report each overwritten byte.
            break;
          }
      }
    }
  }
}

// ---------------------------------------------------------------- host values

void ExpectIoInfo(Report& r, Slots e, int32_t selector, int32_t result, uint8_t byte8,
                  int32_t value) {
  // The record and the expected copy start with the same fill, and only the fields the effect
  // should write are then set in the copy. A whole-record comparison thus also catches writes to
  // word 0, to the bytes around byte8 or, when the result is -1, to anything at all.
  IoInfoRecord record;
  std::memset(&record, 0xA5, sizeof record);
  char step[48];
  std::snprintf(step, sizeof step, "GetIoInfo(selector %d)", selector);
  r.Step(step);
  const int32_t got = e->GetIoInfo(3, selector, &record);
  if (got != result) r.Fail("%s returned %d, expected %d", step, got, result);
  IoInfoRecord expected;
  std::memset(&expected, 0xA5, sizeof expected);
  if (result != -1) {
    expected.word1 = 2;
    expected.byte8 = byte8;
    expected.word3 = value;
    expected.word4 = value;
  }
  // A negative position means that the records are equal. Only the first differing byte is
  // reported, by its offset in the record.
  const long at = FirstDifference(&record, &expected, sizeof record);
  if (at >= 0)
    r.Fail("%s: record byte %ld is 0x%02X, expected 0x%02X", step, at,
           reinterpret_cast<const uint8_t*>(&record)[at],
           reinterpret_cast<const uint8_t*>(&expected)[at]);
}

void CheckIoInfo(const Library& lib, Report& r) {
  InstanceState state;
  // The values must be in place before the instance is created, because the effect asks for them
  // while it loads. They differ so that 5678 in the record would expose the use of the wrong one.
  state.queryValue[0] = 1234;
  state.queryValue[1] = 5678;
  r.Step("LoadEffect");
  Instance e(lib, &state);
  if (!e) return r.Fail("LoadEffect returned null");
  // Calls made during loading are dropped here, so that the final test sees only those GetIoInfo
  // makes.
  state.calls.clear();
  ExpectIoInfo(r, e.get(), 0, 0, 1, 1234);
  ExpectIoInfo(r, e.get(), 1, 1, 0, 1234);
  // With -1 the last two arguments are not used: the record must come back untouched.
  for (int32_t selector : {2, -1, 100}) ExpectIoInfo(r, e.get(), selector, -1, 0, 0);
  ExpectNoCalls(r, state, "GetIoInfo");
}

void CheckHostValueChanges(const Library& lib, Report& r) {
  InstanceState state;
  state.queryValue[0] = 1234;
  r.Step("LoadEffect");
  Instance e(lib, &state);
  if (!e) return r.Fail("LoadEffect returned null");
  state.calls.clear();
  r.Step("slot 20 (480, 0)");
  Slots(e.get()).OnHostValue0Changed(480, 0);
  ExpectInt(r, "hostValue0 after slot 20 (480, 0)", HostValue0Of(e.get()), 1234);
  // A second argument of 2 tells a comparison with 1 from a mere test for nonzero, which would let
  // 480 through here.
  r.Step("slot 20 (480, 2)");
  Slots(e.get()).OnHostValue0Changed(480, 2);
  ExpectInt(r, "hostValue0 after slot 20 (480, 2)", HostValue0Of(e.get()), 1234);
  r.Step("slot 20 (480, 1)");
  // From here on the steps build on each other: 480 must reach the record now, and must still be
  // there after slot 19 has been called.
  Slots(e.get()).OnHostValue0Changed(480, 1);
  ExpectIoInfo(r, e.get(), 1, 1, 0, 480);
  r.Step("slot 19 (999, 1)");
  Slots(e.get()).OnHostValue1Changed(999,
                                     1);  // hostValue1 is not visible; hostValue0 must not move
  ExpectInt(r, "hostValue0 after slot 19 (999, 1)", HostValue0Of(e.get()), 480);
  r.Step("slot 20 (-7, 1)");
  // A negative value must be stored as it is, neither refused nor clamped.
  Slots(e.get()).OnHostValue0Changed(-7, 1);
  ExpectInt(r, "hostValue0 after slot 20 (-7, 1)", HostValue0Of(e.get()), -7);
  ExpectNoCalls(r, state, "slots 19 and 20");
}

}  // namespace

// The part of a name before the dot must be the name of a check group, or the list leaves the
// check out. Names must also be unique, since a Windows child finds its check by name and takes
// the first match. The two texts after the name are printed by the list only.
std::vector<Check> SlotChecks() {
  return {
      {"slots.defaults", "slots 2, 4, 13 to 18, 21, 23, 24 give the base results and call nothing",
       "the host calls them and relies on the base answers", CheckDefaultSlots},
      {"slots.signals", "slots 6 and 7 return the host's result of opcodes 129 and 130",
       "the host reads its own answer back through them", CheckSignalSlots},
      {"slots.forward", "slots 8 and 9 answer through slots 6 and 7",
       "the host expects opcodes 129 and 130 for them, not 2 and 3", CheckForwardSlots},
      {"names.effect", "GetName writes \"Diff\" and NUL bytes, 12 bytes in all",
       "the host shows the name, and its field is 12 bytes", CheckEffectName},
      {"names.pins", "GetPinName for inputs, outputs and indices out of range",
       "the host's name buffers take the text and its NUL, no more", CheckPinNames},
      {"hostvalues.io-info", "GetIoInfo for selectors 0, 1 and others",
       "the host reads words 1 to 4 of its record and keeps word 0", CheckIoInfo},
      {"hostvalues.changes", "slots 19 and 20 change the host values only with which = 1",
       "the host reports its value changes through them", CheckHostValueChanges},
  };
}

}  // namespace fxhost
