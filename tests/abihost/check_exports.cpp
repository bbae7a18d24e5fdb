// The three exports and the state LoadEffect leaves in the new object.
#include "checks.h"
#include "harness.h"

namespace {

// Calls the plug-in's exports with known arguments and compares everything they return, write or
// send back to the host with fixed expectations. The defaults export needs no instance. The two
// construction tests create an object, read its memory directly through ObjectImage and free it at
// the end, while the unload test passes null. ConstructionReentry installs a function in the
// shared g_hook, which leaves its findings in g_reentry to be judged after the export has
// returned.
void DefProps() {
  Scope("QXVELTDefProps");
  // 12-byte name field plus one byte that must stay untouched.
  uint8_t name[13];
  // 0xEE makes unwritten bytes visible. An export that stored just "Diff" and its terminator would
  // leave 0xEE at index 5, where kName wants zero, so the field must be zero-filled up to its
  // twelfth byte.
  memset(name, 0xEE, sizeof name);
  int32_t code = -1;
  // Words 0, 1 and 4 start with wrong values and must become 2, 3 and 1. Words 2 and 3 must keep
  // 0x1234 and -0x5678, so an export that clears or fills the whole record fails.
  EffectDefaults defaults = {{-11, -12, 0x1234, -0x5678, -15}};
  ClearLog();
  const uint32_t args[3] = {Word(name), Word(&code), Word(&defaults)};
  CallExport(g_exports.defProps, kExportDefProps, 3, args);
  static const uint8_t kName[13] = {'D', 'i', 'f', 'f', 0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
  Check(memcmp(name, kName, sizeof name) == 0, "name field: %s",
        FirstDifference(name, kName, sizeof name));
  Check(code == 75, "code %d, expected 75", code);
  static const EffectDefaults kDefaults = {{2, 3, 0x1234, -0x5678, 1}};
  Check(memcmp(&defaults, &kDefaults, sizeof defaults) == 0,
        "defaults %d %d %d %d %d, expected 2 3 %d %d 1", defaults.word[0], defaults.word[1],
        defaults.word[2], defaults.word[3], defaults.word[4], kDefaults.word[2], kDefaults.word[3]);
  CheckNoHostCall("QXVELTDefProps");

  Scope("QXVELTDefProps without defaults");
  // The first call left the right answers in name and code. Without this reset, a second call that
  // wrote nothing would still pass.
  memset(name, 0xEE, sizeof name);
  code = -1;
  // The third argument is a null defaults pointer; the name and the code must be written all the
  // same.
  const uint32_t nullArgs[3] = {Word(name), Word(&code), 0};
  CallExport(g_exports.defProps, kExportDefProps, 3, nullArgs);
  Check(memcmp(name, kName, sizeof name) == 0, "name field: %s",
        FirstDifference(name, kName, sizeof name));
  Check(code == 75, "code %d, expected 75", code);
}

void Construction() {
  Scope("LoadEffect");
  // Only the address matters here: the object has to hand back this very pointer at offset 36.
  static const int kContext = 0;
  const int32_t tag = -123456;
  void* object = NewInstance(tag, &kContext);
  if (object == nullptr) return;
  const ObjectImage& o = *static_cast<const ObjectImage*>(object);
  Check(o.table != nullptr, "operation table pointer is null");
  Check(o.hostCallback == reinterpret_cast<const void*>(&RecordingHost),
        "hostCallback at offset 4 is %p, expected the callback %p", o.hostCallback,
        reinterpret_cast<const void*>(&RecordingHost));
  Check(o.flagByte == 0, "flag byte at offset 20 is %u, expected 0", o.flagByte);
  Check(o.hostTag == tag, "hostTag at offset 24 is %d, expected %d", o.hostTag, tag);
  Check(o.zeroWords[0] == 0 && o.zeroWords[1] == 0, "words at 28 and 32 are %d %d, expected 0 0",
        o.zeroWords[0], o.zeroWords[1]);
  Check(o.hostContext == &kContext, "hostContext at offset 36 is %p, expected %p", o.hostContext,
        static_cast<const void*>(&kContext));
  Check(o.countWord == 2, "count word at offset 40 is %d, expected 2", o.countWord);
  Check(o.hostValue0 == kHostValue0, "hostValue0 at offset 44 is %d, expected %d (query 0)",
        o.hostValue0, kHostValue0);
  Check(o.hostValue1 == kHostValue1, "hostValue1 at offset 48 is %d, expected %d (query 1)",
        o.hostValue1, kHostValue1);
  Check(o.addOutput == 0, "addOutput at offset 52 is %u, expected 0", o.addOutput);
  // The buffer starts at 0xEE, so reading 0 shows that GetProperty really wrote the byte.
  uint8_t value = 0xEE;
  const int32_t r = static_cast<int32_t>(Slot<kSlotGetProperty>(object, 1, &value));
  Check(r == 0 && value == 0, "GetProperty(1) on a new instance: result %d, value %u", r, value);
  FreeInstance(object);
}

// A host may call into the instance while it answers the value queries: the
// calls must reach the mixer's operations, not the base defaults.
struct ReentryResults {
  int calls;
  char name[16];
  uint32_t pinNameResult;
  char pinName[16];
  int32_t signal;
};
ReentryResults g_reentry;

int32_t ReenterDuringQuery(const HostCall& call, int32_t result) {
  // Acts on the first value query alone. The signal call made below reaches the host again with
  // another opcode, so the hook lets that one through and does not recurse.
  if (call.opcode != kOpQueryValue || call.index != 0 || call.depth != 1) return result;
  // LoadEffect has not returned yet, so the host call's effect field is the one source of the
  // object's address.
  void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(call.effect));
  ++g_reentry.calls;
  Slot<kSlotGetName>(object, g_reentry.name);
  g_reentry.pinNameResult = Slot<kSlotGetPinName>(object, 2, 1, g_reentry.pinName);
  g_reentry.signal = static_cast<int32_t>(Slot<kSlotSignal129>(object));
  return result;
}

void ConstructionReentry() {
  Scope("LoadEffect, host calling in during the first query");
  memset(&g_reentry, 0, sizeof g_reentry);
  ClearLog();
  // The hook must be in place before the export runs, and is removed right after it so that
  // FreeInstance runs without it.
  g_hook = ReenterDuringQuery;
  const uint32_t args[3] = {Word(&RecordingHost), 5, 0};
  void* object = reinterpret_cast<void*>(
      static_cast<uintptr_t>(CallExport(g_exports.load, kExportLoad, 3, args)));
  g_hook = nullptr;
  if (!Check(object != nullptr, "LoadEffect returned null")) return;
  // The signal must sit between the two queries: the hook sends it after query 0 is logged and
  // before the plug-in goes on to query 1.
  const ExpectedCall calls[3] = {
      {kOpQueryValue, 0, 1}, {kOpSignal129, 0, 0}, {kOpQueryValue, 1, 1}};
  CheckLog("LoadEffect", object, calls, 3);
  Check(g_reentry.calls == 1, "hook ran %d times", g_reentry.calls);
  Check(memcmp(g_reentry.name, "Diff\0\0\0\0\0\0\0\0", 12) == 0,
        "GetName from inside the query wrote \"%.12s\", expected \"Diff\"", g_reentry.name);
  // A one-byte result comes back in AL and the upper bits of EAX carry no meaning, hence the mask.
  // The 11 bytes are the ten letters of "Difference" and the terminator.
  Check((g_reentry.pinNameResult & 0xFF) == 1 && memcmp(g_reentry.pinName, "Difference", 11) == 0,
        "GetPinName(2, 1) from inside the query: AL %u, \"%.15s\"", g_reentry.pinNameResult & 0xFF,
        g_reentry.pinName);
  Check(g_reentry.signal == kResult129, "SignalHost129 from inside the query returned %d",
        g_reentry.signal);
  // Calls made halfway through construction must not upset the members that are set around them.
  const ObjectImage& o = *static_cast<const ObjectImage*>(object);
  Check(o.hostValue0 == kHostValue0 && o.hostValue1 == kHostValue1 && o.addOutput == 0,
        "members after construction: %d %d %u", o.hostValue0, o.hostValue1, o.addOutput);
  FreeInstance(object);
}

void UnloadNull() {
  Scope("UnLoadEffect(null)");
  ClearLog();
  const uint32_t args[1] = {0};
  const int32_t r = static_cast<int32_t>(CallExport(g_exports.unload, kExportUnload, 1, args));
  Check(r == 1, "result %d, expected 1", r);
  CheckNoHostCall("UnLoadEffect(null)");
}

}  // namespace

void CheckExports() {
  DefProps();
  Construction();
  ConstructionReentry();
  UnloadNull();
}
