// Property registration, property values and pin-type propagation.
#include <cinttypes>
#include <cstring>
#include <string>

#include "validate/check_support.h"

namespace fxhost {

namespace {

// ---------------------------------------------------------------- properties

// Compares a registration with the descriptor and option list it must carry.
void ExpectRegistration(Report& r, const RegisteredProperty& got, int32_t id,
                        const PropertyDescriptor& expected, const PropertyOptionList* options) {
  const std::string name = "property " + std::to_string(id) + " " + got.Name();
  // A wrong id is reported but does not stop the comparison, so the descriptor and the options are
  // still checked for the same entry.
  if (got.id != id) r.Fail("registration carries id %d, expected %d", got.id, id);
  // The comparison stops just before the options pointer, because an address cannot be predicted.
  // Whether that pointer was set is tested through hasOptions below.
  const long at =
      FirstDifference(&got.descriptor, &expected, offsetof(PropertyDescriptor, options));
  if (at >= 0) {
    // Turns the byte offset into the field it falls in. A first difference at byte 285 is not
    // below 284 but is below 288, so it is reported as "kind". These limits must follow the layout
    // of PropertyDescriptor.
    const char* field = at < 280   ? "name"
                        : at < 284 ? "byte 280 and its padding"
                        : at < 288 ? "kind"
                        : at < 292 ? "value size"
                                   : "word 292";
    r.Fail("%s: descriptor byte %ld (%s) is 0x%02X, expected 0x%02X", name.c_str(), at, field,
           reinterpret_cast<const uint8_t*>(&got.descriptor)[at],
           reinterpret_cast<const uint8_t*>(&expected)[at]);
  }
  // Contents are compared only once both sides agree that a list exists, so a missing list gives
  // one message about the pointer and not a second about its bytes.
  if ((options != nullptr) != got.hasOptions) {
    r.Fail("%s: option list pointer is %s, expected %s", name.c_str(),
           got.hasOptions ? "set" : "null", options ? "a list" : "null");
  } else if (options != nullptr) {
    const long diff = FirstDifference(&got.options, options, sizeof *options);
    if (diff >= 0)
      r.Fail("%s: option list byte %ld is 0x%02X, expected 0x%02X", name.c_str(), diff,
             reinterpret_cast<const uint8_t*>(&got.options)[diff],
             reinterpret_cast<const uint8_t*>(options)[diff]);
  }
}

void CheckRegistration(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  r.Step("RegisterProperties (slot 25)");
  f->RegisterProperties();
  // Each entry in the expected string is opcode/index, so property 1 has to be registered before
  // property 0. A mismatch ends the check, as the entries below are read by position.
  if (!ExpectCalls(r, f.state, "RegisterProperties", "27/1 27/0")) return;
  if (f.state.properties.size() != 2)
    return r.Fail("%d registrations recorded", static_cast<int>(f.state.properties.size()));

  // The list starts zeroed and is compared over its full size, so unused option slots and the
  // bytes after each string's terminator must be zero as well.
  PropertyOptionList options{};
  options.word0 = 4;
  options.size = 572;
  std::strcpy(options.option[0], "ON (Add Output)");
  std::strcpy(options.option[1], "OFF (Diff Output)");
  PropertyDescriptor addOutput{};
  std::strcpy(addOutput.name, "Add Output");
  addOutput.enabled = 1;
  addOutput.kind = 9;
  addOutput.valueSize = 1;
  addOutput.word292 = 1;
  // The vector is in registration order, not id order: element 0 holds id 1 and element 1 holds id
  // 0.
  ExpectRegistration(r, f.state.properties[0], 1, addOutput, &options);

  PropertyDescriptor pinType{};
  std::strcpy(pinType.name, "Pin Type");
  pinType.enabled = 1;
  pinType.kind = 10;
  // The same 60 bytes that CheckPinTypeRead expects GetProperty(0) to write.
  pinType.valueSize = 60;
  ExpectRegistration(r, f.state.properties[1], 0, pinType, nullptr);
}

void CheckAddOutput(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  // A filler that differs from the expected 0, so a GetProperty that returns 0 without writing
  // anything is still caught.
  uint8_t out = 0xAA;
  r.Step("GetProperty(1) after LoadEffect");
  ExpectInt(r, "GetProperty(1) result", f->GetProperty(1, &out), 0);
  ExpectInt(r, "Add Output after LoadEffect", out, 0);
  ExpectNoCalls(r, f.state, "GetProperty(1)");
  // Each value differs from the one before it, starting from the 0 found after loading, so a set
  // that is ignored shows up in the next read. 0x80 and 0xFF would expose an effect that reduces
  // the byte to 0 or 1.
  for (uint8_t value : {1, 0, 0x80, 0xFF, 0}) {
    char step[48];
    std::snprintf(step, sizeof step, "SetProperty(1, %u)", value);
    r.Step(step);
    f.state.calls.clear();
    uint8_t in = value;
    f->SetProperty(1, &in, 0);
    // The call's data is looked at only if the log matched, which guarantees that calls[0] exists.
    if (ExpectCalls(r, f.state, step, "29/1") && f.state.calls[0].data != 0)
      r.Fail("%s: opcode 29 carried non-null data", step);
    f.state.calls.clear();
    // Refilled on every round, otherwise the previous round's value could pass for a fresh write.
    out = 0xAA;
    r.Step("GetProperty(1)");
    ExpectInt(r, "GetProperty(1) result", f->GetProperty(1, &out), 0);
    if (out != value) r.Fail("after %s GetProperty(1) yields %u", step, out);
    ExpectNoCalls(r, f.state, "GetProperty(1)");
  }
}

void CheckPinTypeRead(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  auto* pattern = reinterpret_cast<uint8_t*>(&f.state.pinType);
  // Over the 60 bytes compared below this gives 1, 4, 7 up to 178. All are distinct and none
  // equals the 0xAA filler, so shifted, swapped and unwritten bytes all show as differences.
  for (size_t i = 0; i < sizeof f.state.pinType; ++i) pattern[i] = static_cast<uint8_t>(3 * i + 1);
  // Four bytes longer than the record, so that a write running past its end lands in filler that
  // the last loop inspects.
  uint8_t out[64];
  std::memset(out, 0xAA, sizeof out);
  r.Step("GetProperty(0)");
  ExpectInt(r, "GetProperty(0) result", f->GetProperty(0, out), 0);
  if (ExpectCalls(r, f.state, "GetProperty(0)", "8/0") && f.state.calls[0].data == 0)
    r.Fail("opcode 8 carried a null buffer");
  const long at = FirstDifference(out, pattern, 60);
  if (at >= 0)
    r.Fail("GetProperty(0) byte %ld is 0x%02X, the host's record has 0x%02X", at, out[at],
           pattern[at]);
  for (int i = 60; i < 64; ++i)
    if (out[i] != 0xAA) r.Fail("GetProperty(0) wrote byte %d, past 60 bytes", i);
}

void CheckUnknownProperties(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  for (int32_t id : {2, 5, -1, 1000}) {
    // A record that would be applied if it reached the pin type.
    PinTypeRecord value = MakePinType(kSampleS16);
    // Kept because SetProperty receives a writable pointer; for an unknown id the caller's bytes
    // must come back untouched.
    const PinTypeRecord before = value;
    char step[48];
    std::snprintf(step, sizeof step, "SetProperty(%d)", id);
    r.Step(step);
    f.state.calls.clear();
    f->SetProperty(id, &value, 0);
    ExpectNoCalls(r, f.state, step);
    if (std::memcmp(&value, &before, sizeof value) != 0) r.Fail("%s changed the value", step);
    uint8_t out[64];
    std::memset(out, 0xAA, sizeof out);
    std::snprintf(step, sizeof step, "GetProperty(%d)", id);
    r.Step(step);
    ExpectInt(r, step, f->GetProperty(id, out), 0);
    ExpectNoCalls(r, f.state, step);
    for (uint8_t byte : out)
      if (byte != 0xAA) {
        r.Fail("%s wrote into the output", step);
        // One message per id is enough, even if many bytes were overwritten.
        break;
      }
  }
  // Unknown ids must not fall through to property 1 either, so its value is still the 0 it has
  // after loading.
  ExpectInt(r, "Add Output after unknown ids", AddOutputOf(f.get()), 0);
}

// ---------------------------------------------------------------- pin type

PinTypeRecord PatternedPinType(uint32_t flags) {
  // The applied field stays 0 here, which lets the checks see whether the effect sets it to 1.
  PinTypeRecord record{};
  record.word0 = 0x11111111;
  record.flags = flags;
  record.bytes9[0] = 9;
  record.bytes9[1] = 10;
  record.bytes9[2] = 11;
  // Every word gets its own repeated byte, from 0x0C0C0C0C at index 0 to 0x17171717 at index 11,
  // so a byte in a failure message identifies its word.
  for (int i = 0; i < 12; ++i) record.words[i] = 0x01010101u * static_cast<uint32_t>(i + 12);
  return record;
}

// Checks that `apply` propagated `record` (whose original is `before`) to all
// five pins in the effect's order.
void ExpectPropagation(Report& r, const InstanceState& state, const char* what,
                       const PinTypeRecord& record, const PinTypeRecord& before) {
  // The notifications to two inputs and three outputs must lie between 131 and 132, with the
  // property change 29/0 after the last pin. The checks below make sense only for this exact
  // sequence, hence the return.
  if (!ExpectCalls(r, state, what, "131/0 6/0 6/1 7/0 7/1 7/2 29/0 132/0")) return;
  // Setting applied to 1 is the only change the effect may make to the record.
  PinTypeRecord applied = before;
  applied.applied = 1;
  for (const auto& call : state.calls) {
    const bool pinCall =
        call.opcode == kHostSetInputPinType || call.opcode == kHostSetOutputPinType;
    if (!pinCall) {
      if (call.data != 0) r.Fail("%s: opcode %d carried non-null data", what, call.opcode);
      continue;
    }
    // Compares addresses, not contents: the effect has to pass on the caller's own record, and an
    // identical copy fails.
    if (call.data != reinterpret_cast<intptr_t>(&record)) {
      r.Fail("%s: opcode %d/%d carried another record than the host's", what, call.opcode,
             call.index);
      continue;
    }
    // call.record holds the bytes as they were during that call, so applied must already be 1 at
    // the first pin call. Setting it after the calls would satisfy the final comparison below but
    // fail here.
    const long at = FirstDifference(call.record.data(), &applied, sizeof applied);
    if (at >= 0)
      r.Fail("%s: during opcode %d/%d record byte %ld is 0x%02X, expected 0x%02X", what,
             call.opcode, call.index, at, call.record[at],
             reinterpret_cast<const uint8_t*>(&applied)[at]);
  }
  const long at = FirstDifference(&record, &applied, sizeof applied);
  if (at >= 0)
    r.Fail("%s: afterwards record byte %ld is 0x%02X, expected 0x%02X", what, at,
           reinterpret_cast<const uint8_t*>(&record)[at],
           reinterpret_cast<const uint8_t*>(&applied)[at]);
  if (state.pinChangeDepth != 0) r.Fail("%s: opcodes 131 and 132 do not pair up", what);
}

void CheckPinTypePropagation(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  for (uint32_t bit : {0x001u, 0x002u, 0x100u}) {
    for (uint32_t type : {kSampleS16, kSampleU8, kSampleF32}) {
      // Combines one apply bit with one sample type, for example 0x08 | 0x100 = 0x108. All nine
      // combinations run on the same effect instance, so each must be applied even after earlier
      // ones.
      PinTypeRecord record = PatternedPinType(type | bit);
      const PinTypeRecord before = record;
      char step[64];
      std::snprintf(step, sizeof step, "SetProperty(0) with flags 0x%03X", record.flags);
      r.Step(step);
      f.state.calls.clear();
      f->SetProperty(0, &record, 0);
      ExpectPropagation(r, f.state, step, record, before);
      // The host's value follows, and reading property 0 returns it.
      PinTypeRecord out{};
      f.state.calls.clear();
      f->GetProperty(0, &out);
      // The record already has applied set to 1 at this point, so the value read back must include
      // that change.
      if (std::memcmp(&out, &record, sizeof out) != 0)
        r.Fail("%s: GetProperty(0) afterwards does not return the applied record", step);
    }
  }
}

void CheckPinTypeIgnored(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  // No value here contains 0x001, 0x002 or 0x100. The last, ~0x103, is 0xFFFFFEFC: every bit
  // except those three, which shows that no other bit triggers an apply.
  for (uint32_t flags : {0x000u, 0x004u, 0x008u, 0x020u, 0x040u, 0x0FCu, 0x200u, ~0x103u}) {
    PinTypeRecord record = PatternedPinType(flags);
    const PinTypeRecord before = record;
    char step[64];
    std::snprintf(step, sizeof step, "SetProperty(0) with flags 0x%X", flags);
    r.Step(step);
    f.state.calls.clear();
    f->SetProperty(0, &record, 0);
    ExpectNoCalls(r, f.state, step);
    if (std::memcmp(&record, &before, sizeof record) != 0) r.Fail("%s changed the record", step);
  }
}

void CheckPinTypeSlot22(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  PinTypeRecord record = PatternedPinType(kSampleS32 | kHostApplyBit);
  const PinTypeRecord before = record;
  r.Step("slot 22 with flags 0x104");
  // 7 and 9 match no pin index in the expected calls, yet the full sequence for all five pins is
  // still required.
  ExpectInt(r, "slot 22 result", f->OnPinTypeChanged(7, 9, &record), 0);
  ExpectPropagation(r, f.state, "slot 22", record, before);
  PinTypeRecord ignored = PatternedPinType(kSampleS32);
  const PinTypeRecord ignoredBefore = ignored;
  // Drops the calls made by the first half, which would otherwise make the ExpectNoCalls below
  // fail.
  f.state.calls.clear();
  r.Step("slot 22 with flags 0x004");
  ExpectInt(r, "slot 22 result", f->OnPinTypeChanged(7, 9, &ignored), 0);
  ExpectNoCalls(r, f.state, "slot 22 with flags 0x004");
  if (std::memcmp(&ignored, &ignoredBefore, sizeof ignored) != 0)
    r.Fail("slot 22 with flags 0x004 changed the record");
}

}  // namespace

// Each check builds its own Fixture, so none depends on property values or calls left behind by
// another, and entries can be reordered or added freely.
std::vector<Check> PropertyChecks() {
  return {
      {"properties.register", "slot 25 registers Add Output, then Pin Type, with exact records",
       "the host builds its property pages from these records", CheckRegistration},
      {"properties.add-output", "Add Output round trips any byte and reports the change",
       "the host stores the value and updates its page on opcode 29", CheckAddOutput},
      {"properties.pin-type-read", "reading Pin Type returns the host's 60-byte record",
       "the host keeps the pin type; the effect must not invent one", CheckPinTypeRead},
      {"properties.unknown-ids", "other property ids are ignored, in both directions",
       "a host may send or ask for ids the effect never registered", CheckUnknownProperties},
      {"pintype.propagate", "a new pin type goes to all five pins in order, for each apply bit",
       "the host reconfigures its graph from exactly these calls", CheckPinTypePropagation},
      {"pintype.ignored", "a pin type without an apply bit is not applied",
       "the host sends such records and expects no calls back", CheckPinTypeIgnored},
      {"pintype.slot22", "slot 22 applies a pin type as Pin Type does",
       "the host reports pin changes through slot 22", CheckPinTypeSlot22},
  };
}

}  // namespace fxhost
