// One call into the plug-in through the assembly trampoline (abi_call.S),
// which controls everything the callee may see and records everything it may
// have disturbed.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct AbiCall {
  // In.
  const void* fn;        // 0: address to call
  uint32_t ecx;          // 4: `this` for a member function
  uint32_t argc;         // 8: 32-bit arguments, pushed right to left
  uint32_t args[16];     // 12
  uint32_t misalign;     // 76: ESP mod 16 at the call instruction
  uint32_t x87;          // 80: x87 control word loaded just before the call
  uint32_t mxcsr;        // 84: MXCSR loaded just before the call
  uint32_t sentinel[4];  // 88: EBX, ESI, EDI, EBP at the call
  // Out.
  uint32_t eax;          // 104
  uint32_t edx;          // 108
  uint32_t espAtCall;    // 112: after the arguments were pushed
  uint32_t espAfter;     // 116: right after the callee returned
  uint32_t saved[4];     // 120: EBX, ESI, EDI, EBP after the call
  uint32_t x87After;     // 136
  uint32_t mxcsrAfter;   // 140
  uint32_t swBefore;     // 144: x87 status word at the call
  uint32_t swAfter;      // 148
  uint32_t canary[2];    // 152: the two caller words above the arguments, after the call
  uint32_t eflagsAfter;  // 160
  // Trampoline state.
  uint32_t internal[5];  // 164
};
static_assert(offsetof(AbiCall, misalign) == 76, "");
static_assert(offsetof(AbiCall, sentinel) == 88, "");
static_assert(offsetof(AbiCall, eax) == 104, "");
static_assert(offsetof(AbiCall, saved) == 120, "");
static_assert(offsetof(AbiCall, swAfter) == 148, "");
static_assert(offsetof(AbiCall, canary) == 152, "");
static_assert(offsetof(AbiCall, eflagsAfter) == 160, "");
static_assert(sizeof(AbiCall) == 184, "");

// The words the trampoline puts between the caller's frame and the arguments.
constexpr uint32_t kCanaryLow = 0xC0DEC0DEu;
constexpr uint32_t kCanaryHigh = 0x5AFE5AFEu;

extern "C" {
// cdecl. Reentrant: a callback may make further calls while one is running.
void AbiInvoke(AbiCall* call);

// Stand-in slot 0 for checking what `delete` emits: records ECX and the flag
// argument, pops it (thiscall) and returns ECX.
void AbiRecordSlot0();
extern uint32_t g_slot0Calls;
extern uint32_t g_slot0This;
extern uint32_t g_slot0Flag;
}
