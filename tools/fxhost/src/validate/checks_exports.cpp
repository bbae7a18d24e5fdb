// The exports and the lifetime of instances: what a host relies on before,
// while and after it creates instances.
#include <cinttypes>
#include <cstring>
#include <string>

#include "validate/check_support.h"

namespace fxhost {

namespace {

// ---------------------------------------------------------------- exports

void CheckDefaults(const Library& lib, Report& r) {
  char name[16];
  // The 0xAA fill makes two failures visible: a padding byte that the library leaves unset is not
  // NUL, and a write past byte 11 changes one of the four bytes behind the field.
  std::memset(name, 0xAA, sizeof name);
  int32_t code = -1;
  // Words 0, 1 and 4 start at -7, which differs from the expected 2, 3 and 1, so a word the call
  // leaves alone is reported. Words 2 and 3 start at values that must come back unchanged.
  EffectDefaults defaults{-7, -7, 1234, -5678, -7};
  r.Step("QXVELTDefProps(name, code, defaults)");
  CallDefProps(lib, name, &code, &defaults);
  // The eight elements without an initializer are zero, and memcmp compares all twelve bytes. A
  // string comparison would stop at the first NUL and miss garbage in the padding.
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

  // Both outputs are reset, or the results of the first call would pass for those of the second. A
  // null defaults pointer must not keep the name and the code from being written.
  std::memset(name, 0xAA, sizeof name);
  code = -1;
  r.Step("QXVELTDefProps(name, code, null)");
  CallDefProps(lib, name, &code, nullptr);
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
  if (!instance) return r.Fail("LoadEffect returned null");
  // Loading makes opcode 11 callbacks of its own. They are dropped here, so that whatever is
  // recorded at the end came from QXVELTDefProps.
  state.calls.clear();
  char name[12] = {};
  int32_t code = 0;
  EffectDefaults defaults{};
  r.Step("QXVELTDefProps while an instance lives");
  CallDefProps(lib, name, &code, &defaults);
  // This comparison stops at the NUL after "Diff"; the padding behind it is tested in
  // CheckDefaults alone.
  if (std::strncmp(name, "Diff", 12) != 0) r.Fail("name is %s", Quoted(name, 12).c_str());
  ExpectInt(r, "code", code, 75);
  ExpectInt(r, "input pins", defaults.inputPins, 2);
  ExpectInt(r, "output pins", defaults.outputPins, 3);
  if (!state.calls.empty())
    r.Fail("QXVELTDefProps called the host: %s", state.CallSummary().c_str());
}

// ---------------------------------------------------------------- lifetime

void CheckLoadQueries(const Library& lib, Report& r) {
  InstanceState state;
  // The answers must be in place before the load, because the queries arrive while LoadEffect is
  // still running. The 1234 is expected back from HostValue0Of below.
  state.queryValue[0] = 1234;
  state.queryValue[1] = -5678;
  int marker = 0;
  QXEffect* bound = nullptr;
  r.Step("LoadEffect");
  // The instance is created and destroyed by hand, not through Instance, because the result of
  // UnLoadEffect is itself checked at the end.
  QXEffect* effect = CreateInstance(lib, &state, 0x5EED, &marker, &bound);
  if (effect == nullptr) return r.Fail("LoadEffect returned null");
  // During the load the host knows the instance only by the pointer in the callbacks. If that
  // differed from the returned one, the host could not match later calls to the instance.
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
  // Clears the two load queries, so that ExpectNoCalls judges the unload alone.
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
  // The callback has to be set before the instance is created, since it runs inside LoadEffect. At
  // that point the effect pointer is known only from the callback's argument.
  state.onCall = [&](QXEffect* effect, const HostCall& call) {
    if (call.opcode != kHostQueryValue || called) return;
    // Set before the calls into the effect, so that an opcode 11 callback made from within them
    // returns at once and does not recurse.
    called = true;
    r.Step("GetName and GetPinName from inside the first opcode 11 callback");
    Slots(effect).GetName(name);
    pinResult = Slots(effect).GetPinName(2, 1, pin);
  };
  r.Step("LoadEffect");
  Instance instance(lib, &state);
  if (!instance) return r.Fail("LoadEffect returned null");
  // Without a callback the buffers still hold their fill bytes, and the failures below would blame
  // GetName and GetPinName for calls that were never made.
  if (!called) return r.Fail("LoadEffect made no opcode 11 callback");
  if (std::strncmp(name, "Diff", 12) != 0)
    r.Fail("GetName during the query wrote %s, expected \"Diff\"", Quoted(name, 12).c_str());
  if (!pinResult) r.Fail("GetPinName(2, 1) during the query returned false");
  if (std::strcmp(pin, "Difference") != 0)
    r.Fail("GetPinName(2, 1) during the query wrote %s", Quoted(pin, sizeof pin).c_str());
}

// Tests the null case, then three live instances at once. Each gets its own host value (100, 200,
// 300) and only #1 gets the switch, so state shared between instances shows up as a wrong value in
// one of them.
void CheckUnload(const Library& lib, Report& r) {
  r.Step("UnLoadEffect(null)");
  ExpectInt(r, "UnLoadEffect(null)", CallUnLoadEffect(lib, nullptr), 1);

  // Three instances with their own host values and switches.
  InstanceState states[3];
  QXEffect* effects[3] = {};
  for (int i = 0; i < 3; ++i) {
    states[i].queryValue[0] = 100 * (i + 1);
    r.Step("LoadEffect #" + std::to_string(i));
    effects[i] = CreateInstance(lib, &states[i]);
    if (effects[i] == nullptr) {
      r.Fail("LoadEffect #%d returned null", i);
      // The instances created before the failure are still alive and have no owner that would
      // release them, so they are destroyed before the early return.
      for (int j = 0; j < i; ++j) DestroyInstance(lib, effects[j]);
      return;
    }
  }
  if (effects[0] == effects[1] || effects[1] == effects[2] || effects[0] == effects[2])
    r.Fail("two live instances share one handle");
  uint8_t on = 1;
  r.Step("SetProperty(1) on instance #1");
  Slots(effects[1]).SetProperty(1, &on, 0);
  for (int i = 0; i < 3; ++i) {
    const std::string what = "instance #" + std::to_string(i);
    ExpectInt(r, (what + " hostValue0").c_str(), HostValue0Of(effects[i]), 100 * (i + 1));
    // Only the middle instance was switched, so the expected values are 0, 1, 0.
    ExpectInt(r, (what + " Add Output").c_str(), AddOutputOf(effects[i]), i == 1 ? 1 : 0);
  }
  r.Step("UnLoadEffect of the middle instance");
  // The order of destruction is #1, #2, #0, which is neither the order of creation nor its
  // reverse. The two survivors are read in between, to show that the first unload left their
  // values alone.
  ExpectInt(r, "UnLoadEffect(#1)", DestroyInstance(lib, effects[1]), 1);
  r.Step("the others after one was destroyed");
  ExpectInt(r, "instance #0 hostValue0", HostValue0Of(effects[0]), 100);
  ExpectInt(r, "instance #2 hostValue0", HostValue0Of(effects[2]), 300);
  ExpectInt(r, "UnLoadEffect(#2)", DestroyInstance(lib, effects[2]), 1);
  ExpectInt(r, "UnLoadEffect(#0)", DestroyInstance(lib, effects[0]), 1);
  if (StrayCallCount() != 0)
    r.Fail("%d callbacks carried an unknown instance pointer", StrayCallCount());
}

// Destroys the object through its own slot and not through UnLoadEffect. The load queries are
// cleared first, so that a callback made by the destructor is noticed.
void CheckSlot0(const Library& lib, Report& r) {
  InstanceState state;
  r.Step("LoadEffect");
  QXEffect* effect = CreateInstance(lib, &state);
  if (effect == nullptr) return r.Fail("LoadEffect returned null");
  state.calls.clear();
  r.Step("slot 0 with flag 1 (destroy and release)");
  QXEffect* result = Slots(effect).DeletingDestructor(1);
  // Slot 0 has already released the object, so DestroyInstance must not follow: it would release
  // it a second time. From here on the pointer serves only as an address to compare.
  ForgetInstance(effect);
  if (result != effect)
    r.Fail("slot 0 returned %p, expected the object %p", static_cast<void*>(result),
           static_cast<void*>(effect));
  ExpectNoCalls(r, state, "slot 0");
}

}  // namespace

// Each entry gives an id, what must hold, why a host depends on it, and a function that takes an
// open Library. The entries in LoadChecks pass null for that function and add one that takes a
// path, because they open the library themselves.
std::vector<Check> ExportChecks() {
  return {
      {"exports.defaults", "QXVELTDefProps writes exactly the name, the code and the pin counts",
       "the host reads them before it creates an instance and keeps its own words 2 and 3",
       CheckDefaults},
      {"exports.defaults-with-instance", "the defaults stay the same while an instance lives",
       "a host asks again whenever it lists its effects", CheckDefaultsBeforeAndBetweenInstances},
      {"lifetime.load", "LoadEffect makes the two opcode 11 queries and stores their results",
       "the host answers them and knows the instance by the pointer they carry", CheckLoadQueries},
      {"lifetime.reentrant-load", "the effect answers as itself from inside its first query",
       "a host may call into the instance while it answers", CheckReentrantLoad},
      {"lifetime.unload", "UnLoadEffect returns 1, also for null; instances are independent",
       "a host runs many instances and closes them in any order", CheckUnload},
      {"lifetime.slot0", "slot 0 with flag 1 destroys the object and returns it",
       "a host built with the platform's compiler deletes instances through slot 0", CheckSlot0},
  };
}

}  // namespace fxhost
