// One call into the plug-in through the assembly trampoline
// (trampoline_i386.S, trampoline_x86_64.S). The trampoline sets up everything
// the callee may rely on (arguments, stack position, floating-point control
// state, known values in the callee-saved registers) and records everything
// the callee may have disturbed, then restores fxhost's own state whatever
// the callee did to it. It relies on no register the callee could have
// changed: the record of the call in progress is found through a chain that
// lets the host callback make calls of its own. Calls come from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxhost {

constexpr int kTrampolineArgs = 12;
constexpr int kTrampolineSaved = 6;

// Every field is one machine word; the assembly addresses them by index.
struct TrampolineCall {
  // In.
  uintptr_t fn;    // 0: address to call
  uintptr_t ecx;   // 1: ECX at the call (`this` of a 32-bit member function)
  uintptr_t argc;  // 2: arguments; 32-bit x86: all on the stack, pushed right to
                   //    left; x86-64: the first six in registers, the rest on the stack
  uintptr_t args[kTrampolineArgs];  // 3
  uintptr_t stackOffset;            // 15: 32-bit x86: ESP mod 16 at the call instruction
  uintptr_t x87;                    // 16: x87 control word loaded just before the call
  uintptr_t mxcsr;                  // 17: MXCSR loaded just before the call
  // 18: values put in the callee-saved registers: EBX, ESI, EDI, EBP on
  // 32-bit x86; RBX, RBP, R12, R13, R14, R15 on x86-64.
  uintptr_t sentinel[kTrampolineSaved];
  // Out.
  uintptr_t result;                   // 24: EAX / RAX
  uintptr_t resultHigh;               // 25: EDX / RDX
  uintptr_t spAtCall;                 // 26: stack pointer at the call instruction
  uintptr_t spAfter;                  // 27: stack pointer right after the callee returned
  uintptr_t saved[kTrampolineSaved];  // 28: the callee-saved registers after the call
  uintptr_t x87After;                 // 34
  uintptr_t mxcsrAfter;               // 35
  uintptr_t swBefore;                 // 36: x87 status word at the call
  uintptr_t swAfter;                  // 37
  uintptr_t canary[2];                // 38: the two words above the stack arguments, after the call
  uintptr_t flagsAfter;               // 40: EFLAGS / RFLAGS after the call
  // 41, 42: the x87 control word and MXCSR as the machine held them at the
  // call; an emulator may not hold every value that was loaded.
  uintptr_t x87AtCall;
  uintptr_t mxcsrAtCall;
  // The trampoline's own.
  uintptr_t internal[4];  // 43
};
static_assert(offsetof(TrampolineCall, stackOffset) == 15 * sizeof(uintptr_t), "layout");
static_assert(offsetof(TrampolineCall, sentinel) == 18 * sizeof(uintptr_t), "layout");
static_assert(offsetof(TrampolineCall, result) == 24 * sizeof(uintptr_t), "layout");
static_assert(offsetof(TrampolineCall, saved) == 28 * sizeof(uintptr_t), "layout");
static_assert(offsetof(TrampolineCall, canary) == 38 * sizeof(uintptr_t), "layout");
static_assert(offsetof(TrampolineCall, x87AtCall) == 41 * sizeof(uintptr_t), "layout");
static_assert(offsetof(TrampolineCall, internal) == 43 * sizeof(uintptr_t), "layout");
static_assert(sizeof(TrampolineCall) == 47 * sizeof(uintptr_t), "layout");

// What the trampoline writes between the caller's frame and the arguments.
constexpr uintptr_t kCanaryLow = static_cast<uintptr_t>(0xC0DEC0DEC0DEC0DEull);
constexpr uintptr_t kCanaryHigh = static_cast<uintptr_t>(0x5AFE5AFE5AFE5AFEull);

extern "C" void FxTrampoline(TrampolineCall* call);

}  // namespace fxhost
