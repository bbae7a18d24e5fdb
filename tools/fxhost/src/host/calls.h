// Every call fxhost makes into the plug-in: the three exports and the 26
// slots, each through the trampoline (trampoline.h) and checked afterwards
// for what a host would suffer.
//
// 32-bit x86: the callee popped exactly its arguments (none for the cdecl
// exports, four bytes per argument for a thiscall slot), kept EBX, ESI, EDI
// and EBP, cleared the direction flag, left the caller's stack above the
// arguments alone, left the x87 control word, MXCSR and the x87 stack as it
// found them and cleared no MXCSR exception flag. The call is made with ESP at
// the offset modulo 16 that the call environment names: 4-byte alignment is
// all the platform promises a callee.
// x86-64 (System V): the same for RBX, RBP, R12 to R15, RSP, the direction
// flag, the caller's stack and the floating-point state. The caller pops the
// arguments there and the stack is always 16-byte aligned, as the ABI wants.
//
// A finding goes to the CallFindings set for it (validate: the report of the
// check in progress; process and info: CallFaults, call_faults.h), once per
// call name and kind of fault.
//
// The bookkeeping of the calls in progress is one set of globals: every call
// into the plug-in comes from one thread (the plug-in's own threads may call
// the host; those callbacks are counted and reported, see
// CheckCallbackEntry).
#pragma once

#include <cstdint>
#include <string>

#include "plugin/host_callback.h"
#include "plugin/host_records.h"

class QXEffect;

namespace fxhost {

class Library;

// The machine state fxhost sets up for every call into the plug-in.
struct CallEnv {
  uint16_t x87;
  uint32_t mxcsr;
  uint32_t stackOffset;  // ESP mod 16 at the call (32-bit x86; 0 on x86-64)
};

// x87 0x27F (53-bit precision, as a host built with the platform's compiler
// runs), MXCSR 0x1F80, ESP at 4 modulo 16 on 32-bit x86.
CallEnv DefaultCallEnv();
const CallEnv& CurrentCallEnv();

// The control words as this machine holds them once loaded: an emulator (such
// as valgrind) may hold other values than were loaded.
CallEnv MachineHeld(const CallEnv& env);

// Sets the call environment for its lifetime.
class ScopedCallEnv {
 public:
  explicit ScopedCallEnv(const CallEnv& env);
  ~ScopedCallEnv();
  ScopedCallEnv(const ScopedCallEnv&) = delete;
  ScopedCallEnv& operator=(const ScopedCallEnv&) = delete;

 private:
  CallEnv previous_;
};

// The stack offsets modulo 16 at which a host may call: 0, 4, 8 and 12 on
// 32-bit x86, only 0 on x86-64.
const uint32_t* StackOffsets(int* count);

// Where the checks of every call report what they find.
class CallFindings {
 public:
  virtual ~CallFindings() = default;
  // One fault of one call. `key` is the same each time the same call shows
  // the same kind of fault; `text` names the call and the fault ("slot 3
  // Process: EBX came back as ..., was ...").
  virtual void Found(const std::string& key, const std::string& text) = 0;
};

// Sets where findings go (null: nowhere); returns where they went before.
CallFindings* SetCallFindings(CallFindings* findings);

// The operation table as a host knows it: the name and the number of 32-bit
// arguments (after the object) of each slot.
struct SlotInfo {
  const char* name;
  int argc;
};
constexpr int kSlotCount = 26;
extern const SlotInfo kSlots[kSlotCount];

// One slot call with its arguments as words; returns EAX / RAX.
uintptr_t CallSlot(QXEffect* object, int slot, int argc, const uintptr_t* args);

// The exports, through the trampoline.
void CallDefProps(const Library& library, char* name, int32_t* code, EffectDefaults* defaults);
QXEffect* CallLoadEffect(const Library& library, HostCallback callback, int32_t hostTag,
                         void* hostContext);
int32_t CallUnLoadEffect(const Library& library, QXEffect* effect);

// Called first thing in the host callback: the plug-in must call the host
// only while a call into it is in progress, on the thread that made that call,
// with the floating-point control state the host called it with and the
// direction flag clear.
void CheckCallbackEntry(int32_t opcode);

// An instance as the host drives it: every operation by its slot.
class Slots {
 public:
  Slots(QXEffect* object) : object_(object) {}  // NOLINT: a handle is its slots
  QXEffect* object() const { return object_; }

  QXEffect* DeletingDestructor(uint32_t flags);
  void GetName(char* buffer);
  void Hook02();
  int32_t Process(PinBuffer** inputs, PinBuffer** outputs, int32_t third);
  void Hook04();
  bool GetPinName(int32_t index, int32_t direction, char* buffer);
  int32_t SignalHost129();
  int32_t SignalHost130();
  int32_t ForwardHost2(int32_t a, int32_t b);
  int32_t ForwardHost3(int32_t a, int32_t b);
  void SetProperty(int32_t id, void* value, int32_t third);
  int32_t GetProperty(int32_t id, void* out);
  int32_t GetIoInfo(int32_t first, int32_t selector, IoInfoRecord* record);
  int32_t Hook13();
  int32_t Hook14(int32_t a);
  int32_t Hook15(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g);
  int32_t Hook16(int32_t a, int32_t b);
  void Hook17();
  void Hook18();
  void OnHostValue1Changed(int32_t value, int32_t which);
  void OnHostValue0Changed(int32_t value, int32_t which);
  void Hook21(int32_t a, int32_t b, int32_t c);
  int32_t OnPinTypeChanged(int32_t a, int32_t b, PinTypeRecord* record);
  int32_t Hook23(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                 int32_t h, int32_t i, int32_t j, int32_t k);
  int32_t Hook24(int32_t a, int32_t b, int32_t c, int32_t d);
  void RegisterProperties();

  // Allows `slots->Process(...)` where a pointer-like handle is expected.
  Slots* operator->() { return this; }

 private:
  QXEffect* object_;
};

}  // namespace fxhost
