/*
 * Calls the plug-in's exports and table slots through a trampoline and checks after each call that
 * the calling convention was kept, while a recording callback plays the host. Both call helpers
 * end in Invoke, which applies the floating-point state and stack offset chosen by BeginPass and
 * adds one pass or failure per call. Callbacks land in RecordingHost, which logs them for CheckLog
 * and may run a hook that calls the plug-in again. The pass, scope, log and counters are plain
 * globals without locking, so everything is meant for one thread. BeginPass must come before the
 * first call, and the log has to be cleared before the calls a test wants to compare.
 */
#include "harness.h"

Pass g_pass;
// Read by Invoke after the call returns; while it is true, a call may raise new MXCSR exception
// flags.
bool g_floatArithmetic;
Exports g_exports;
HostLog g_log;
// Null means that the host gives its fixed answers.
HostHook g_hook;

namespace {

// MXCSR is split in two because control bits must come back unchanged, while flags may accumulate.
constexpr uint32_t kMxcsrControl = 0xFFC0;  // DAZ, masks, rounding, FZ
constexpr uint32_t kMxcsrFlags = 0x003F;    // sticky exception flags
// The x86 calling conventions require this EFLAGS bit to be clear on return; if set, string
// instructions would run backwards through memory.
constexpr uint32_t kDirectionFlag = 1u << 10;

int g_passed;
int g_failed;
char g_passLabel[64] = "loading";
char g_scope[160];
uint32_t g_callSerial;

struct FpControl {
  uint16_t x87;
  uint32_t mxcsr;
};
// The floating-point control state the plug-in was called with: it must still
// be in force when the plug-in calls the host.
FpControl g_callbackEnv;
// The innermost call in progress, for crash reports.
const char* g_activeCall = "no call";

void VFormat(char* buf, size_t size, const char* format, va_list args) {
  // On truncation _vsnprintf may leave the buffer without a terminator, so the last byte is always
  // set here. The size must be at least 1.
  _vsnprintf(buf, size - 1, format, args);
  buf[size - 1] = 0;
}

// A failure of the call `what`; the call is named unless the scope already does.
void FailLine(const char* what, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  VFormat(text, sizeof text, format, args);
  va_end(args);
  if (strcmp(what, g_scope) == 0)
    printf("FAIL [%s] %s: %s\n", g_passLabel, g_scope, text);
  else
    printf("FAIL [%s] %s: %s: %s\n", g_passLabel, g_scope, what, text);
  // Flushed at once so that the line is not lost if a later call crashes the process.
  fflush(nullptr);
}

// The x87 stack top (TOP, bits 11 to 13 of the status word).
uint32_t X87Top(uint32_t sw) { return (sw >> 11) & 7; }

// Makes one call and judges it. The result in EAX is returned even when a check failed, so the
// caller's own checks still run. Hooks can bring this function back in while an outer call is
// active.
uint32_t Invoke(const void* fn, uint32_t ecx, uint32_t argc, const uint32_t* args,
                uint32_t expectedPop, const char* name) {
  // The name usually lies in one of Format's rotating buffers, which later messages overwrite.
  // Names longer than 63 characters are cut.
  char what[64];  // a copy: callbacks during the call format messages of their own
  size_t nameLength = strlen(name);
  if (nameLength >= sizeof what) nameLength = sizeof what - 1;
  memcpy(what, name, nameLength);
  what[nameLength] = 0;
  AbiCall call;
  memset(&call, 0, sizeof call);
  call.fn = fn;
  call.ecx = ecx;
  call.argc = argc;
  // The caller must keep argc within the room of call.args.
  for (uint32_t i = 0; i < argc; ++i) call.args[i] = args[i];
  call.misalign = g_pass.misalign;
  call.x87 = g_pass.x87;
  call.mxcsr = g_pass.mxcsr;
  const uint32_t serial = ++g_callSerial;
  // The values differ by register and by call, so a swapped register or a value left from an
  // earlier or nested call does not match. For serial 5, EBX gets 0xEB000005 and ESI 0x5E100005.
  const uint32_t sentinels[4] = {0xEB000000u ^ serial, 0x5E100000u ^ serial, 0xD1700000u ^ serial,
                                 0xEB900000u ^ serial};
  for (int i = 0; i < 4; ++i) call.sentinel[i] = sentinels[i];

  // Saved in locals and put back after the call, so that when a nested call returns, the outer
  // call's callbacks are again checked against the right state and crash reports name the right
  // call.
  const FpControl outer = g_callbackEnv;
  const char* outerCall = g_activeCall;
  g_callbackEnv = FpControl{g_pass.x87, g_pass.mxcsr};
  g_activeCall = what;
  AbiInvoke(&call);
  g_callbackEnv = outer;
  g_activeCall = outerCall;

  bool ok = true;
  // A slot with two arguments must give 8, an export 0 because its caller cleans the stack. The
  // difference is printed as signed so that a stack left too low shows as a negative number.
  const uint32_t popped = call.espAfter - call.espAtCall;
  if (popped != expectedPop) {
    FailLine(what, "callee popped %d bytes, expected %u", static_cast<int32_t>(popped),
             expectedPop);
    ok = false;
  }
  static const char* const kRegs[4] = {"EBX", "ESI", "EDI", "EBP"};
  for (int i = 0; i < 4; ++i) {
    if (call.saved[i] != sentinels[i]) {
      FailLine(what, "%s came back as 0x%08X, was 0x%08X", kRegs[i], call.saved[i], sentinels[i]);
      ok = false;
    }
  }
  if ((call.x87After & 0xFFFF) != g_pass.x87) {
    FailLine(what, "x87 control word came back as 0x%04X, was 0x%04X", call.x87After, g_pass.x87);
    ok = false;
  }
  if ((call.mxcsrAfter & kMxcsrControl) != (g_pass.mxcsr & kMxcsrControl)) {
    FailLine(what, "MXCSR came back as 0x%04X, was 0x%04X", call.mxcsrAfter, g_pass.mxcsr);
    ok = false;
  }
  // SSE arithmetic raises the sticky flags of its results; a call without any
  // leaves them exactly as they were, and no call clears one.
  const uint32_t flagsBefore = g_pass.mxcsr & kMxcsrFlags;
  const uint32_t flagsAfter = call.mxcsrAfter & kMxcsrFlags;
  // With 0x20 set before, 0x01 after always fails because a flag was lost; 0x21 fails only when no
  // floating-point arithmetic was announced.
  if ((flagsAfter & flagsBefore) != flagsBefore ||
      (!g_floatArithmetic && flagsAfter != flagsBefore)) {
    FailLine(what, "MXCSR exception flags came back as 0x%02X, were 0x%02X", flagsAfter,
             flagsBefore);
    ok = false;
  }
  if ((call.swAfter & 0x3F) != (call.swBefore & 0x3F)) {
    FailLine(what, "x87 exception flags came back as 0x%02X, were 0x%02X (x87 arithmetic)",
             call.swAfter & 0x3F, call.swBefore & 0x3F);
    ok = false;
  }
  if (X87Top(call.swAfter) != X87Top(call.swBefore)) {
    FailLine(what, "x87 stack top moved from %u to %u (registers left on the stack)",
             X87Top(call.swBefore), X87Top(call.swAfter));
    ok = false;
  }
  if (call.eflagsAfter & kDirectionFlag) {
    FailLine(what, "returned with the direction flag set");
    ok = false;
  }
  if (call.canary[0] != kCanaryLow || call.canary[1] != kCanaryHigh) {
    FailLine(what, "caller's stack above the arguments overwritten (0x%08X 0x%08X)", call.canary[0],
             call.canary[1]);
    ok = false;
  }
  // This tests the trampoline rather than the plug-in: if the offset was not applied, the pass did
  // not exercise the alignment it names.
  if ((call.espAtCall & 15) != g_pass.misalign) {
    FailLine(what, "trampoline placed ESP at %u mod 16, asked for %u", call.espAtCall & 15,
             g_pass.misalign);
    ok = false;
  }
  // However many lines were printed above, a call counts once.
  if (ok)
    ++g_passed;
  else
    ++g_failed;
  return call.eax;
}

}  // namespace

void BeginPass(const Pass& pass) {
  g_pass = pass;
  // Starts from the host's own current state; every Invoke replaces it for the length of its call.
  g_callbackEnv = FpControl{ReadX87(), ReadMxcsr()};
  char* out = g_passLabel;
  const char* label =
      Format("x87 0x%03X, MXCSR 0x%04X, ESP%%16=%u", pass.x87, pass.mxcsr, pass.misalign);
  // Copied because Format reuses its buffer after a few more messages.
  memcpy(out, label, strlen(label) + 1);
}

void Scope(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VFormat(g_scope, sizeof g_scope, format, args);
  va_end(args);
}

// Returns the condition so that callers can skip steps that depend on it. The message arguments
// are evaluated even when the check passes.
bool Check(bool ok, const char* format, ...) {
  if (ok) {
    ++g_passed;
    return true;
  }
  ++g_failed;
  char text[512];
  va_list args;
  va_start(args, format);
  VFormat(text, sizeof text, format, args);
  va_end(args);
  printf("FAIL [%s] %s: %s\n", g_passLabel, g_scope, text);
  fflush(nullptr);
  return false;
}

namespace {

// A crash ends the run, but still with a failure line and the final count.
int32_t __stdcall OnCrash(void* pointers) {
  const ExceptionRecord& r = *static_cast<ExceptionPointers*>(pointers)->record;
  ++g_failed;
  // For an access violation, the second parameter is the address that was accessed; exceptions
  // with fewer parameters print 0.
  printf("FAIL [%s] %s: exception 0x%08X at 0x%08X (data address 0x%08X) during %s\n", g_passLabel,
         g_scope, r.code, r.address, r.paramCount > 1 ? r.info[1] : 0, g_activeCall);
  // The failure was counted above, so Summary returns 1 and the process exits with 3, which tells
  // a crash from ordinary failures. ExitProcess does not return.
  ExitProcess(static_cast<uint32_t>(Summary() + 2));
}

}  // namespace

void InstallCrashReport() { SetUnhandledExceptionFilter(reinterpret_cast<void*>(&OnCrash)); }

void StartHost(int* argc, char*** argv) {
  char** env = nullptr;
  int startInfo = 0;
  // The C runtime fills in argc and argv; the 0 turns off wildcard expansion of the arguments.
  __getmainargs(argc, argv, &env, 0, &startInfo);
  InstallCrashReport();
}

int Summary() {
  printf("%d passed, %d failed\n", g_passed, g_failed);
  fflush(nullptr);
  return g_failed == 0 ? 0 : 1;
}

// Four buffers are used in turn, so one message can hold several results at once. A returned text
// is overwritten by the fourth call after it, and anything beyond 255 characters is cut.
const char* Format(const char* format, ...) {
  static char buffers[4][256];
  static int next;
  char* buf = buffers[next++ & 3];
  va_list args;
  va_start(args, format);
  VFormat(buf, sizeof buffers[0], format, args);
  va_end(args);
  return buf;
}

const char* FirstDifference(const void* got, const void* expected, size_t n) {
  const uint8_t* g = static_cast<const uint8_t*>(got);
  const uint8_t* e = static_cast<const uint8_t*>(expected);
  size_t at = 0;
  while (at < n && g[at] == e[at]) ++at;
  // Must come before the formatting below, which would otherwise read one byte past both images.
  if (at == n) return "no difference";
  return Format("first difference at byte %u: got 0x%02X, expected 0x%02X",
                static_cast<unsigned>(at), g[at], e[at]);
}

uint32_t CallExport(const void* fn, const char* name, uint32_t argc, const uint32_t* args) {
  // Exports have no object, so ECX gets a filler. The expected pop is 0 because the caller removes
  // the arguments.
  return Invoke(fn, 0xECECECECu, argc, args, 0, Format("export %s", name));
}

uint32_t CallSlot(void* object, int slot, uint32_t argc, const uint32_t* args) {
  // The table pointer is the first word of the object and is read anew for each call. The object
  // then travels in ECX, and the callee pops four bytes per argument.
  const void* const* table = *static_cast<const void* const* const*>(object);
  return Invoke(table[slot], Word(object), argc, args, 4 * argc,
                Format("slot %d %s", slot, kSlots[slot].name));
}

// ---------------------------------------------------------------------------

const uint8_t kHostPinType[sizeof(PinTypeRecord)] = {
    0x01, 0x02, 0x03, 0x04, 0x42, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
    0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D,
    0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0xFF,
};

int32_t HostAnswer(int32_t opcode, int32_t index) {
  switch (opcode) {
    case kOpQueryValue: return index == 0 ? kHostValue0 : kHostValue1;
    case kOpSignal129: return kResult129;
    case kOpSignal130: return kResult130;
    // The index is added to the answer so that a mixed-up index shows in the result: index 3 gives
    // 0x20003.
    case kOpForward2: return 0x20000 + index;
    case kOpForward3: return 0x30000 + index;
    default: return 0x5A000000 + opcode;  // ignored by the effect
  }
}

void ClearLog() {
  // Only the counters are reset. Old entries stay in the array, so read just those below count.
  g_log.count = 0;
  g_log.dropped = 0;
}

namespace {
// Not touched by ClearLog: it follows the nesting of callbacks, raised on entry and lowered on
// exit.
int g_depth;
}

int32_t __cdecl RecordingHost(void* effect, int32_t opcode, int32_t index, uint32_t data) {
  // Once the log is full, the call is recorded here instead, so the state check and the hook still
  // get complete data while dropped makes CheckLog fail.
  HostCall scratch;
  HostCall* call = &scratch;
  if (g_log.count < kMaxHostCalls) {
    call = &g_log.calls[g_log.count++];
  } else {
    ++g_log.dropped;
  }
  call->effect = Word(effect);
  call->opcode = opcode;
  call->index = index;
  call->data = data;
  call->depth = ++g_depth;
  call->x87 = ReadX87();
  call->mxcsr = ReadMxcsr();
  call->snapSize = 0;

  void* record = reinterpret_cast<void*>(static_cast<uintptr_t>(data));
  if (opcode == kOpAddProperty && record != nullptr) {
    // Copied during the callback because the effect's record and its option list need not outlive
    // it. The options go directly behind the descriptor, and snapSize tells whether they are
    // present.
    memcpy(call->snap, record, sizeof(PropertyDescriptor));
    call->snapSize = sizeof(PropertyDescriptor);
    const void* options = static_cast<const PropertyDescriptor*>(record)->options;
    if (options != nullptr) {
      memcpy(call->snap + sizeof(PropertyDescriptor), options, sizeof(PropertyOptionList));
      call->snapSize += sizeof(PropertyOptionList);
    }
  } else if ((opcode == kOpSetInputPinType || opcode == kOpSetOutputPinType) && record != nullptr) {
    memcpy(call->snap, record, sizeof(PinTypeRecord));
    call->snapSize = sizeof(PinTypeRecord);
  } else if (opcode == kOpGetPinType && record != nullptr) {
    // This opcode goes the other way: the host fills the effect's buffer.
    memcpy(record, kHostPinType, sizeof kHostPinType);
  }

  // Checked here, where the host would first be hurt by it.
  Check(call->x87 == g_callbackEnv.x87 &&
            (call->mxcsr & kMxcsrControl) == (g_callbackEnv.mxcsr & kMxcsrControl),
        "host callback opcode %d entered with x87 0x%04X, MXCSR 0x%04X; the plug-in was "
        "called with x87 0x%04X, MXCSR 0x%04X",
        opcode, call->x87, call->mxcsr, g_callbackEnv.x87, g_callbackEnv.mxcsr);

  int32_t result = HostAnswer(opcode, index);
  // The hook gets a reference to the log entry, so it must not clear the log: a nested callback
  // would then overwrite that entry.
  if (g_hook != nullptr) result = g_hook(*call, result);
  --g_depth;
  return result;
}

bool CheckLog(const char* what, const void* effect, const ExpectedCall* calls, int n) {
  bool ok = g_log.count == n && g_log.dropped == 0;
  // Stops at the first mismatch. With n of 0 neither calls nor effect is used, which is why
  // CheckNoHostCall can pass null for both.
  for (int i = 0; ok && i < n; ++i) {
    const HostCall& c = g_log.calls[i];
    ok = c.effect == Word(effect) && c.opcode == calls[i].opcode && c.index == calls[i].index &&
         c.data == calls[i].data;
  }
  char got[400] = " none";
  char want[300] = " none";
  if (!ok) {
    int len = 0;
    // The limit leaves room for one more entry: at most 299 characters, 53 for the longest entry
    // and the NUL make 353 of 400.
    for (int i = 0; i < g_log.count && len < 300; ++i) {
      const HostCall& c = g_log.calls[i];
      const char* one = Format(" (%d, %d, 0x%X%s)", c.opcode, c.index, c.data,
                               c.effect == Word(effect) ? "" : ", other effect");
      const size_t l = strlen(one);
      memcpy(got + len, one, l + 1);
      len += static_cast<int>(l);
    }
    len = 0;
    for (int i = 0; i < n && len < 240; ++i) {
      const char* one = Format(" (%d, %d, 0x%X)", calls[i].opcode, calls[i].index, calls[i].data);
      const size_t l = strlen(one);
      memcpy(want + len, one, l + 1);
      len += static_cast<int>(l);
    }
  }
  return Check(ok, "%s: host calls (opcode, index, data):%s%s; expected:%s", what, got,
               g_log.dropped ? " ..." : "", want);
}

// ---------------------------------------------------------------------------

void* NewInstance(int32_t tag, const void* context) {
  ClearLog();
  const uint32_t args[3] = {Word(&RecordingHost), Word(tag), Word(context)};
  void* object = reinterpret_cast<void*>(
      static_cast<uintptr_t>(CallExport(g_exports.load, kExportLoad, 3, args)));
  Check(object != nullptr, "LoadEffect returned null");
  if (object != nullptr) {
    const ExpectedCall queries[2] = {{kOpQueryValue, 0, 1}, {kOpQueryValue, 1, 1}};
    // Also shows that the pointer handed to the host during loading is the one LoadEffect returns.
    CheckLog("LoadEffect", object, queries, 2);
  }
  // Drops the two queries so that the test starts with an empty log.
  ClearLog();
  return object;
}

// The pointer is dead after this call. The log is cleared too, so a test must check its own host
// calls first.
void FreeInstance(void* object) {
  ClearLog();
  const uint32_t args[1] = {Word(object)};
  const int32_t r = static_cast<int32_t>(CallExport(g_exports.unload, kExportUnload, 1, args));
  Check(r == 1, "UnLoadEffect returned %d, expected 1", r);
  CheckNoHostCall("UnLoadEffect");
}
