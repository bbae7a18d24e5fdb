// The ABI test host's harness: reporting, calls through the trampoline with
// their ABI checks, and the recording host callback.
#pragma once

#include "abi_call.h"
#include "host_abi.h"
#include "runtime.h"

inline uint32_t Word(HostCallbackFn fn) { return Word(reinterpret_cast<const void*>(fn)); }

// ---------------------------------------------------------------------------
// Passes: every call of a pass is made with this floating-point control state
// and with ESP at this offset modulo 16.

struct Pass {
  uint16_t x87;
  uint32_t mxcsr;
  uint32_t misalign;
  bool defaultRounding;  // round to nearest, no flush to zero: float results are checked
};
extern Pass g_pass;
void BeginPass(const Pass& pass);

// ---------------------------------------------------------------------------
// Reporting: one line per failed check, then "N passed, N failed".

// Names the checks that follow in failure lines.
void Scope(const char* format, ...);
bool Check(bool ok, const char* format, ...);
// Prints the final line; returns the process exit code.
int Summary();
// A crash prints a failure line naming the call in progress, then the final line.
void InstallCrashReport();
// The program's arguments; the crash report installed.
void StartHost(int* argc, char*** argv);

// ---------------------------------------------------------------------------
// Calls. Each one checks that the callee popped exactly its arguments, kept
// EBX, ESI, EDI and EBP, left the x87 control word, MXCSR and the x87 stack
// and exception flags as they were, returned with the direction flag clear and
// left the caller's stack above the arguments untouched. MXCSR exception flags
// may be raised (never cleared) only by calls that do floating-point
// arithmetic, which set g_floatArithmetic.

struct Exports {
  const void* defProps;
  const void* load;
  const void* unload;
};
extern Exports g_exports;
extern bool g_floatArithmetic;

uint32_t CallExport(const void* fn, const char* name, uint32_t argc, const uint32_t* args);
uint32_t CallSlot(void* object, int slot, uint32_t argc, const uint32_t* args);

// A slot call, its argument count checked against the slot table.
template <int kSlot, class... A>
uint32_t Slot(void* object, A... args) {
  static_assert(sizeof...(A) == kSlots[kSlot].argc, "argument count of the slot");
  const uint32_t words[sizeof...(A) + 1] = {Word(args)...};
  return CallSlot(object, kSlot, sizeof...(A), words);
}

// ---------------------------------------------------------------------------
// The host callback records every call (with copies of the records it is
// handed) and answers with fixed results; a test may install a hook that runs
// inside the callback, for example to call back into the instance.

struct HostCall {
  uint32_t effect;
  int32_t opcode;
  int32_t index;
  uint32_t data;
  int depth;  // 1 for a callback from a call the test made, 2 from inside a callback, ...
  uint16_t x87;
  uint32_t mxcsr;
  uint32_t snapSize;
  uint8_t snap[sizeof(PropertyDescriptor) + sizeof(PropertyOptionList)];
};

constexpr int kMaxHostCalls = 32;
struct HostLog {
  int count;
  int dropped;
  HostCall calls[kMaxHostCalls];
};
extern HostLog g_log;
void ClearLog();

using HostHook = int32_t (*)(const HostCall& call, int32_t result);
extern HostHook g_hook;

int32_t __cdecl RecordingHost(void* effect, int32_t opcode, int32_t index, uint32_t data);

// The host's answers.
constexpr int32_t kHostValue0 = 44100;
constexpr int32_t kHostValue1 = -7;
constexpr int32_t kResult129 = 0x12900129;
constexpr int32_t kResult130 = -130130;
int32_t HostAnswer(int32_t opcode, int32_t index);
// What opcode 8 writes into the effect's buffer.
extern const uint8_t kHostPinType[sizeof(PinTypeRecord)];

struct ExpectedCall {
  int32_t opcode;
  int32_t index;
  uint32_t data;
};
// The log holds exactly these calls, in order, all from `effect`.
bool CheckLog(const char* what, const void* effect, const ExpectedCall* calls, int n);
inline bool CheckNoHostCall(const char* what) { return CheckLog(what, nullptr, nullptr, 0); }

// ---------------------------------------------------------------------------
// Instances.

// LoadEffect, checked: a non-null object and exactly the two value queries.
void* NewInstance(int32_t tag = 0x7A6, const void* context = nullptr);
// UnLoadEffect, checked: result 1 and no host call.
void FreeInstance(void* object);

// Formats into a static buffer (for building messages).
const char* Format(const char* format, ...);
// Hex dump of a few bytes around offset `at` of two images, for failure lines.
const char* FirstDifference(const void* got, const void* expected, size_t n);
