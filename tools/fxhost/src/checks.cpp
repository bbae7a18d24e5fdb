/*
 * Drives an effect library through its exports and its object's slots and reports deviations from
 * fixed expected values. A check takes the library and a Report, announces what it is about to do
 * with Step, makes the call, then compares the returned value, the bytes written and the host
 * callbacks recorded in an InstanceState. Recorded calls pile up until a check clears them, so the
 * clearing belongs right before the call whose callbacks are judged. The processing checks first
 * set pin type and mode through the properties, build inputs from edge values and a seeded
 * generator, and compare the outputs with copies or with Mixed. The table at the end ties each
 * check function to its name and description.
 */
#include "checks.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include "reference.h"

namespace fxhost {

// With a live stream the line is flushed before the announced call is made, so if that call brings
// the process down, the last "step" line names it. Without one the text is just kept in step_.
void Report::Step(const std::string& what) {
  step_ = what;
  if (live_ != nullptr) {
    std::fprintf(live_, "step %s\n", what.c_str());
    std::fflush(live_);
  }
}

// Counts the failure in both modes, but the text goes to one place: the live stream if there is
// one, else lines_. It does not end the check; a caller that cannot go on has to return by itself.
// Messages longer than 1023 characters are cut, and the text stays NUL-terminated.
void Report::Fail(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ++failures_;
  if (live_ != nullptr) {
    std::fprintf(live_, "fail %s\n", text);
    std::fflush(live_);
  } else {
    lines_.emplace_back(text);
  }
}

namespace {

// ---------------------------------------------------------------- helpers

// A quoted, escaped view of a NUL-terminated text in a field of size bytes.
std::string Quoted(const char* field, size_t size) {
  std::string text = "\"";
  // The size test comes before the read, so a field without a NUL is never read past its end.
  // Twelve bytes of 0xAA, for example, come out as twelve "\xAA" escapes.
  for (size_t i = 0; i < size && field[i] != '\0'; ++i) {
    // Without the unsigned cast a byte of 0x80 or more could be negative where char is signed. It
    // would then print as eight hex digits and no longer fit the escape buffer, which is sized for
    // four characters and the NUL.
    const unsigned char c = static_cast<unsigned char>(field[i]);
    // The quote and the backslash are escaped in hex as well, so the result is unambiguous: a
    // quote inside the field appears as \x22 and cannot be taken for the end of the text.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text + "\"";
}

// The first offset where two byte ranges differ, or -1.
long FirstDifference(const void* a, const void* b, size_t size) {
  // Padding bytes count in this comparison. ExpectIoInfo therefore fills both records with the
  // same byte before anything is written to them, so that bytes nobody touches compare equal.
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; ++i)
    if (x[i] != y[i]) return static_cast<long>(i);
  return -1;
}

// Expects the calls recorded since the last clear to be exactly `expected`
// ("opcode/index" separated by spaces, "(none)" for no call).
bool ExpectCalls(Report& r, const InstanceState& state, const char* after, const char* expected) {
  // Comparing the summaries as text makes order and number of calls count: "27/1 27/0" does not
  // match "27/0 27/1". The returned bool lets a caller skip code that indexes state.calls when the
  // list is not the expected one.
  const std::string got = state.CallSummary();
  if (got == expected) return true;
  r.Fail("%s: host calls %s, expected %s", after, got.c_str(), expected);
  return false;
}

bool ExpectNoCalls(Report& r, const InstanceState& state, const char* after) {
  return ExpectCalls(r, state, after, "(none)");
}

// The wide parameters let int32_t, uint8_t and bool values share one format. A mismatch is
// recorded and the caller carries on, so one check can report several wrong values.
void ExpectInt(Report& r, const char* what, long long got, long long expected) {
  if (got != expected) r.Fail("%s is %lld, expected %lld", what, got, expected);
}

// An instance with its host state, created by LoadEffect and destroyed by
// UnLoadEffect.
class Fixture {
 public:
  // LoadEffect itself calls the host, so those calls are dropped here and a check starts with an
  // empty list. A null result is already reported at this point, which is why users of a Fixture
  // merely return when it tests false.
  Fixture(const Library& library, Report& r) {
    r.Step("LoadEffect");
    // The instance works with the address of this object's state member, so a Fixture has to stay
    // where it was built for as long as the instance lives.
    instance_ = std::make_unique<Instance>(library, &state);
    if (!*instance_) r.Fail("LoadEffect returned null");
    state.calls.clear();
  }
  explicit operator bool() const { return static_cast<bool>(*instance_); }
  QXEffect* operator->() const { return instance_->get(); }
  QXEffect* get() const { return instance_->get(); }

  InstanceState state;  // declared first: it outlives the instance

 private:
  std::unique_ptr<Instance> instance_;
};

// Words 3 and 4 of the I/O info record carry hostValue0, the only place a
// host can see it.
int32_t HostValue0Of(QXEffect* effect) {
  // The record starts zeroed and the result code is ignored here; ExpectIoInfo is the place where
  // the code and the other fields are verified.
  IoInfoRecord record{};
  effect->GetIoInfo(0, 0, &record);
  return record.word3;
}

uint8_t AddOutputOf(QXEffect* effect) {
  // The preset value makes a read that writes nothing visible: it yields 170 (0xAA), which differs
  // from the 0 and 1 that callers expect.
  uint8_t value = 0xAA;
  effect->GetProperty(1, &value);
  return value;
}

// ---------------------------------------------------------------- exports

void CheckDefaults(const Library& lib, Report& r) {
  // The buffer is four bytes longer than the 12-byte name field. The tail keeps its 0xAA fill
  // unless the library writes too far.
  char name[16];
  std::memset(name, 0xAA, sizeof name);
  int32_t code = -1;
  // Words 0, 1 and 4 start at -7, a value that is never expected, so a missing write shows. Words
  // 2 and 3 hold two different numbers that must survive, so overwriting or swapping them shows
  // too.
  EffectDefaults defaults{-7, -7, 1234, -5678, -7};
  r.Step("QXVELTDefProps(name, code, defaults)");
  lib.defProps(name, &code, &defaults);
  // Four initialisers for twelve elements leave the other eight zero. The memcmp over all twelve
  // thus demands NUL padding as well, which a string comparison would not notice.
  static const char kName[12] = {'D', 'i', 'f', 'f'};
  if (std::memcmp(name, kName, sizeof kName) != 0)
    r.Fail("name field is %s, expected \"Diff\" followed by eight NUL bytes",
           Quoted(name, 12).c_str());
  for (int i = 12; i < 16; ++i)
    if (static_cast<uint8_t>(name[i]) != 0xAA)
      r.Fail("byte %d after the 12-byte name was written", i);
  ExpectInt(r, "code", code, 75);
  ExpectInt(r, "defaults word 0 (input pins)", defaults.inputPins, 2);
  ExpectInt(r, "defaults word 1 (output pins)", defaults.outputPins, 3);
  ExpectInt(r, "defaults word 2 (the host's)", defaults.word2, 1234);
  ExpectInt(r, "defaults word 3 (the host's)", defaults.word3, -5678);
  ExpectInt(r, "defaults word 4", defaults.word4, 1);

  // Second round without a defaults record: name and code must still be written. Both are reset
  // first, since the values left over from the first round would pass by themselves.
  std::memset(name, 0xAA, sizeof name);
  code = -1;
  r.Step("QXVELTDefProps(name, code, null)");
  lib.defProps(name, &code, nullptr);
  if (std::memcmp(name, kName, sizeof kName) != 0)
    r.Fail("with null defaults: name field is %s", Quoted(name, 12).c_str());
  ExpectInt(r, "with null defaults: code", code, 75);
}

void CheckDefaultsBeforeAndBetweenInstances(const Library& lib, Report& r) {
  // Defaults are asked for before any instance exists and stay the same
  // while instances live.
  InstanceState state;
  r.Step("LoadEffect");
  Instance instance(lib, &state);
  // Fail returns void, so returning its call from a void function is valid: it records the failure
  // and leaves in one statement. The checks below use the same form.
  if (!instance) return r.Fail("LoadEffect returned null");
  // Removes the queries made by LoadEffect, so that the test for an empty list at the end speaks
  // about QXVELTDefProps alone.
  state.calls.clear();
  char name[12] = {};
  int32_t code = 0;
  EffectDefaults defaults{};
  r.Step("QXVELTDefProps while an instance lives");
  lib.defProps(name, &code, &defaults);
  // The comparison is bounded because the buffer has exactly 12 bytes and nothing guarantees a NUL
  // in it if the library fills it completely.
  if (std::strncmp(name, "Diff", 12) != 0) r.Fail("name is %s", Quoted(name, 12).c_str());
  ExpectInt(r, "code", code, 75);
  ExpectInt(r, "input pins", defaults.inputPins, 2);
  ExpectInt(r, "output pins", defaults.outputPins, 3);
  if (!state.calls.empty())
    r.Fail("QXVELTDefProps called the host: %s", state.CallSummary().c_str());
}

// ---------------------------------------------------------------- lifetime

void CheckLoadQueries(const Library& lib, Report& r) {
  // Uses CreateInstance directly, because a Fixture would clear the very calls that are examined
  // here. The two query values differ, so an effect that stored the answer to index 1 as
  // hostValue0 would show -5678 instead of 1234.
  InstanceState state;
  state.queryValue[0] = 1234;
  state.queryValue[1] = -5678;
  int marker = 0;
  QXEffect* bound = nullptr;
  r.Step("LoadEffect");
  QXEffect* effect = CreateInstance(lib, &state, 0x5EED, &marker, &bound);
  if (effect == nullptr) return r.Fail("LoadEffect returned null");
  // During LoadEffect the host has no handle yet and learns of the object only through its
  // callbacks. The pointer they carry must be the one LoadEffect later returns, or a host could
  // not match the two.
  if (bound != effect)
    r.Fail("the callbacks during LoadEffect carried %p, but LoadEffect returned %p",
           static_cast<void*>(bound), static_cast<void*>(effect));
  ExpectCalls(r, state, "LoadEffect", "11/0 11/1");
  for (const auto& call : state.calls)
    if (call.data != 1)
      r.Fail("opcode %d index %d carried data %" PRIdPTR ", expected 1", call.opcode, call.index,
             call.data);
  if (StrayCallCount() != 0)
    r.Fail("%d callbacks carried an unknown instance pointer", StrayCallCount());
  r.Step("GetIoInfo after LoadEffect");
  ExpectInt(r, "hostValue0 (I/O info word 3)", HostValue0Of(effect), 1234);
  ExpectInt(r, "Add Output after LoadEffect", AddOutputOf(effect), 0);
  // HostValue0Of and AddOutputOf have called into the effect since loading, so the list is emptied
  // once more before the unload is required to make no host call.
  state.calls.clear();
  r.Step("UnLoadEffect");
  ExpectInt(r, "UnLoadEffect result", DestroyInstance(lib, effect), 1);
  ExpectNoCalls(r, state, "UnLoadEffect");
}

void CheckReentrantLoad(const Library& lib, Report& r) {
  // A host may call into the instance while answering the first query: the
  // instance must answer as the effect, not with the base defaults.
  InstanceState state;
  char name[16];
  char pin[32];
  std::memset(name, 0xAA, sizeof name);
  std::memset(pin, 0xAA, sizeof pin);
  bool pinResult = false;
  bool called = false;
  // The results are only stored here and judged after LoadEffect has returned. The lambda holds
  // references to the locals above, which are declared before the instance and so outlive it.
  state.onCall = [&](QXEffect* effect, const HostCall& call) {
    if (call.opcode != kHostQueryValue || called) return;
    // Set before calling into the effect, so that a further query caused by those calls returns at
    // once instead of nesting.
    called = true;
    r.Step("GetName and GetPinName from inside the first opcode 11 callback");
    effect->GetName(name);
    pinResult = effect->GetPinName(2, 1, pin);
  };
  r.Step("LoadEffect");
  Instance instance(lib, &state);
  if (!instance) return r.Fail("LoadEffect returned null");
  // Without this test the untouched 0xAA buffers would be reported as wrong names, although the
  // real finding is that the callback never came.
  if (!called) return r.Fail("LoadEffect made no opcode 11 callback");
  if (std::strncmp(name, "Diff", 12) != 0)
    r.Fail("GetName during the query wrote %s, expected \"Diff\"", Quoted(name, 12).c_str());
  if (!pinResult) r.Fail("GetPinName(2, 1) during the query returned false");
  if (std::strcmp(pin, "Difference") != 0)
    r.Fail("GetPinName(2, 1) during the query wrote %s", Quoted(pin, sizeof pin).c_str());
}

void CheckUnload(const Library& lib, Report& r) {
  r.Step("UnLoadEffect(null)");
  ExpectInt(r, "UnLoadEffect(null)", lib.unloadEffect(nullptr), 1);

  // Three instances with their own host values and switches.
  InstanceState states[3];
  QXEffect* effects[3] = {};
  for (int i = 0; i < 3; ++i) {
    // The instances get 100, 200 and 300. If they kept the value in shared storage, at least two
    // of the later reads would be wrong.
    states[i].queryValue[0] = 100 * (i + 1);
    r.Step("LoadEffect #" + std::to_string(i));
    effects[i] = CreateInstance(lib, &states[i]);
    if (effects[i] == nullptr) {
      r.Fail("LoadEffect #%d returned null", i);
      // Releases what was created before the failure: if the third load fails, instances 0 and 1
      // are destroyed here.
      for (int j = 0; j < i; ++j) DestroyInstance(lib, effects[j]);
      return;
    }
  }
  if (effects[0] == effects[1] || effects[1] == effects[2] || effects[0] == effects[2])
    r.Fail("two live instances share one handle");
  // Only instance #1 is switched on, so the loop below expects Add Output 0, 1, 0. A switch shared
  // between instances would read 1 in all three.
  uint8_t on = 1;
  r.Step("SetProperty(1) on instance #1");
  effects[1]->SetProperty(1, &on, 0);
  for (int i = 0; i < 3; ++i) {
    const std::string what = "instance #" + std::to_string(i);
    ExpectInt(r, (what + " hostValue0").c_str(), HostValue0Of(effects[i]), 100 * (i + 1));
    ExpectInt(r, (what + " Add Output").c_str(), AddOutputOf(effects[i]), i == 1 ? 1 : 0);
  }
  // Destruction goes middle, last, first, which is neither creation order nor its reverse. The
  // survivors are read in between to show that the unload left their state alone.
  r.Step("UnLoadEffect of the middle instance");
  ExpectInt(r, "UnLoadEffect(#1)", DestroyInstance(lib, effects[1]), 1);
  r.Step("the others after one was destroyed");
  ExpectInt(r, "instance #0 hostValue0", HostValue0Of(effects[0]), 100);
  ExpectInt(r, "instance #2 hostValue0", HostValue0Of(effects[2]), 300);
  ExpectInt(r, "UnLoadEffect(#2)", DestroyInstance(lib, effects[2]), 1);
  ExpectInt(r, "UnLoadEffect(#0)", DestroyInstance(lib, effects[0]), 1);
  if (StrayCallCount() != 0)
    r.Fail("%d callbacks carried an unknown instance pointer", StrayCallCount());
}

void CheckSlot0(const Library& lib, Report& r) {
  InstanceState state;
  r.Step("LoadEffect");
  // Not held in a Fixture or Instance: slot 0 destroys the object itself, and an owner would
  // unload it a second time at the end of the scope.
  QXEffect* effect = CreateInstance(lib, &state);
  if (effect == nullptr) return r.Fail("LoadEffect returned null");
  state.calls.clear();
  r.Step("slot 0 with flag 1 (destroy and release)");
  QXEffect* result = effect->DeletingDestructor(1);
  ForgetInstance(effect);
  // The object is gone by now. From here on the pointer serves only as an address to compare and
  // print and must not be used for a call.
  if (result != effect)
    r.Fail("slot 0 returned %p, expected the object %p", static_cast<void*>(result),
           static_cast<void*>(effect));
  ExpectNoCalls(r, state, "slot 0");
}

// ---------------------------------------------------------------- base slots

void CheckDefaultSlots(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  QXEffect* e = f.get();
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
  r.Step("slots 2, 4, 17, 18, 21");
  // No results are looked at for these five slots. What counts is that they, like the slots before
  // them, make no host call and leave the two visible values at 0.
  e->Hook02();
  e->Hook04();
  e->Hook17();
  e->Hook18();
  e->Hook21(1, 2, 3);
  ExpectNoCalls(r, f.state, "slots 2, 4, 13 to 18, 21, 23, 24");
  // They change nothing the host can see.
  r.Step("state after the default slots");
  ExpectInt(r, "Add Output", AddOutputOf(e), 0);
  ExpectInt(r, "hostValue0", HostValue0Of(e), 0);
}

void CheckSignalSlots(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  // Two unusual and different numbers show that each slot passes on its own opcode's answer: a
  // constant, or the answer of the other slot, would not match. The negative one also covers the
  // sign.
  f.state.signalResult[0] = 0x12345678;
  f.state.signalResult[1] = -42;
  r.Step("slot 6");
  ExpectInt(r, "slot 6 result", f->SignalHost129(), 0x12345678);
  ExpectCalls(r, f.state, "slot 6", "129/0");
  // A wrong call list does not end this check, so the list may be empty here and has to be tested
  // before its first element is read.
  if (!f.state.calls.empty() && f.state.calls[0].data != 0)
    r.Fail("opcode 129 carried non-null data");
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
  f.state.signalResult[0] = 777;
  f.state.signalResult[1] = -778;
  // These two values are decoys. The expected answers are 777 and -778, so a slot that returned 2
  // or 3 would have gone another way than through slots 6 and 7.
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
  std::memset(name, 0xAA, sizeof name);
  r.Step("GetName");
  f->GetName(name);
  static const char kName[12] = {'D', 'i', 'f', 'f'};
  if (std::memcmp(name, kName, sizeof kName) != 0)
    r.Fail("GetName wrote %s, expected \"Diff\" and eight NUL bytes", Quoted(name, 12).c_str());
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
  // Inputs get a numbered name for any index tried, negative ones included. Among the outputs,
  // index 2 has its own name, smaller indices are numbered, and from 3 on nothing is written.
  // Directions other than 0 and 1 write nothing either. The INT32_MIN case gives the longest text,
  // 18 characters and a NUL.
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
  for (int mode = 0; mode < 2; ++mode) {
    uint8_t value = static_cast<uint8_t>(mode);
    f->SetProperty(1, &value, 0);  // the names do not depend on Add Output
    for (const Case& c : kCases) {
      char buffer[48];
      std::memset(buffer, 0xAA, sizeof buffer);
      char step[64];
      std::snprintf(step, sizeof step, "GetPinName(%d, %d)", c.index, c.direction);
      r.Step(step);
      const bool result = f->GetPinName(c.index, c.direction, buffer);
      const char* modeName = mode ? " in sum mode" : "";
      // True is expected in every case of the table, also where the buffer must stay untouched, so
      // the result does not tell a host whether a name was written.
      if (!result) r.Fail("%s%s returned false", step, modeName);
      if (c.text != nullptr) {
        // The length includes the NUL, so the comparison covers the terminator and buffer[length]
        // is the first byte after it. For "Input[0]" the length is 9, and buffer[9] must still be
        // 0xAA.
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
            break;
          }
      }
    }
  }
}

// ---------------------------------------------------------------- properties

// Compares a registration with the descriptor and option list it must carry.
void ExpectRegistration(Report& r, const RegisteredProperty& got, int32_t id,
                        const PropertyDescriptor& expected, const PropertyOptionList* options) {
  const std::string name = "property " + std::to_string(id) + " " + got.Name();
  if (got.id != id) r.Fail("registration carries id %d, expected %d", got.id, id);
  // The comparison stops before the options pointer, whose value is an address the effect chooses.
  // Whether it was set, and what the list contains, are tested separately below.
  const long at =
      FirstDifference(&got.descriptor, &expected, offsetof(PropertyDescriptor, options));
  if (at >= 0) {
    // Turns the offset into a field name for the message. A difference at byte 285, for example,
    // fails the first two tests and passes the one against 288, so it is reported as "kind".
    const char* field = at < 280   ? "name"
                        : at < 284 ? "byte 280 and its padding"
                        : at < 288 ? "kind"
                        : at < 292 ? "value size"
                                   : "word 292";
    r.Fail("%s: descriptor byte %ld (%s) is 0x%02X, expected 0x%02X", name.c_str(), at, field,
           reinterpret_cast<const uint8_t*>(&got.descriptor)[at],
           reinterpret_cast<const uint8_t*>(&expected)[at]);
  }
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
  // Leaving here on a wrong call list, and below on a wrong count, keeps the accesses to
  // properties[0] and properties[1] within the vector.
  if (!ExpectCalls(r, f.state, "RegisterProperties", "27/1 27/0")) return;
  if (f.state.properties.size() != 2)
    return r.Fail("%d registrations recorded", static_cast<int>(f.state.properties.size()));

  // The expected records start zeroed and are compared byte by byte. The bytes behind each copied
  // text, and the fields not set here, must therefore be zero in the effect's records as well.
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
  ExpectRegistration(r, f.state.properties[0], 1, addOutput, &options);

  PropertyDescriptor pinType{};
  std::strcpy(pinType.name, "Pin Type");
  pinType.enabled = 1;
  pinType.kind = 10;
  // Matches the record that property 0 transfers: CheckPinTypeRead expects 60 bytes from
  // GetProperty(0) and nothing beyond them.
  pinType.valueSize = 60;
  ExpectRegistration(r, f.state.properties[1], 0, pinType, nullptr);
}

void CheckAddOutput(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  uint8_t out = 0xAA;
  r.Step("GetProperty(1) after LoadEffect");
  ExpectInt(r, "GetProperty(1) result", f->GetProperty(1, &out), 0);
  ExpectInt(r, "Add Output after LoadEffect", out, 0);
  ExpectNoCalls(r, f.state, "GetProperty(1)");
  // The values 0x80 and 0xFF must come back unchanged, so the effect has to store the byte as
  // given and not reduce it to 0 or 1. The zeros in between show that the switch can be cleared
  // again.
  for (uint8_t value : {1, 0, 0x80, 0xFF, 0}) {
    char step[48];
    std::snprintf(step, sizeof step, "SetProperty(1, %u)", value);
    r.Step(step);
    f.state.calls.clear();
    uint8_t in = value;
    f->SetProperty(1, &in, 0);
    // The order of the two conditions matters: calls[0] is read only after the list is known to
    // hold exactly the one call "29/1".
    if (ExpectCalls(r, f.state, step, "29/1") && f.state.calls[0].data != 0)
      r.Fail("%s: opcode 29 carried non-null data", step);
    f.state.calls.clear();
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
  // Byte i becomes 3 * i + 1, so bytes 0 to 59 run from 1 to 178 without a repeat, and none of
  // them equals the 0xAA fill of the output. A byte that is shifted, skipped or left unwritten
  // therefore differs.
  for (size_t i = 0; i < sizeof f.state.pinType; ++i) pattern[i] = static_cast<uint8_t>(3 * i + 1);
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
    const PinTypeRecord before = value;
    char step[48];
    std::snprintf(step, sizeof step, "SetProperty(%d)", id);
    r.Step(step);
    f.state.calls.clear();
    // Passing a complete pin type record under a wrong id shows that the id is looked at first:
    // neither host calls nor a change to the caller's record may result.
    f->SetProperty(id, &value, 0);
    ExpectNoCalls(r, f.state, step);
    if (std::memcmp(&value, &before, sizeof value) != 0) r.Fail("%s changed the value", step);
    uint8_t out[64];
    std::memset(out, 0xAA, sizeof out);
    std::snprintf(step, sizeof step, "GetProperty(%d)", id);
    r.Step(step);
    // An unknown id is not visible in the result: GetProperty returns 0 as it does for ids 0 and
    // 1. The difference is that all 64 output bytes stay as they were.
    ExpectInt(r, step, f->GetProperty(id, out), 0);
    ExpectNoCalls(r, f.state, step);
    for (uint8_t byte : out)
      if (byte != 0xAA) {
        r.Fail("%s wrote into the output", step);
        break;
      }
  }
  ExpectInt(r, "Add Output after unknown ids", AddOutputOf(f.get()), 0);
}

// ---------------------------------------------------------------- pin type

PinTypeRecord PatternedPinType(uint32_t flags) {
  // The applied member stays 0, so the effect setting it to 1 is visible. The other members get
  // recognisable values: words[0] is 0x0C0C0C0C and words[11] is 0x17171717, so a moved or lost
  // word shows in the byte comparison.
  PinTypeRecord record{};
  record.word0 = 0x11111111;
  record.flags = flags;
  record.bytes9[0] = 9;
  record.bytes9[1] = 10;
  record.bytes9[2] = 11;
  for (int i = 0; i < 12; ++i) record.words[i] = 0x01010101u * static_cast<uint32_t>(i + 12);
  return record;
}

// Checks that `apply` propagated `record` (whose original is `before`) to all
// five pins in the effect's order.
void ExpectPropagation(Report& r, const InstanceState& state, const char* what,
                       const PinTypeRecord& record, const PinTypeRecord& before) {
  // The order is part of the expectation: 131 opens the change, the two inputs and three outputs
  // follow by index, 29/0 reports property 0, and 132 closes. If the list differs, the details
  // below would only repeat that finding.
  if (!ExpectCalls(r, state, what, "131/0 6/0 6/1 7/0 7/1 7/2 29/0 132/0")) return;
  PinTypeRecord applied = before;
  // This is the one change allowed in the record. It must already be there while the pins are
  // being set, because the bytes captured during each of those callbacks are compared with this
  // copy.
  applied.applied = 1;
  for (const auto& call : state.calls) {
    const bool pinCall =
        call.opcode == kHostSetInputPinType || call.opcode == kHostSetOutputPinType;
    if (!pinCall) {
      if (call.data != 0) r.Fail("%s: opcode %d carried non-null data", what, call.opcode);
      continue;
    }
    // Addresses are compared, so the effect has to hand the host its own record and not a copy
    // with the same content. The captured bytes are examined only if the address matches.
    if (call.data != reinterpret_cast<intptr_t>(&record)) {
      r.Fail("%s: opcode %d/%d carried another record than the host's", what, call.opcode,
             call.index);
      continue;
    }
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
  // Each of the three bits must trigger the propagation by itself. Combined with three sample
  // types this makes nine rounds on the same instance, so a pin type must also be replaceable by
  // the next one.
  for (uint32_t bit : {0x001u, 0x002u, 0x100u}) {
    for (uint32_t type : {kSampleS16, kSampleU8, kSampleF32}) {
      PinTypeRecord record = PatternedPinType(type | bit);
      // SetProperty writes into the caller's record, so the original has to be copied before the
      // call to have something to compare with.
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
      if (std::memcmp(&out, &record, sizeof out) != 0)
        r.Fail("%s: GetProperty(0) afterwards does not return the applied record", step);
    }
  }
}

void CheckPinTypeIgnored(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  // None of these values contains a bit of 0x103. The last one, ~0x103u, is 0xFFFFFEFC, that is,
  // all the other bits at once, so no further bit can act as an apply bit even in combination.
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
  // The same record handling is expected as through property 0, and the first two arguments, 7 and
  // 9, must have no influence. The result is 0 whether or not the record is applied.
  PinTypeRecord record = PatternedPinType(kSampleS32 | kHostApplyBit);
  const PinTypeRecord before = record;
  r.Step("slot 22 with flags 0x104");
  ExpectInt(r, "slot 22 result", f->OnPinTypeChanged(7, 9, &record), 0);
  ExpectPropagation(r, f.state, "slot 22", record, before);
  PinTypeRecord ignored = PatternedPinType(kSampleS32);
  const PinTypeRecord ignoredBefore = ignored;
  f.state.calls.clear();
  r.Step("slot 22 with flags 0x004");
  ExpectInt(r, "slot 22 result", f->OnPinTypeChanged(7, 9, &ignored), 0);
  ExpectNoCalls(r, f.state, "slot 22 with flags 0x004");
  if (std::memcmp(&ignored, &ignoredBefore, sizeof ignored) != 0)
    r.Fail("slot 22 with flags 0x004 changed the record");
}

// ---------------------------------------------------------------- host values

void ExpectIoInfo(Report& r, QXEffect* e, int32_t selector, int32_t result, uint8_t byte8,
                  int32_t value) {
  IoInfoRecord record;
  // The same fill goes into the expected record below. Bytes that GetIoInfo must leave alone, such
  // as those around byte8, then have to be 0xA5 still.
  std::memset(&record, 0xA5, sizeof record);
  char step[48];
  std::snprintf(step, sizeof step, "GetIoInfo(selector %d)", selector);
  r.Step(step);
  const int32_t got = e->GetIoInfo(3, selector, &record);
  if (got != result) r.Fail("%s returned %d, expected %d", step, got, result);
  IoInfoRecord expected;
  std::memset(&expected, 0xA5, sizeof expected);
  // For a result of -1 the expected record keeps its fill throughout, so a refused selector must
  // not write a single byte.
  if (result != -1) {
    expected.word1 = 2;
    expected.byte8 = byte8;
    expected.word3 = value;
    expected.word4 = value;
  }
  const long at = FirstDifference(&record, &expected, sizeof record);
  if (at >= 0)
    r.Fail("%s: record byte %ld is 0x%02X, expected 0x%02X", step, at,
           reinterpret_cast<const uint8_t*>(&record)[at],
           reinterpret_cast<const uint8_t*>(&expected)[at]);
}

void CheckIoInfo(const Library& lib, Report& r) {
  // The query values must be in place before LoadEffect asks for them. A Fixture loads in its
  // constructor, which would be too early, so the state is set up here and the instance is made
  // afterwards.
  InstanceState state;
  state.queryValue[0] = 1234;
  state.queryValue[1] = 5678;
  r.Step("LoadEffect");
  Instance e(lib, &state);
  if (!e) return r.Fail("LoadEffect returned null");
  state.calls.clear();
  ExpectIoInfo(r, e.get(), 0, 0, 1, 1234);
  // Selector 1 differs from selector 0 in two places, the result 1 and a byte8 of 0. Words 3 and 4
  // hold 1234 in both cases and never the second query value 5678.
  ExpectIoInfo(r, e.get(), 1, 1, 0, 1234);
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
  // The second argument decides whether the value is taken: after 0 and after 2 the value from
  // loading, 1234, must remain, and only 1 stores the new one.
  e->OnHostValue0Changed(480, 0);
  ExpectInt(r, "hostValue0 after slot 20 (480, 0)", HostValue0Of(e.get()), 1234);
  r.Step("slot 20 (480, 2)");
  e->OnHostValue0Changed(480, 2);
  ExpectInt(r, "hostValue0 after slot 20 (480, 2)", HostValue0Of(e.get()), 1234);
  r.Step("slot 20 (480, 1)");
  e->OnHostValue0Changed(480, 1);
  ExpectIoInfo(r, e.get(), 1, 1, 0, 480);
  r.Step("slot 19 (999, 1)");
  e->OnHostValue1Changed(999, 1);  // hostValue1 is not visible; hostValue0 must not move
  ExpectInt(r, "hostValue0 after slot 19 (999, 1)", HostValue0Of(e.get()), 480);
  r.Step("slot 20 (-7, 1)");
  // A negative value must be stored as it is, with no clamping to 0.
  e->OnHostValue0Changed(-7, 1);
  ExpectInt(r, "hostValue0 after slot 20 (-7, 1)", HostValue0Of(e.get()), -7);
  ExpectNoCalls(r, state, "slots 19 and 20");
}

// ---------------------------------------------------------------- processing

// Deterministic pseudo-random numbers (xorshift64*).
class Rng {
 public:
  // Seed 0 gives state 1. A state of 0 would stay 0 through the shifts and XORs below, and the
  // generator would return nothing but zeros.
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The product is only the output; state_ itself goes on without the multiplication.
    return state_ * 0x2545F4914F6CDD1Dull;
  }

 private:
  uint64_t state_;
};

// Gives the templates below what they need for an element type: the sample flags, the edge values,
// a random value and a printable form. There is no general definition, so using another type fails
// to compile.
template <class T>
struct Sample;

template <>
struct Sample<double> {
  static constexpr uint32_t kFlags = kSampleF64Mask;
  static std::vector<double> Edges() {
    const double inf = std::numeric_limits<double>::infinity();
    const double max = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The list aims at rounding and special cases. 1.0 + 2^-53 is a tie and rounds to 1.0, while
    // the next entry, slightly larger, rounds up to 1.0 + 2^-52. max + max overflows to infinity,
    // inf - inf gives NaN, and the subnormal entries show whether small values are flushed to
    // zero.
    return {0.0,
            -0.0,
            1.0,
            -1.0,
            0.5,
            0.1,
            0.3,
            inf,
            -inf,
            NAN,
            max,
            -max,
            tiny,
            2 * tiny,
            std::ldexp(1.0, -53),
            std::ldexp(1.0, -53) + std::ldexp(1.0, -105),
            1e-310,
            -2.5};
  }
  static double Random(Rng& rng) {
    const uint64_t bits = rng.Next();
    // The lowest bit picks the branch. Shifting by 11 leaves 53 bits, and dividing by 2^53 gives
    // [0, 1), which is then stretched to [-1, 1). The deciding bit is among those shifted out.
    if (bits & 1) return (static_cast<double>(bits >> 11) / 9007199254740992.0) * 2.0 - 1.0;
    double value;
    std::memcpy(&value, &bits, sizeof value);  // any bit pattern, NaNs included
    return value;
  }
  static std::string Format(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[64];
    // 17 significant digits identify a double uniquely. The bit pattern adds what the number does
    // not show, such as the payload of a NaN.
    std::snprintf(text, sizeof text, "%.17g (0x%016llX)", v, static_cast<unsigned long long>(bits));
    return text;
  }
};

template <>
struct Sample<float> {
  static constexpr uint32_t kFlags = kSampleF32;
  static std::vector<float> Edges() {
    const float inf = std::numeric_limits<float>::infinity();
    const float max = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // 16777216 is 2^24, where float stops holding every integer: adding 1 gives 16777216 again.
    // Arithmetic carried out in higher precision and rounded once must still agree with such
    // cases.
    return {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.1f,     16777216.0f, -3.0f, inf,
            -inf, NAN,   max,  -max,  tiny, 2 * tiny, 1e-40f,      -2.5f};
  }
  static float Random(Rng& rng) {
    const uint64_t bits = rng.Next();
    // Shifting by 40 leaves 24 bits, which a float holds exactly, so the division by 2^24 is exact
    // and the result lies in [-1, 1).
    if (bits & 1) return static_cast<float>(bits >> 40) / 16777216.0f * 2.0f - 1.0f;
    const uint32_t word = static_cast<uint32_t>(bits >> 32);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
  }
  static std::string Format(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", v, bits);
    return text;
  }
};

template <>
struct Sample<int32_t> {
  static constexpr uint32_t kFlags = kSampleS32;
  static std::vector<int32_t> Edges() {
    // Sums and differences of these values fall on both sides of the limits. 2^30 + 2^30 is one
    // more than INT32_MAX and must saturate, while -2^30 - 2^30 is exactly INT32_MIN and must not
    // be altered.
    return {0,
            1,
            -1,
            2,
            INT32_MAX,
            INT32_MIN,
            INT32_MAX - 1,
            INT32_MIN + 1,
            1 << 30,
            -(1 << 30),
            123456789,
            -987654321};
  }
  static int32_t Random(Rng& rng) { return static_cast<int32_t>(rng.Next() >> 32); }
  static std::string Format(int32_t v) { return std::to_string(v); }
};

template <>
struct Sample<int16_t> {
  static constexpr uint32_t kFlags = kSampleS16;
  static std::vector<int16_t> Edges() {
    // For example, 30000 + 30000 = 60000 has to become 32767, and 16384 + 16384 = 32768 is just
    // one too many. The pair -16384 and -16384 sums to -32768, which still fits.
    return {0, 1, -1, 2, 32767, -32768, 32766, -32767, 30000, -30000, 16384, -16384};
  }
  static int16_t Random(Rng& rng) { return static_cast<int16_t>(rng.Next() >> 48); }
  static std::string Format(int16_t v) { return std::to_string(v); }
};

template <>
struct Sample<uint8_t> {
  static constexpr uint32_t kFlags = kSampleU8;
  static std::vector<uint8_t> Edges() {
    // Unsigned differences stop at 0 and sums at 255: 10 - 20 gives 0 and 200 + 100 gives 255. 127
    // + 128 reaches 255 exactly, and 128 + 128 is the first step beyond.
    return {0, 1, 2, 10, 20, 100, 127, 128, 129, 200, 254, 255};
  }
  static uint8_t Random(Rng& rng) { return static_cast<uint8_t>(rng.Next() >> 56); }
  static std::string Format(uint8_t v) { return std::to_string(v); }
};

// Block lengths that cross every usual vector width and its tails.
const int32_t kLengths[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 100, 255, 1000, 4099};

// Input data of length n: the cross product of the edge values first (a
// takes the edges in order, b steps through them once per round), then
// random values.
template <class T>
void MakeInputs(int32_t n, uint64_t seed, std::vector<T>* a, std::vector<T>* b) {
  const std::vector<T> edges = Sample<T>::Edges();
  const size_t k = edges.size();
  Rng rng(seed);
  a->resize(n);
  b->resize(n);
  // Short blocks hold only part of the edge pairs, and the seed moves where that part starts. With
  // 12 edges and seed 15 the offset is 3: element 0 pairs edges[3] with edges[0], and element 9
  // pairs edges[0] with edges[1].
  const size_t offset = static_cast<size_t>(seed % k);
  for (int32_t i = 0; i < n; ++i) {
    const size_t j = static_cast<size_t>(i) + offset;
    // After k * k elements each pair has occurred once, whatever the offset, because j then has
    // passed through k * k consecutive values. That takes 144 elements for the integer types, 289
    // for float and 324 for double.
    if (static_cast<size_t>(i) < k * k) {
      (*a)[i] = edges[j % k];
      (*b)[i] = edges[(j / k) % k];
    } else {
      (*a)[i] = Sample<T>::Random(rng);
      (*b)[i] = Sample<T>::Random(rng);
    }
  }
}

constexpr int kGuard = 8;  // elements past each output that must stay untouched
constexpr uint8_t kFill = 0xCD;

// One output pin's buffer with room for a guard after n elements.
template <class T>
struct OutBuffer {
  explicit OutBuffer(size_t n) : data(n + kGuard) {
    // The fill covers the elements as well as the guard, so an element that Process leaves out is
    // seen as well as one written too far.
    std::memset(data.data(), kFill, data.size() * sizeof(T));
  }
  // The argument counts elements, not bytes. Untouched(n) looks at the guard alone and
  // Untouched(0) at the whole buffer; for 37 int16_t elements the first covers bytes 74 to 89.
  bool Untouched(size_t from) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t i = from * sizeof(T); i < data.size() * sizeof(T); ++i)
      if (bytes[i] != kFill) return false;
    return true;
  }
  std::vector<T> data;
};

// Compares n elements of got with expected (a function of the index) and
// reports the first mismatch and how many there are.
template <class T, class Expected>
void ExpectElements(Report& r, const std::string& what, const T* got, int32_t n, Expected expected,
                    const std::vector<T>& a, const std::vector<T>& b) {
  int32_t wrong = 0;
  int32_t first = -1;
  for (int32_t i = 0; i < n; ++i) {
    // The edge values include NaN, which does not equal itself under ==, so a plain comparison
    // could not accept an expected NaN.
    if (!SameResult(got[i], expected(i))) {
      if (first < 0) first = i;
      ++wrong;
    }
  }
  // One message stands for the whole block, giving the count and the first wrong element with its
  // inputs. The vectors a and b serve only this message; the expected values come from the
  // function passed in.
  if (wrong > 0)
    r.Fail("%s: %d of %d elements wrong; first at %d: got %s, expected %s (inputs %s, %s)",
           what.c_str(), wrong, n, first, Sample<T>::Format(got[first]).c_str(),
           Sample<T>::Format(expected(first)).c_str(), Sample<T>::Format(a[first]).c_str(),
           Sample<T>::Format(b[first]).c_str());
}

// One block through slot 3 with separate buffers; everything checked.
template <class T>
void ProcessBlock(Report& r, QXEffect* e, InstanceState& state, const uint32_t flags[5],
                  const std::vector<T>& a, const std::vector<T>& b, bool sum,
                  const std::string& label) {
  const int32_t n = static_cast<int32_t>(a.size());
  // Process gets copies, so a and b remain the reference both for the expected outputs and for the
  // test that the inputs were not changed.
  std::vector<T> in0 = a;
  std::vector<T> in1 = b;
  OutBuffer<T> out[3] = {OutBuffer<T>(n), OutBuffer<T>(n), OutBuffer<T>(n)};
  PinBuffer pins[5] = {{in0.data(), flags[0], 0, n},
                       {in1.data(), flags[1], 0, n},
                       {out[0].data.data(), flags[2], 0, n},
                       {out[1].data.data(), flags[3], 0, n},
                       {out[2].data.data(), flags[4], 0, n}};
  PinBuffer* inputs[2] = {&pins[0], &pins[1]};
  PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};
  r.Step("Process, " + label);
  state.calls.clear();
  const int32_t result = e->Process(inputs, outputs, 0);
  if (result != 1) r.Fail("%s: Process returned %d, expected 1", label.c_str(), result);
  if (!state.calls.empty())
    r.Fail("%s: Process called the host: %s", label.c_str(), state.CallSummary().c_str());
  // Compared as bytes, so a changed sign of zero or a changed NaN payload in an input also counts,
  // and an unchanged NaN does not.
  if (std::memcmp(in0.data(), a.data(), n * sizeof(T)) != 0 ||
      std::memcmp(in1.data(), b.data(), n * sizeof(T)) != 0)
    r.Fail("%s: Process changed an input", label.c_str());
  ExpectElements(
      r, label + ", output 0", out[0].data.data(), n, [&](int32_t i) { return a[i]; }, a, b);
  ExpectElements(
      r, label + ", output 1", out[1].data.data(), n, [&](int32_t i) { return b[i]; }, a, b);
  ExpectElements(
      r, label + ", output 2", out[2].data.data(), n,
      [&](int32_t i) { return Mixed(a[i], b[i], sum); }, a, b);
  for (int k = 0; k < 3; ++k)
    if (!out[k].Untouched(n))
      r.Fail("%s: output %d written past its %d elements", label.c_str(), k, n);
}

// Sets the pin type and the mode through the properties, as a host does, and
// returns the flags the host now has for the five pins.
template <class T>
bool Configure(Report& r, Fixture& f, bool sum, uint32_t flags[5]) {
  PinTypeRecord pinType = MakePinType(Sample<T>::kFlags);
  r.Step("SetProperty(0) to " + std::string(SampleTypeName(Sample<T>::kFlags)));
  f->SetProperty(0, &pinType, 0);
  for (int i = 0; i < 5; ++i) {
    // Reads back what the effect told the host through its callbacks, and those flags are what
    // Process receives later. Indices 0 and 1 are the inputs and 2 to 4 the outputs, so i = 4
    // reads outputPin[2].
    const PinTypeRecord& pin = i < 2 ? f.state.inputPin[i] : f.state.outputPin[i - 2];
    flags[i] = pin.flags & kSampleTypeMask;
    // Stopping here keeps a failed pin type change from appearing again as hundreds of wrong
    // samples: the callers return without processing when this function gives false.
    if (flags[i] != Sample<T>::kFlags) {
      r.Fail("after SetProperty(0) %s pin %d has sample flags 0x%02X, expected 0x%02X",
             i < 2 ? "input" : "output", i < 2 ? i : i - 2, flags[i], Sample<T>::kFlags);
      return false;
    }
  }
  uint8_t mode = sum ? 1 : 0;
  r.Step(sum ? "SetProperty(1, 1)" : "SetProperty(1, 0)");
  f->SetProperty(1, &mode, 0);
  return true;
}

template <class T, bool kSum>
void CheckProcessing(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  uint32_t flags[5];
  if (!Configure<T>(r, f, kSum, flags)) return;
  // All lengths run on one instance in increasing order, so a block must not depend on the length
  // of the one before.
  for (int32_t n : kLengths) {
    std::vector<T> a, b;
    // The seed depends on length and mode, so difference and sum see different data while each run
    // repeats exactly. For n = 16 the seeds are 112 and 113.
    MakeInputs<T>(n, static_cast<uint64_t>(n) * 7 + kSum, &a, &b);
    ProcessBlock<T>(r, f.get(), f.state, flags, a, b, kSum, "n = " + std::to_string(n));
  }
  if constexpr (std::is_same_v<T, double>) {
    // Either bit of 0x42 selects 64-bit float.
    for (uint32_t bit : {0x02u, 0x40u}) {
      // The single bit is placed straight into the pin buffers and the pin type property is not
      // set again, so the effect has to go by the flags that come with the block.
      const uint32_t single[5] = {bit, bit, bit, bit, bit};
      std::vector<T> a, b;
      MakeInputs<T>(300, bit, &a, &b);
      char label[32];
      std::snprintf(label, sizeof label, "flags 0x%02X", bit);
      ProcessBlock<T>(r, f.get(), f.state, single, a, b, kSum, label);
    }
  }
}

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
    std::vector<int16_t> in0 = a, in1 = b;
    PinBuffer pins[5] = {{in0.data(), flags[0], 0, n},
                         {in1.data(), flags[1], 0, n},
                         {out[0].data.data(), flags[2], 0, n},
                         {out[1].data.data(), flags[3], 0, n},
                         {out[2].data.data(), flags[4], 0, n}};
    // The buffer behind the removed pointer still exists, so it can be shown to have stayed
    // untouched. The other two outputs must be complete, for example both copies when output 2 is
    // the one left out.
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

void CheckZeroCount(const Library& lib, Report& r) {
  Fixture f(lib, r);
  if (!f) return;
  uint32_t flags[5];
  if (!Configure<double>(r, f, false, flags)) return;
  std::vector<double> a, b;
  MakeInputs<double>(9, 5, &a, &b);
  // The buffers hold nine elements although the counts are 0 and 5. A copy that used the wrong
  // count would land in memory that is looked at afterwards.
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
  if (!out[1].Untouched(5)) r.Fail("count 0: output 1 written past input 1's 5 samples");
}

template <class T>
void InPlaceCases(Report& r, Fixture& f, const uint32_t flags[5], bool sum) {
  // 203 is 12 * 16 + 11, so processing in steps of 16 elements leaves a tail. ProcessBlock is not
  // used here because it requires unchanged inputs, and with shared buffers an input is
  // overwritten on purpose.
  const int32_t n = 203;
  std::vector<T> a, b;
  MakeInputs<T>(n, 3, &a, &b);
  const char* type = SampleTypeName(Sample<T>::kFlags);
  // Case 0: input 0 is also output 0. Case 1: output 2 is input 0's buffer.
  // Case 2: output 2 is input 1's buffer.
  for (int shared = 0; shared < 3; ++shared) {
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
    // Output 2 now overwrites input 0, yet output 0 must still receive the original a. Input 0
    // therefore has to be copied out before the mixed result replaces it. Sharing with input 1
    // makes the same demand on output 1.
    if (shared == 1) out2 = in0.data();
    if (shared == 2) out2 = in1.data();
    pins[2].data = out0;
    pins[4].data = out2;
    PinBuffer* inputs[2] = {&pins[0], &pins[1]};
    PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};
    const std::string label =
        std::string(type) + (sum ? " sum, " : " difference, ") + kCase[shared];
    r.Step("Process, " + label);
    ExpectInt(r, "Process result", f->Process(inputs, outputs, 0), 1);
    // The expected values are taken from a and b, which Process never sees, since in0 or in1 may
    // hold results by now.
    ExpectElements(
        r, label + ", output 0", out0, n, [&](int32_t i) { return a[i]; }, a, b);
    ExpectElements(
        r, label + ", output 1", out[1].data.data(), n, [&](int32_t i) { return b[i]; }, a, b);
    ExpectElements(
        r, label + ", output 2", out2, n, [&](int32_t i) { return Mixed(a[i], b[i], sum); }, a, b);
  }
}

void CheckInPlace(const Library& lib, Report& r) {
  // Each type has its own block, so its instance is unloaded before the next is loaded. A failed
  // load ends the whole check, while a failed Configure skips just that type in that mode.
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
  // 144 is 12 * 12, so one block holds every pair of the 8-bit edge values exactly once and no
  // random ones.
  MakeInputs<uint8_t>(144, 1, &a, &b);
  // Each block uses the switch as it was set before the block.
  for (bool sum : {false, true, true, false}) {
    uint8_t mode = sum ? 1 : 0;
    r.Step(sum ? "SetProperty(1, 1)" : "SetProperty(1, 0)");
    f->SetProperty(1, &mode, 0);
    ProcessBlock<uint8_t>(r, f.get(), f.state, flags, a, b, sum,
                          sum ? "after switching to sum" : "after switching to difference");
  }
  // Another instance keeps its own mode.
  Fixture other(lib, r);
  if (!other) return;
  uint32_t otherFlags[5];
  if (!Configure<uint8_t>(r, other, true, otherFlags)) return;
  ProcessBlock<uint8_t>(r, f.get(), f.state, flags, a, b, false, "first instance, difference");
  ProcessBlock<uint8_t>(r, other.get(), other.state, otherFlags, a, b, true,
                        "second instance, sum");
}

}  // namespace

// The list is built at the first call and lives until the program ends, so the returned reference
// stays valid. The processing entries are instances of one template, one for each sample type and
// mode. A new check function belongs in this table, because nothing else here refers to the check
// functions.
const std::vector<Check>& AllChecks() {
  static const std::vector<Check> checks = {
      {"exports.defaults", "QXVELTDefProps writes exactly the name, the code and pin counts",
       CheckDefaults},
      {"exports.defaults-with-instance", "the defaults do not change while an instance lives",
       CheckDefaultsBeforeAndBetweenInstances},
      {"lifetime.load", "LoadEffect makes the two opcode 11 queries and stores their results",
       CheckLoadQueries},
      {"lifetime.reentrant-load", "the effect answers as itself from inside its first query",
       CheckReentrantLoad},
      {"lifetime.unload", "UnLoadEffect returns 1; instances are independent", CheckUnload},
      {"lifetime.slot0", "slot 0 destroys and returns the object", CheckSlot0},
      {"slots.defaults", "slots 2, 4, 13 to 18, 21, 23, 24 give the base results",
       CheckDefaultSlots},
      {"slots.signals", "slots 6 and 7 return the host's result of opcodes 129 and 130",
       CheckSignalSlots},
      {"slots.forward", "slots 8 and 9 answer through slots 6 and 7", CheckForwardSlots},
      {"names.effect", "GetName writes \"Diff\" in 12 bytes", CheckEffectName},
      {"names.pins", "GetPinName for inputs, outputs and indices out of range", CheckPinNames},
      {"properties.register", "slot 25 registers Add Output, then Pin Type, with exact records",
       CheckRegistration},
      {"properties.add-output", "Add Output round trips any byte and reports the change",
       CheckAddOutput},
      {"properties.pin-type-read", "reading Pin Type returns the host's 60-byte record",
       CheckPinTypeRead},
      {"properties.unknown-ids", "other property ids are ignored", CheckUnknownProperties},
      {"pintype.propagate", "a new pin type goes to all five pins in order, for each apply bit",
       CheckPinTypePropagation},
      {"pintype.ignored", "a pin type without an apply bit is not applied", CheckPinTypeIgnored},
      {"pintype.slot22", "slot 22 applies a pin type like Pin Type does", CheckPinTypeSlot22},
      {"hostvalues.io-info", "GetIoInfo for selectors 0, 1 and others", CheckIoInfo},
      {"hostvalues.changes", "slots 19 and 20 change the host values only with which = 1",
       CheckHostValueChanges},
      {"process.f64.diff", "64-bit float difference, flags 0x02 and 0x40 included",
       CheckProcessing<double, false>},
      {"process.f64.sum", "64-bit float sum, flags 0x02 and 0x40 included",
       CheckProcessing<double, true>},
      {"process.f32.diff", "32-bit float difference", CheckProcessing<float, false>},
      {"process.f32.sum", "32-bit float sum", CheckProcessing<float, true>},
      {"process.s32.diff", "32-bit signed saturating difference", CheckProcessing<int32_t, false>},
      {"process.s32.sum", "32-bit signed saturating sum", CheckProcessing<int32_t, true>},
      {"process.s16.diff", "16-bit signed saturating difference", CheckProcessing<int16_t, false>},
      {"process.s16.sum", "16-bit signed saturating sum", CheckProcessing<int16_t, true>},
      {"process.u8.diff", "8-bit unsigned saturating difference", CheckProcessing<uint8_t, false>},
      {"process.u8.sum", "8-bit unsigned saturating sum", CheckProcessing<uint8_t, true>},
      {"process.null-outputs", "an output with a null data pointer is skipped", CheckNullOutputs},
      {"process.zero-count", "input 0's count 0 leaves outputs 0 and 2 untouched", CheckZeroCount},
      {"process.in-place", "shared input and output buffers", CheckInPlace},
      {"process.mode-switch", "Add Output takes effect at the next block, per instance",
       CheckModeSwitch},
  };
  return checks;
}

}  // namespace fxhost
