// Every slot of the operation table, called by position.
#include "checks.h"
#include "harness.h"

namespace {

// The literal 2147483648 does not fit a 32-bit int, so the minimum is reached by subtracting 1
// from a value that does.
constexpr int32_t kIntMin = -2147483647 - 1;
constexpr int32_t kIntMax = 2147483647;

// Reads the instance's memory directly instead of through a slot, so a test can compare stored
// fields with what the slots report. The reference is valid only while the object is allocated.
const ObjectImage& Image(const void* object) { return *static_cast<const ObjectImage*>(object); }

// Slots the mixer leaves to the base: they ignore their arguments, change
// nothing and call nobody.
struct BaseSlot {
  int slot;
  // When false, whatever the call leaves in EAX is not compared, and result is just a placeholder.
  bool hasResult;
  int32_t result;
};
constexpr BaseSlot kBaseSlots[] = {
    {2, false, 0},  {4, false, 0},  {13, true, 0},  {14, true, 0}, {15, true, 1}, {16, true, 1},
    {17, false, 0}, {18, false, 0}, {21, false, 0}, {23, true, 0}, {24, true, 0},
};

// One snapshot, taken right after creation, serves every call in this function. None of these
// slots may change the object, so a byte changed by one call also shows up as a failure of the
// calls after it.
void BaseSlots() {
  void* object = NewInstance();
  if (object == nullptr) return;
  uint8_t before[kObjectBytes];
  memcpy(before, object, sizeof before);
  for (const BaseSlot& s : kBaseSlots) {
    Scope("slot %d %s", s.slot, kSlots[s.slot].name);
    uint32_t args[16];
    // Each argument word tells its slot and position: for slot 13, argument 2 is 0xA0000000 +
    // 0xD00 + 2 = 0xA0000D02. All 16 words are filled, but only the first argc are passed, so argc
    // must not exceed 16.
    for (int i = 0; i < 16; ++i) args[i] = 0xA0000000u + 0x100u * s.slot + i;
    ClearLog();
    const int32_t r = static_cast<int32_t>(CallSlot(object, s.slot, kSlots[s.slot].argc, args));
    if (s.hasResult) Check(r == s.result, "result %d, expected %d", r, s.result);
    CheckNoHostCall(kSlots[s.slot].name);
    Check(memcmp(object, before, sizeof before) == 0, "object changed: %s",
          FirstDifference(object, before, sizeof before));
  }

  // The two signals pass the host's result back unchanged.
  struct Signal {
    int slot;
    int32_t opcode;
    int32_t result;
  };
  const Signal signals[2] = {{kSlotSignal129, kOpSignal129, kResult129},
                             {kSlotSignal130, kOpSignal130, kResult130}};
  for (const Signal& s : signals) {
    Scope("slot %d %s", s.slot, kSlots[s.slot].name);
    ClearLog();
    // With a count of 0 the argument array is never read, so null is enough here.
    const int32_t r = static_cast<int32_t>(CallSlot(object, s.slot, 0, nullptr));
    Check(r == s.result, "result %d, expected the host's %d", r, s.result);
    const ExpectedCall call = {s.opcode, 0, 0};
    CheckLog(kSlots[s.slot].name, object, &call, 1);
    Check(memcmp(object, before, sizeof before) == 0, "object changed: %s",
          FirstDifference(object, before, sizeof before));
  }
  FreeInstance(object);
}

void Names(void* object) {
  Scope("slot 1 GetName");
  char buf[16];
  memset(buf, 0xEE, sizeof buf);
  ClearLog();
  Slot<kSlotGetName>(object, buf);
  // The name field is 12 bytes: the text padded with zeros. The last four bytes must keep the 0xEE
  // fill, which shows that the slot writes neither fewer nor more than 12.
  static const uint8_t kName[16] = {'D', 'i', 'f', 'f', 0,    0,    0,    0,
                                    0,   0,   0,   0,   0xEE, 0xEE, 0xEE, 0xEE};
  Check(memcmp(buf, kName, sizeof buf) == 0, "buffer: %s", FirstDifference(buf, kName, 16));
  CheckNoHostCall("GetName");

  // A null text: nothing written. Otherwise exactly the text and its NUL.
  struct PinName {
    int32_t index;
    int32_t direction;
    const char* text;
  };
  // Direction 0 formats any index, negative ones included. Direction 1 formats indexes below 2,
  // gives index 2 its own name and writes nothing above that. Any other direction writes nothing,
  // yet the slot still returns true in every row.
  static const PinName kPinNames[] = {
      {0, 0, "Input[0]"},
      {1, 0, "Input[1]"},
      {7, 0, "Input[7]"},
      {2, 0, "Input[2]"},
      {-1, 0, "Input[-1]"},
      {kIntMin, 0, "Input[-2147483648]"},
      {kIntMax, 0, "Input[2147483647]"},
      {0, 1, "Output[0]"},
      {1, 1, "Output[1]"},
      {-1, 1, "Output[-1]"},
      {kIntMin, 1, "Output[-2147483648]"},
      {2, 1, "Difference"},
      {3, 1, nullptr},
      {kIntMax, 1, nullptr},
      {0, 2, nullptr},
      {0, -1, nullptr},
      {2, kIntMin, nullptr},
  };
  for (const PinName& p : kPinNames) {
    Scope("slot 5 GetPinName(%d, %d)", p.index, p.direction);
    char pin[32];
    memset(pin, 0xEE, sizeof pin);
    char expected[32];
    memset(expected, 0xEE, sizeof expected);
    // The expected buffer starts with the same fill as the real one, so comparing all 32 bytes
    // checks the text, its NUL and that nothing was written behind them. The longest text,
    // "Output[-2147483648]", takes 20 bytes with its NUL.
    if (p.text != nullptr) memcpy(expected, p.text, strlen(p.text) + 1);
    ClearLog();
    const uint32_t r = Slot<kSlotGetPinName>(object, p.index, p.direction, pin);
    // A bool result defines only AL; the upper 24 bits of EAX may hold anything and are masked
    // off.
    Check((r & 0xFF) == 1, "AL %u, expected 1 (true)", r & 0xFF);
    Check(memcmp(pin, expected, sizeof pin) == 0, "buffer \"%.20s\": %s",
          p.text ? pin : "(untouched)", FirstDifference(pin, expected, sizeof pin));
    CheckNoHostCall("GetPinName");
  }
}

// The caller passes the value the instance holds at that moment: the host's initial answer at
// first, and 480 once HostValues has run.
void IoInfo(void* object, int32_t hostValue0) {
  struct Case {
    int32_t selector;
    int32_t result;
  };
  // Selector 256 has a low byte of 0, so a slot that looked at only that byte would answer as for
  // selector 0 instead of returning -1.
  static const Case kCases[] = {{0, 0}, {1, 1}, {2, -1}, {-1, -1}, {256, -1}};
  for (const Case& c : kCases) {
    Scope("slot 12 GetIoInfo(selector %d), hostValue0 %d", c.selector, hostValue0);
    IoInfoRecord rec;
    memset(&rec, 0x77, sizeof rec);
    // Expected starts as a copy of the filled record, so fields the slot should leave alone are
    // compared too. For a refused selector, that is the entire record.
    IoInfoRecord expected = rec;
    if (c.result >= 0) {
      expected.word1 = 2;
      expected.byte8 = c.selector == 0 ? 1 : 0;
      expected.word3 = hostValue0;
      expected.word4 = hostValue0;
    }
    ClearLog();
    const int32_t r = static_cast<int32_t>(Slot<kSlotGetIoInfo>(object, 0x1234, c.selector, &rec));
    Check(r == c.result, "result %d, expected %d", r, c.result);
    Check(memcmp(&rec, &expected, sizeof rec) == 0, "record: %s",
          FirstDifference(&rec, &expected, sizeof rec));
    CheckNoHostCall("GetIoInfo");
  }
}

// Each row starts from the state the row before it left, so the rows depend on their order and on
// an instance that still holds the host's two initial answers.
void HostValues(void* object) {
  // (slot, value, which, hostValue0 and hostValue1 afterwards)
  struct Case {
    int slot;
    int32_t value;
    int32_t which;
    int32_t value0;
    int32_t value1;
  };
  // Only a which of 1 stores the value. Row two therefore moves hostValue0 to 480, while 481 with
  // which 2 and 482 with which -1 leave it at 480. The last row restores 480 after kIntMin, as the
  // closing IoInfo call expects.
  static const Case kCases[] = {
      {kSlotHostValue0Changed, 480, 0, kHostValue0, kHostValue1},
      {kSlotHostValue0Changed, 480, 1, 480, kHostValue1},
      {kSlotHostValue0Changed, 481, 2, 480, kHostValue1},
      {kSlotHostValue0Changed, 482, -1, 480, kHostValue1},
      {kSlotHostValue1Changed, -9, 0, 480, kHostValue1},
      {kSlotHostValue1Changed, -9, 1, 480, -9},
      {kSlotHostValue1Changed, 10, 2, 480, -9},
      {kSlotHostValue0Changed, kIntMin, 1, kIntMin, -9},
      {kSlotHostValue0Changed, 480, 1, 480, -9},
  };
  for (const Case& c : kCases) {
    Scope("slot %d %s(%d, %d)", c.slot, kSlots[c.slot].name, c.value, c.which);
    ClearLog();
    const uint32_t args[2] = {Word(c.value), Word(c.which)};
    CallSlot(object, c.slot, 2, args);
    CheckNoHostCall(kSlots[c.slot].name);
    Check(Image(object).hostValue0 == c.value0 && Image(object).hostValue1 == c.value1,
          "hostValue0 %d, hostValue1 %d; expected %d, %d", Image(object).hostValue0,
          Image(object).hostValue1, c.value0, c.value1);
    IoInfoRecord rec;
    memset(&rec, 0, sizeof rec);
    Slot<kSlotGetIoInfo>(object, 0, 1, &rec);
    // Both words follow hostValue0, so they stay at 480 after hostValue1 has become -9.
    Check(rec.word3 == c.value0 && rec.word4 == c.value0,
          "GetIoInfo words 3 and 4 are %d %d, expected hostValue0 %d", rec.word3, rec.word4,
          c.value0);
  }
  IoInfo(object, 480);
}

void Forwarding(void* object) {
  // The mixer's forwarding slots ignore their arguments and signal instead.
  struct Case {
    int slot;
    int32_t a;
    int32_t b;
    int32_t opcode;
    int32_t result;
  };
  // The argument pairs include both integer limits; neither the result nor the logged call may
  // vary with them.
  static const Case kCases[] = {
      {kSlotForward2, 5, 7, kOpSignal129, kResult129},
      {kSlotForward2, kIntMin, -1, kOpSignal129, kResult129},
      {kSlotForward3, 5, 7, kOpSignal130, kResult130},
      {kSlotForward3, 0, kIntMax, kOpSignal130, kResult130},
  };
  for (const Case& c : kCases) {
    Scope("slot %d %s(%d, %d)", c.slot, kSlots[c.slot].name, c.a, c.b);
    ClearLog();
    const uint32_t args[2] = {Word(c.a), Word(c.b)};
    const int32_t r = static_cast<int32_t>(CallSlot(object, c.slot, 2, args));
    Check(r == c.result, "result %d, expected the host's %d", r, c.result);
    // Index and data are 0 although the slot received other values, so an argument passed on to
    // the host would fail here.
    const ExpectedCall call = {c.opcode, 0, 0};
    CheckLog(kSlots[c.slot].name, object, &call, 1);
  }
}

// Reentry: inside signal 129 (from slot 8) the host calls slot 9, sets and
// reads "Add Output"; inside signal 130 (from slot 9) it calls slot 8.
struct Reentry {
  int32_t inner;
  uint8_t readBack;
  // Counts hook entries at depth 1. Exactly one is expected for each outer call.
  int runs;
};
// The hook is a plain function pointer without a context argument, so it hands its findings to the
// test through this global.
Reentry g_reentry;

// Installed as g_hook, this runs inside RecordingHost after the callback has been logged. It calls
// back into the same instance while the outer slot call is still in progress.
int32_t ReenterSignals(const HostCall& call, int32_t result) {
  // The inner slot call signals the host again, which enters this hook at depth 2. Without this
  // test, signals 129 and 130 would call each other without end.
  if (call.depth != 1) return result;
  void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(call.effect));
  ++g_reentry.runs;
  if (call.opcode == kOpSignal129) {
    g_reentry.inner = static_cast<int32_t>(Slot<kSlotForward3>(object, 11, 13));
    const uint8_t on = 1;
    Slot<kSlotSetProperty>(object, 1, &on, 0);
    Slot<kSlotGetProperty>(object, 1, &g_reentry.readBack);
    // The changed answer proves that the outer slot returns what the host returned this time, not
    // the usual constant or the inner call's result.
    return result ^ 0x0F0F;
  }
  if (call.opcode == kOpSignal130) {
    g_reentry.inner = static_cast<int32_t>(Slot<kSlotForward2>(object, 17, 19));
    const uint8_t off = 0;
    Slot<kSlotSetProperty>(object, 1, &off, 0);
    Slot<kSlotGetProperty>(object, 1, &g_reentry.readBack);
    return result ^ 0x0F0F;
  }
  return result;
}

void ForwardingReentry(void* object) {
  struct Case {
    int slot;
    int32_t outer;
    int32_t inner;
    int32_t innerOpcode;
    uint8_t readBack;
  };
  // The first row switches the property on from inside the callback and the second switches it off
  // again, so each read-back differs from the state before it.
  static const Case kCases[] = {
      {kSlotForward2, kOpSignal129, kResult130, kOpSignal130, 1},
      {kSlotForward3, kOpSignal130, kResult129, kOpSignal129, 0},
  };
  for (const Case& c : kCases) {
    Scope("slot %d %s, host calling in from inside signal %d", c.slot, kSlots[c.slot].name,
          c.outer);
    memset(&g_reentry, 0, sizeof g_reentry);
    // 0xEE is neither 0 nor 1, so a property read that writes nothing is noticed.
    g_reentry.readBack = 0xEE;
    ClearLog();
    // The hook is set only around this one call; left in place, it would also reenter from the
    // signals of later tests.
    g_hook = ReenterSignals;
    const uint32_t args[2] = {3, 4};
    const int32_t r = static_cast<int32_t>(CallSlot(object, c.slot, 2, args));
    g_hook = nullptr;
    // For signal 129 this is 0x12900129 ^ 0x0F0F = 0x12900E26.
    const int32_t expected = HostAnswer(c.outer, 0) ^ 0x0F0F;
    Check(r == expected, "result %d, expected the host's %d", r, expected);
    Check(g_reentry.runs == 1 && g_reentry.inner == c.inner,
          "inner forwarding call returned %d, expected %d", g_reentry.inner, c.inner);
    Check(g_reentry.readBack == c.readBack, "Add Output read back from inside: %u, expected %u",
          g_reentry.readBack, c.readBack);
    // A callback is logged on entry, before its hook runs, so the outer signal comes first, then
    // the inner one, then the notice that property 1 changed.
    const ExpectedCall calls[3] = {
        {c.outer, 0, 0}, {c.innerOpcode, 0, 0}, {kOpPropertyChanged, 1, 0}};
    CheckLog("reentrant forwarding", object, calls, 3);
    // With fewer than three calls, the remaining entries would be left over from earlier logs.
    // CheckLog has already reported a wrong count.
    if (g_log.count == 3) {
      Check(g_log.calls[0].depth == 1 && g_log.calls[1].depth == 2 && g_log.calls[2].depth == 2,
            "callback depths %d %d %d, expected 1 2 2", g_log.calls[0].depth, g_log.calls[1].depth,
            g_log.calls[2].depth);
    }
  }
  // Leaves the property off for the caller even if the second row's hook did not run.
  const uint8_t off = 0;
  Slot<kSlotSetProperty>(object, 1, &off, 0);
}

}  // namespace

void CheckBaseSlots() { BaseSlots(); }

// All groups share one instance, and their order matters: IoInfo expects the host's initial value,
// which HostValues then replaces with 480.
void CheckMixerSlots() {
  void* object = NewInstance();
  if (object == nullptr) return;
  Names(object);
  IoInfo(object, kHostValue0);
  HostValues(object);
  Forwarding(object);
  ForwardingReentry(object);
  // "Difference" whatever the mode.
  const uint8_t on = 1;
  Slot<kSlotSetProperty>(object, 1, &on, 0);
  Scope("slot 5 GetPinName(2, 1) in sum mode");
  char pin[16];
  memset(pin, 0xEE, sizeof pin);
  const uint32_t r = Slot<kSlotGetPinName>(object, 2, 1, pin);
  // The text and its NUL take bytes 0 to 10, so byte 11 must still hold the fill. The constant is
  // written as a char because a plain char may be signed, and 0xEE would then not compare equal to
  // 238.
  Check((r & 0xFF) == 1 && memcmp(pin, "Difference", 11) == 0 && pin[11] == '\xEE',
        "AL %u, \"%.15s\"", r & 0xFF, pin);
  FreeInstance(object);
}

// ---------------------------------------------------------------------------
// Destruction.

namespace {

// What a host does: `delete` through a class with a virtual destructor.
__attribute__((noinline)) void DeleteAsHost(NativeEffect* effect) { delete effect; }

// Bit 0 of the flags decides whether the destructor also releases the memory: after 0 and 2 the
// block must still exist, after 1 and 3 it belongs to the callee and is not touched again.
void Destroy(uint32_t flags) {
  Scope("slot 0 with flag %u", flags);
  void* object = NewInstance();
  if (object == nullptr) return;
  ClearLog();
  const uint32_t r = Slot<kSlotDestroy>(object, flags);
  // Only the pointer's value is compared, since the object may already be released.
  Check(r == Word(object), "returned 0x%08X, expected the object 0x%08X", r, Word(object));
  CheckNoHostCall("destructor");
  if ((flags & 1) == 0) {
    // Still allocated: the plug-in allocates from msvcrt.dll's heap, the same
    // module and heap as this program's, so the block can be inspected and
    // released here.
    const size_t size = _msize(object);
    // The free below depends on this check, because releasing a block that is no longer allocated
    // would corrupt the heap.
    if (Check(size != static_cast<size_t>(-1) && size >= kObjectBytes,
              "object is no live msvcrt heap block (_msize %d): released with bit 0 clear",
              static_cast<int32_t>(size))) {
      free(object);
    }
  }
}

}  // namespace

void CheckDestruction() {
  Scope("UnLoadEffect of an instance");
  void* object = NewInstance();
  if (object != nullptr) FreeInstance(object);

  // 2 and 3 repeat 0 and 1 with a further bit set, which must make no difference.
  static const uint32_t kFlags[] = {0, 1, 2, 3};
  for (uint32_t flags : kFlags) Destroy(flags);
}

// ---------------------------------------------------------------------------
// Calls compiled from the class declaration: the host compiler's own table
// layout reaches the same operations, the last slot included, and its
// `delete` destroys an instance. These calls are not checked by the
// trampoline: a callee that pops the wrong amount here crashes the host, as it
// would the host application.

void CheckHostCompiledCalls() {
  // The host compiler's `delete`: slot 0, this in ECX, flag 1, one argument.
  Scope("delete through the host's class declaration");
  // Only slot 0 has an entry and the rest are null, so a delete that went through another slot
  // would crash instead of passing unnoticed.
  const void* fakeTable[kSlotCount] = {reinterpret_cast<const void*>(&AbiRecordSlot0)};
  // A polymorphic object begins with its table pointer, so this single member is all that the
  // delete expression needs.
  struct {
    const void* const* table;
  } fake = {fakeTable};
  g_slot0Calls = 0;
  DeleteAsHost(reinterpret_cast<NativeEffect*>(&fake));
  Check(g_slot0Calls == 1 && g_slot0This == Word(&fake) && g_slot0Flag == 1,
        "delete made %u slot-0 calls, this 0x%08X (expected 0x%08X), flag %u (expected 1)",
        g_slot0Calls, g_slot0This, Word(&fake), g_slot0Flag);

  NativeEffect* effect = static_cast<NativeEffect*>(NewInstance());
  if (effect == nullptr) return;
  Scope("calls through the host's class declaration");
  char buf[16];
  memset(buf, 0xEE, sizeof buf);
  effect->GetName(buf);
  // Thirteen bytes cover the 12-byte name field and the first fill byte behind it.
  Check(memcmp(buf, "Diff\0\0\0\0\0\0\0\0\xEE", 13) == 0, "GetName: \"%.12s\"", buf);
  memset(buf, 0xEE, sizeof buf);
  Check(effect->GetPinName(2, 1, buf) && memcmp(buf, "Difference", 11) == 0,
        "GetPinName(2, 1): \"%.15s\"", buf);
  IoInfoRecord rec;
  memset(&rec, 0, sizeof rec);
  Check(effect->GetIoInfo(0, 1, &rec) == 1 && rec.word3 == kHostValue0,
        "GetIoInfo(selector 1): word 3 %d", rec.word3);
  // The results are fixed, so the arguments matter mainly for their number: seven words here must
  // be popped by the callee, or the host's stack is off afterwards.
  Check(effect->Hook15(1, 2, 3, 4, 5, 6, 7) == 1, "Hook15 result");
  Check(effect->Hook16(1, 2) == 1, "Hook16 result");
  Check(effect->Hook23(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11) == 0, "Hook23 result");
  Check(effect->Hook24(1, 2, 3, 4) == 0, "Hook24 result");
  ClearLog();
  effect->RegisterProperties();
  // The count is tested first so that entries are read only when they belong to this call.
  // Property 1 is registered before property 0.
  Check(g_log.count == 2 && g_log.calls[0].opcode == kOpAddProperty && g_log.calls[0].index == 1 &&
            g_log.calls[1].opcode == kOpAddProperty && g_log.calls[1].index == 0,
        "RegisterProperties made %d host calls, expected opcode 27 with index 1, then 0",
        g_log.count);

  Scope("delete of an instance");
  ClearLog();
  // The compiler passes flag 1, so this also releases the memory; effect must not be used
  // afterwards.
  DeleteAsHost(effect);
  CheckNoHostCall("delete");
}
