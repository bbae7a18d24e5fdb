/*
 * Calls the plug-in through FxTrampoline and reports whatever machine state the callee failed to
 * preserve. A Slots method turns its arguments into words and goes through Slot and CallSlot to
 * Invoke; the Call functions for the exports reach Invoke through Export. Invoke fills a
 * TrampolineCall from the current environment, runs it, then compares the record's state before
 * and after, and Finding passes differences to the CallFindings in force. While a call runs, its
 * record is also on the g_active stack, where CheckCallbackEntry finds the state that a callback
 * on the same thread must match.
 */
#include "host/calls.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/library.h"
#include "host/trampoline.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#if !defined(__i386__) && !defined(__x86_64__)
#error "fxhost calls the plug-in through an x86 trampoline"
#endif

namespace fxhost {

// The index is the slot's position in the object's function table, so the order is fixed. CallSlot
// aborts when a call brings another argument count than the one here, and on 32-bit x86 it derives
// the bytes to be popped from it: 3 for Process means 12 bytes.
const SlotInfo kSlots[kSlotCount] = {
    {"DeletingDestructor", 1},
    {"GetName", 1},
    {"Hook02", 0},
    {"Process", 3},
    {"Hook04", 0},
    {"GetPinName", 3},
    {"SignalHost129", 0},
    {"SignalHost130", 0},
    {"ForwardHost2", 2},
    {"ForwardHost3", 2},
    {"SetProperty", 3},
    {"GetProperty", 2},
    {"GetIoInfo", 3},
    {"Hook13", 0},
    {"Hook14", 1},
    {"Hook15", 7},
    {"Hook16", 2},
    {"Hook17", 0},
    {"Hook18", 0},
    {"OnHostValue1Changed", 2},
    {"OnHostValue0Changed", 2},
    {"Hook21", 3},
    {"OnPinTypeChanged", 3},
    {"Hook23", 11},
    {"Hook24", 4},
    {"RegisterProperties", 0},
};

namespace {

#if defined(__i386__)
constexpr bool kX86_32 = true;
// Entry i names the register reported in saved[i] of the trampoline record. The two null entries
// are never printed, because the check stops at kSavedCount.
const char* const kSavedNames[kTrampolineSaved] = {"EBX", "ESI", "EDI", "EBP", nullptr, nullptr};
constexpr int kSavedCount = 4;
const uint32_t kStackOffsets[] = {0, 4, 8, 12};
constexpr uint32_t kDefaultStackOffset = 4;
#else
constexpr bool kX86_32 = false;
const char* const kSavedNames[kTrampolineSaved] = {"RBX", "RBP", "R12", "R13", "R14", "R15"};
constexpr int kSavedCount = 6;
const uint32_t kStackOffsets[] = {0};
constexpr uint32_t kDefaultStackOffset = 0;
#endif

constexpr uint32_t kMxcsrControl = 0xFFC0;  // DAZ, masks, rounding, flush-to-zero
constexpr uint32_t kMxcsrFlags = 0x003F;    // sticky exception flags
constexpr uintptr_t kDirectionFlag = 1u << 10;

// Copied into every call record, so a change takes effect from the next call on; a call already in
// progress keeps what it was made with.
CallEnv g_env = DefaultCallEnv();
CallFindings* g_findings = nullptr;
// Mixed into the register sentinels, so that a register still holding the value of an earlier call
// does not pass for preserved.
uint32_t g_serial = 0;

// The calls in progress, innermost last: the host callback compares its own
// entry state with the call that led to it.
struct ActiveCall {
  const TrampolineCall* call;
  const char* what;
};
// Deeper calls are still made and counted in g_depth, but not recorded, and callbacks from them go
// unchecked.
constexpr int kMaxDepth = 16;
ActiveCall g_active[kMaxDepth];
int g_depth = 0;

// The thread that calls the plug-in, and the host calls that came from any
// other thread (counted there, reported on the host's thread).
uintptr_t g_hostThread = 0;
// Atomic because the plug-in's own threads raise it while the host's thread reads it.
std::atomic<int> g_foreignCallbacks{0};

uintptr_t ThisThread() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<uintptr_t>(pthread_self());
#endif
}

void Finding(const char* what, const char* kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The key joins the call name and the kind, as in "slot 3 Process|EBX", without the values, so
// repeats of a fault share one key. With no receiver set it returns before formatting; a text over
// 511 characters is cut.
void Finding(const char* what, const char* kind, const char* format, ...) {
  if (g_findings == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_findings->Found(std::string(what) + '|' + kind, std::string(what) + ": " + text);
}

const char* RoundingName(uint32_t mode) {
  static const char* const kNames[4] = {"to nearest", "down", "up", "toward zero"};
  // Callers only shift the rounding field down to bit 0; the mask drops the bits above it, such as
  // flush-to-zero, which is bit 2 after the MXCSR shift by 13.
  return kNames[mode & 3];
}

// What changed between two MXCSR values, in words.
std::string MxcsrChange(uint32_t before, uint32_t after) {
  // From 0x1F80 to 0x9FC0 the changed bits are 0x8040, which gives "flush-to-zero switched on,
  // denormals-are-zero switched on".
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  const uint32_t changed = before ^ after;
  if (changed & 0x8000)
    add(after & 0x8000 ? "flush-to-zero switched on" : "flush-to-zero switched off");
  if (changed & 0x0040)
    add(after & 0x0040 ? "denormals-are-zero switched on" : "denormals-are-zero switched off");
  if (changed & 0x6000)
    add(std::string("rounding ") + RoundingName(before >> 13) + " -> " + RoundingName(after >> 13));
  // A mask bit that was set before and has changed is now clear, so its exception is unmasked. One
  // change can do both, hence two separate tests.
  if (changed & 0x1F80 & before) add("exceptions unmasked");
  if (changed & 0x1F80 & after) add("exceptions masked");
  return text;
}

// What changed between two x87 control words, in words.
std::string X87Change(uint32_t before, uint32_t after) {
  // Indexed by the two precision bits: from 0x027F to 0x037F the index goes from 2 to 3,
  // "precision 53-bit -> 64-bit".
  static const char* const kPrecision[4] = {"24-bit", "reserved", "53-bit", "64-bit"};
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  const uint32_t changed = before ^ after;
  if (changed & 0x0300)
    add(std::string("precision ") + kPrecision[(before >> 8) & 3] + " -> " +
        kPrecision[(after >> 8) & 3]);
  if (changed & 0x0C00)
    add(std::string("rounding ") + RoundingName(before >> 10) + " -> " + RoundingName(after >> 10));
  if (changed & 0x003F & before) add("exceptions unmasked");
  if (changed & 0x003F & after) add("exceptions masked");
  return text;
}

std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, kX86_32 ? "0x%08llX" : "0x%016llX",
                static_cast<unsigned long long>(value));
  return text;
}

// The register stack grows downwards: each push lowers this field by one, modulo 8, so the first
// push takes it from 0 to 7.
uint32_t X87Top(uintptr_t statusWord) { return (statusWord >> 11) & 7; }

// The no-wait form is used here and for the status word, so that reading does not itself trigger a
// pending x87 exception.
uint16_t ReadX87() {
  uint16_t cw = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

uint32_t ReadMxcsr() {
  uint32_t mxcsr = 0;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}

uint16_t ReadX87Status() {
  uint16_t sw = 0;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

uintptr_t ReadFlags() {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(__builtin_ia32_readeflags_u64());
#else
  return __builtin_ia32_readeflags_u32();
#endif
}

// Makes one call and checks it. `ecx` matters to a thiscall callee; `expectedPop` is the number of
// argument bytes the callee must remove and is compared only on 32-bit x86. `what` must outlive
// the call, since callbacks made during it read the name. Findings do not stop anything: the
// callee's result is returned regardless.
uintptr_t Invoke(const char* what, const void* fn, uintptr_t ecx, int argc, const uintptr_t* args,
                 uintptr_t expectedPop) {
  if (argc > kTrampolineArgs) std::abort();
  // Only the inputs are set here: the trampoline writes every output field
  // (zeroing the whole record cost a good part of a call).
  TrampolineCall call;
  call.fn = reinterpret_cast<uintptr_t>(fn);
  call.ecx = ecx;
  call.argc = static_cast<uintptr_t>(argc);
  // Words past argc are zeroed because the record starts uninitialised, and `args` is not read
  // beyond argc.
  for (int i = 0; i < kTrampolineArgs; ++i) call.args[i] = i < argc ? args[i] : 0;
  const CallEnv env = g_env;
  call.stackOffset = env.stackOffset;
  call.x87 = env.x87;
  call.mxcsr = env.mxcsr;
  const uintptr_t serial = ++g_serial;
  uintptr_t sentinels[kTrampolineSaved];
  for (int i = 0; i < kTrampolineSaved; ++i) {
    // The factor i + 3 gives each register its own value. On 32-bit x86 the low half is kept: for
    // EBX (i = 0) that is 0x7EB1E215, and with serial 1 the sentinel becomes 0x7EB1E214.
    const uint64_t pattern = 0xA5E1B2C3D4E5F607ull * static_cast<uint64_t>(i + 3);
    sentinels[i] = static_cast<uintptr_t>(pattern) ^ serial;
    call.sentinel[i] = sentinels[i];
  }

  // Only the outermost call sets the thread; calls nested inside a callback keep it.
  if (g_depth == 0) g_hostThread = ThisThread();
  // Must be recorded before the trampoline runs, since the plug-in may call back at once. The
  // pointer is to a local, valid only until g_depth drops again after the call.
  if (g_depth < kMaxDepth) g_active[g_depth] = ActiveCall{&call, what};
  ++g_depth;
  // The counter is never reset, so the difference belongs to this call. An outer call also
  // includes what came in during calls nested in it.
  const int foreignBefore = g_foreignCallbacks.load();
  FxTrampoline(&call);
  --g_depth;

  const int foreign = g_foreignCallbacks.load() - foreignBefore;
  if (foreign > 0)
    Finding(what, "thread",
            "called the host %d time(s) from a thread other than the one that called it", foreign);

  if (kX86_32) {
    // Signed, because a callee may also leave the stack lower than it was. If Process pops nothing
    // where 12 bytes are expected, the host's stack is off by -12.
    const intptr_t popped = static_cast<intptr_t>(call.spAfter - call.spAtCall);
    if (popped != static_cast<intptr_t>(expectedPop))
      Finding(what, "pop", "callee popped %ld bytes, expected %lu (the host's stack is off by %ld)",
              static_cast<long>(popped), static_cast<unsigned long>(expectedPop),
              static_cast<long>(popped - static_cast<intptr_t>(expectedPop)));
  } else if (call.spAfter != call.spAtCall) {
    Finding(what, "sp", "RSP came back as %s, was %s", Hex(call.spAfter).c_str(),
            Hex(call.spAtCall).c_str());
  }
  // Only the registers this platform's convention preserves are compared; on 32-bit x86 the last
  // two sentinels have no register to match.
  for (int i = 0; i < kSavedCount; ++i)
    if (call.saved[i] != sentinels[i])
      Finding(what, kSavedNames[i], "%s came back as %s, was %s (a callee-saved register)",
              kSavedNames[i], Hex(call.saved[i]).c_str(), Hex(sentinels[i]).c_str());
  // With the flag set, string instructions in the host, such as those behind memory copies, would
  // run backwards.
  if (call.flagsAfter & kDirectionFlag) Finding(what, "df", "returned with the direction flag set");
  if (call.canary[0] != kCanaryLow || call.canary[1] != kCanaryHigh)
    Finding(what, "stack", "wrote to the caller's stack above its arguments (%s %s)",
            Hex(call.canary[0]).c_str(), Hex(call.canary[1]).c_str());
  // Compared with what the machine held at the call: an emulator may not hold
  // every value that was loaded.
  const uint32_t x87AtCall = static_cast<uint32_t>(call.x87AtCall & 0xFFFF);
  const uint32_t x87After = static_cast<uint32_t>(call.x87After & 0xFFFF);
  if (x87After != x87AtCall)
    Finding(what, "x87", "x87 control word came back as 0x%04X, was 0x%04X (%s)", x87After,
            x87AtCall, X87Change(x87AtCall, x87After).c_str());
  const uint32_t mxcsrAtCall = static_cast<uint32_t>(call.mxcsrAtCall);
  const uint32_t mxcsrAfter = static_cast<uint32_t>(call.mxcsrAfter);
  // The sticky flags are masked out here, since ordinary arithmetic in the callee changes them.
  if ((mxcsrAfter & kMxcsrControl) != (mxcsrAtCall & kMxcsrControl))
    Finding(what, "mxcsr", "MXCSR came back as 0x%04X, was 0x%04X (%s)", mxcsrAfter, mxcsrAtCall,
            MxcsrChange(mxcsrAtCall, mxcsrAfter).c_str());
  // Arithmetic may raise the sticky flags; only a callee that reloads MXCSR
  // clears one.
  const uint32_t cleared = mxcsrAtCall & kMxcsrFlags & ~mxcsrAfter;
  if (cleared != 0)
    Finding(what, "mxcsr-flags", "cleared MXCSR exception flags 0x%02X that were set", cleared);
  // Going from top 0 to top 7 gives (0 - 7) & 7 = 1 value left behind. The count is modulo 8, so
  // one pop too many shows as 7. A function returning a floating-point value in ST(0) would be
  // counted too; none called here does.
  const uint32_t left = (X87Top(call.swBefore) - X87Top(call.swAfter)) & 7;
  if (left != 0)
    Finding(what, "x87-stack",
            "left the x87 register stack %u value(s) deeper than it found it (x87 status word "
            "0x%04X before, 0x%04X after)",
            left, static_cast<unsigned>(call.swBefore & 0xFFFF),
            static_cast<unsigned>(call.swAfter & 0xFFFF));
  return call.result;
}

// Sign-extends, so -1 fills the whole word on x86-64, while the unsigned overload below leaves the
// upper half zero.
uintptr_t Word(int32_t value) { return static_cast<uintptr_t>(static_cast<intptr_t>(value)); }
uintptr_t Word(uint32_t value) { return static_cast<uintptr_t>(value); }
template <class T>
uintptr_t Word(T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}
uintptr_t Word(HostCallback callback) { return reinterpret_cast<uintptr_t>(callback); }

// Keeps the low 32 bits: on x86-64 a callee returning a 32-bit integer need not set the upper half
// of RAX.
int32_t Int(uintptr_t result) { return static_cast<int32_t>(static_cast<uint32_t>(result)); }

template <class... A>
uintptr_t Slot(QXEffect* object, int slot, A... args) {
  // The extra element keeps the array from having length zero when a slot takes no arguments; it
  // is not counted in argc, so it is not passed.
  const uintptr_t words[sizeof...(A) + 1] = {Word(args)...};
  return CallSlot(object, slot, static_cast<int>(sizeof...(A)), words);
}

// `what` is "export NAME".
uintptr_t Export(const void* fn, const char* what, int argc, const uintptr_t* args) {
  // ECX holds whatever the host had in it; a cdecl function must not use it.
  return Invoke(what, fn, static_cast<uintptr_t>(0xECECECECECECECECull), argc, args, 0);
}

// "slot N NAME", made once: a call needs its name only for what its checks
// find, and formatting it at every call cost more than the checks themselves.
const char* SlotCallName(int slot) {
  // A function-local static is built once, even with several threads, and lives to the end of the
  // process, so g_active and the findings can hold plain pointers into it.
  static const auto names = [] {
    std::array<std::array<char, 48>, kSlotCount> table{};
    for (int i = 0; i < kSlotCount; ++i)
      std::snprintf(table[i].data(), table[i].size(), "slot %d %s", i, kSlots[i].name);
    return table;
  }();
  return names[static_cast<size_t>(slot)].data();
}

template <class Fn>
const void* Address(Fn fn) {
  const void* address;
  static_assert(sizeof fn == sizeof address, "function and data pointers differ in size");
  // Copies the bits because standard C++ does not guarantee a cast from a function pointer to a
  // data pointer; the assertion above makes sure none are lost.
  std::memcpy(&address, &fn, sizeof address);
  return address;
}

}  // namespace

// Loads the values, stores them back to see what stuck, then puts the caller's control words back.
// The stack offset passes through unchanged. `env.mxcsr` must not have reserved bits set, as
// loading those faults.
CallEnv MachineHeld(const CallEnv& env) {
  CallEnv held = env;
  uint16_t x87 = ReadX87();
  uint32_t mxcsr = ReadMxcsr();
  uint16_t probe = env.x87;
  uint32_t probeMxcsr = env.mxcsr;
  // Pending x87 exceptions are cleared first, or loading a control word that unmasks one could
  // trap. The cleared x87 status flags are not restored afterwards.
  __asm__ __volatile__("fnclex\n\tfldcw %0\n\tfnstcw %0" : "+m"(probe));
  __asm__ __volatile__("ldmxcsr %0\n\tstmxcsr %0" : "+m"(probeMxcsr));
  __asm__ __volatile__("fldcw %0" : : "m"(x87));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
  held.x87 = probe;
  held.mxcsr = probeMxcsr;
  return held;
}

// Both control words mask all exceptions and round to nearest; 0x1F80 also leaves flush-to-zero
// and denormals-are-zero off and starts with no sticky flag set.
CallEnv DefaultCallEnv() { return CallEnv{0x027F, 0x1F80, kDefaultStackOffset}; }

const CallEnv& CurrentCallEnv() { return g_env; }

// The old environment is saved before it is overwritten. Nested scopes must end in reverse order,
// or an inner environment would come back into force.
ScopedCallEnv::ScopedCallEnv(const CallEnv& env) : previous_(g_env) { g_env = env; }
ScopedCallEnv::~ScopedCallEnv() { g_env = previous_; }

const uint32_t* StackOffsets(int* count) {
  *count = static_cast<int>(sizeof kStackOffsets / sizeof kStackOffsets[0]);
  return kStackOffsets;
}

// Only the pointer is kept: the receiver must stay alive until another is set, and the returned
// one lets a caller restore the previous receiver.
CallFindings* SetCallFindings(CallFindings* findings) {
  CallFindings* const previous = g_findings;
  g_findings = findings;
  return previous;
}

uintptr_t CallSlot(QXEffect* object, int slot, int argc, const uintptr_t* args) {
  // A wrong slot or count would call an arbitrary address or unbalance the stack, so it ends the
  // process before the table is touched.
  if (slot < 0 || slot >= kSlotCount || argc != kSlots[slot].argc) std::abort();
  // The object's first word points to its table of function addresses, as for any polymorphic
  // object under the compilers' usual x86 layouts.
  const void* const* table = *reinterpret_cast<const void* const* const*>(object);
  const char* const what = SlotCallName(slot);
  if (kX86_32) {
    // thiscall: the object in ECX, the callee pops its arguments.
    return Invoke(what, table[slot], reinterpret_cast<uintptr_t>(object), argc, args,
                  4 * static_cast<uintptr_t>(argc));
  }
  // On x86-64 the object is simply the first argument and the caller cleans up, so Process passes
  // four words and no pop is expected. The array is filled before Invoke checks the count:
  // kTrampolineArgs must be at least 12, for the object and the 11 arguments of Hook23.
  uintptr_t words[kTrampolineArgs];
  words[0] = reinterpret_cast<uintptr_t>(object);
  for (int i = 0; i < argc; ++i) words[i + 1] = args[i];
  return Invoke(what, table[slot], 0, argc + 1, words, 0);
}

void CallDefProps(const Library& library, char* name, int32_t* code, EffectDefaults* defaults) {
  const uintptr_t args[3] = {Word(name), Word(code), Word(defaults)};
  Export(Address(library.defProps), "export QXVELTDefProps", 3, args);
}

QXEffect* CallLoadEffect(const Library& library, HostCallback callback, int32_t hostTag,
                         void* hostContext) {
  // The result is converted from the full word, not through Int, which would cut a 64-bit address
  // in half.
  const uintptr_t args[3] = {Word(callback), Word(hostTag), Word(hostContext)};
  return reinterpret_cast<QXEffect*>(
      Export(Address(library.loadEffect), "export LoadEffect", 3, args));
}

int32_t CallUnLoadEffect(const Library& library, QXEffect* effect) {
  const uintptr_t args[1] = {Word(effect)};
  return Int(Export(Address(library.unloadEffect), "export UnLoadEffect", 1, args));
}

// Checks the state in which the plug-in entered the host against the record of the innermost call.
// Work done before this runs could change the registers and be blamed on the plug-in.
void CheckCallbackEntry(int32_t opcode) {
  // Read before anything else can touch them.
  const uint16_t x87 = ReadX87();
  const uint32_t mxcsr = ReadMxcsr();
  const uint16_t status = ReadX87Status();
  const uintptr_t flags = ReadFlags();
  // Another thread has its own floating-point state and must not touch g_active or the findings,
  // so it only raises the counter.
  if (ThisThread() != g_hostThread) {
    ++g_foreignCallbacks;  // reported by the call in progress, on the host's thread
    return;
  }
  if (g_depth == 0) {
    Finding("host callback", "outside",
            "opcode %d came when no call into the plug-in was in progress", opcode);
    return;
  }
  // The innermost call has no entry in g_active, so there is nothing to compare with.
  if (g_depth > kMaxDepth) return;
  const ActiveCall& active = g_active[g_depth - 1];
  const TrampolineCall& call = *active.call;
  char what[96];
  // The opcode becomes part of the finding's key, so the same fault in callbacks with different
  // opcodes is reported separately, and apart from faults at the call's return.
  std::snprintf(what, sizeof what, "%s, in its host callback opcode %d", active.what, opcode);
  const uint32_t x87AtCall = static_cast<uint32_t>(call.x87AtCall & 0xFFFF);
  const uint32_t mxcsrAtCall = static_cast<uint32_t>(call.mxcsrAtCall);
  if (x87 != x87AtCall)
    Finding(what, "x87",
            "called the host with x87 control word 0x%04X; the host called it with 0x%04X (%s)",
            x87, x87AtCall, X87Change(x87AtCall, x87).c_str());
  if ((mxcsr & kMxcsrControl) != (mxcsrAtCall & kMxcsrControl))
    Finding(what, "mxcsr", "called the host with MXCSR 0x%04X; the host called it with 0x%04X (%s)",
            mxcsr, mxcsrAtCall, MxcsrChange(mxcsrAtCall, mxcsr).c_str());
  if (flags & kDirectionFlag) Finding(what, "df", "called the host with the direction flag set");
  // Counts what was pushed since the call began: from top 0 at the call to top 6 here is (0 - 6) &
  // 7 = 2 values.
  const uint32_t deeper = (X87Top(call.swBefore) - X87Top(status)) & 7;
  if (deeper != 0)
    Finding(what, "x87-stack", "called the host with %u value(s) on the x87 register stack",
            deeper);
}

// The number given to Slot is an index into kSlots, and the arguments must match that entry's
// count. The compiler does not check this; CallSlot aborts at the first call that disagrees.
QXEffect* Slots::DeletingDestructor(uint32_t flags) {
  return reinterpret_cast<QXEffect*>(Slot(object_, 0, flags));
}
void Slots::GetName(char* buffer) { Slot(object_, 1, buffer); }
void Slots::Hook02() { Slot(object_, 2); }
int32_t Slots::Process(PinBuffer** inputs, PinBuffer** outputs, int32_t third) {
  return Int(Slot(object_, 3, inputs, outputs, third));
}
void Slots::Hook04() { Slot(object_, 4); }
bool Slots::GetPinName(int32_t index, int32_t direction, char* buffer) {
  return (Slot(object_, 5, index, direction, buffer) & 0xFF) != 0;  // a bool comes back in AL
}
int32_t Slots::SignalHost129() { return Int(Slot(object_, 6)); }
int32_t Slots::SignalHost130() { return Int(Slot(object_, 7)); }
int32_t Slots::ForwardHost2(int32_t a, int32_t b) { return Int(Slot(object_, 8, a, b)); }
int32_t Slots::ForwardHost3(int32_t a, int32_t b) { return Int(Slot(object_, 9, a, b)); }
void Slots::SetProperty(int32_t id, void* value, int32_t third) {
  Slot(object_, 10, id, value, third);
}
int32_t Slots::GetProperty(int32_t id, void* out) { return Int(Slot(object_, 11, id, out)); }
int32_t Slots::GetIoInfo(int32_t first, int32_t selector, IoInfoRecord* record) {
  return Int(Slot(object_, 12, first, selector, record));
}
int32_t Slots::Hook13() { return Int(Slot(object_, 13)); }
int32_t Slots::Hook14(int32_t a) { return Int(Slot(object_, 14, a)); }
int32_t Slots::Hook15(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g) {
  return Int(Slot(object_, 15, a, b, c, d, e, f, g));
}
int32_t Slots::Hook16(int32_t a, int32_t b) { return Int(Slot(object_, 16, a, b)); }
void Slots::Hook17() { Slot(object_, 17); }
void Slots::Hook18() { Slot(object_, 18); }
void Slots::OnHostValue1Changed(int32_t value, int32_t which) { Slot(object_, 19, value, which); }
void Slots::OnHostValue0Changed(int32_t value, int32_t which) { Slot(object_, 20, value, which); }
void Slots::Hook21(int32_t a, int32_t b, int32_t c) { Slot(object_, 21, a, b, c); }
int32_t Slots::OnPinTypeChanged(int32_t a, int32_t b, PinTypeRecord* record) {
  return Int(Slot(object_, 22, a, b, record));
}
int32_t Slots::Hook23(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                      int32_t h, int32_t i, int32_t j, int32_t k) {
  return Int(Slot(object_, 23, a, b, c, d, e, f, g, h, i, j, k));
}
int32_t Slots::Hook24(int32_t a, int32_t b, int32_t c, int32_t d) {
  return Int(Slot(object_, 24, a, b, c, d));
}
void Slots::RegisterProperties() { Slot(object_, 25); }

}  // namespace fxhost
