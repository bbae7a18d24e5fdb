// The plug-in interface as the host application sees it, declared from the
// interface description alone: nothing here comes from the plug-in's own
// headers, so the two declarations check each other.
//
// Built with clang for i686-pc-windows-msvc, the host's own ABI: member
// functions are thiscall (this in ECX, arguments right to left, callee pops),
// bool results come back in AL, and a virtual destructor is one table entry
// (the deleting destructor, which takes a flag).
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(void*) == 4, "the host is a 32-bit program");

// ---------------------------------------------------------------------------
// The operation table: 26 slots, each with the number of 32-bit arguments the
// callee pops and the kind of result it returns.

enum class Result : uint8_t {
  kNone,    // no result: EAX is not looked at
  kInt32,   // signed 32-bit in EAX
  kBool8,   // 8-bit boolean in AL; the rest of EAX is undefined
  kObject,  // the object's address in EAX
};

struct SlotInfo {
  const char* name;
  uint8_t argc;
  Result result;
};

constexpr int kSlotCount = 26;

constexpr SlotInfo kSlots[kSlotCount] = {
    {"DeletingDestructor", 1, Result::kObject},  // 0: release flag
    {"GetName", 1, Result::kNone},               // 1: character buffer
    {"Hook02", 0, Result::kNone},                // 2
    {"Process", 3, Result::kInt32},              // 3: inputs, outputs, one 32-bit
    {"Hook04", 0, Result::kNone},                // 4
    {"GetPinName", 3, Result::kBool8},           // 5: index, direction, buffer
    {"SignalHost129", 0, Result::kInt32},        // 6
    {"SignalHost130", 0, Result::kInt32},        // 7
    {"ForwardHost2", 2, Result::kInt32},         // 8: a, b
    {"ForwardHost3", 2, Result::kInt32},         // 9: a, b
    {"SetProperty", 3, Result::kNone},           // 10: id, value pointer, one 32-bit
    {"GetProperty", 2, Result::kInt32},          // 11: id, output pointer
    {"GetIoInfo", 3, Result::kInt32},            // 12: one 32-bit, selector, record
    {"Hook13", 0, Result::kInt32},               // 13
    {"Hook14", 1, Result::kInt32},               // 14
    {"Hook15", 7, Result::kInt32},               // 15
    {"Hook16", 2, Result::kInt32},               // 16
    {"Hook17", 0, Result::kNone},                // 17
    {"Hook18", 0, Result::kNone},                // 18
    {"OnHostValue1Changed", 2, Result::kNone},   // 19: value, which
    {"OnHostValue0Changed", 2, Result::kNone},   // 20: value, which
    {"Hook21", 3, Result::kNone},                // 21
    {"OnPinTypeChanged", 3, Result::kInt32},     // 22: two 32-bit, pin-type record
    {"Hook23", 11, Result::kInt32},              // 23
    {"Hook24", 4, Result::kInt32},               // 24
    {"RegisterProperties", 0, Result::kNone},    // 25
};

// Slot numbers used by name in the checks.
enum Slot : int {
  kSlotDestroy = 0,
  kSlotGetName = 1,
  kSlotProcess = 3,
  kSlotGetPinName = 5,
  kSlotSignal129 = 6,
  kSlotSignal130 = 7,
  kSlotForward2 = 8,
  kSlotForward3 = 9,
  kSlotSetProperty = 10,
  kSlotGetProperty = 11,
  kSlotGetIoInfo = 12,
  kSlotHostValue1Changed = 19,
  kSlotHostValue0Changed = 20,
  kSlotPinTypeChanged = 22,
  kSlotRegisterProperties = 25,
};

// The same table as a class the host's compiler lays out itself. The host
// destroys an instance with `delete`, which this compiler turns into a call of
// slot 0 with flag 1.
struct PinBuffer;
struct PinTypeRecord;
struct IoInfoRecord;

class NativeEffect {
 public:
  virtual ~NativeEffect() = 0;                                               // 0
  virtual void GetName(char* buffer) = 0;                                    // 1
  virtual void Hook02() = 0;                                                 // 2
  virtual int32_t Process(PinBuffer** in, PinBuffer** out, int32_t) = 0;     // 3
  virtual void Hook04() = 0;                                                 // 4
  virtual bool GetPinName(int32_t index, int32_t direction, char* buf) = 0;  // 5
  virtual int32_t SignalHost129() = 0;                                       // 6
  virtual int32_t SignalHost130() = 0;                                       // 7
  virtual int32_t ForwardHost2(int32_t a, int32_t b) = 0;                    // 8
  virtual int32_t ForwardHost3(int32_t a, int32_t b) = 0;                    // 9
  virtual void SetProperty(int32_t id, void* value, int32_t) = 0;            // 10
  virtual int32_t GetProperty(int32_t id, void* out) = 0;                    // 11
  virtual int32_t GetIoInfo(int32_t, int32_t selector, IoInfoRecord*) = 0;   // 12
  virtual int32_t Hook13() = 0;                                              // 13
  virtual int32_t Hook14(int32_t) = 0;                                       // 14
  virtual int32_t Hook15(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t) = 0;                                     // 15
  virtual int32_t Hook16(int32_t, int32_t) = 0;                            // 16
  virtual void Hook17() = 0;                                               // 17
  virtual void Hook18() = 0;                                               // 18
  virtual void OnHostValue1Changed(int32_t value, int32_t which) = 0;      // 19
  virtual void OnHostValue0Changed(int32_t value, int32_t which) = 0;      // 20
  virtual void Hook21(int32_t, int32_t, int32_t) = 0;                      // 21
  virtual int32_t OnPinTypeChanged(int32_t, int32_t, PinTypeRecord*) = 0;  // 22
  virtual int32_t Hook23(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t) = 0;           // 23
  virtual int32_t Hook24(int32_t, int32_t, int32_t, int32_t) = 0;  // 24
  virtual void RegisterProperties() = 0;                           // 25
};

// ---------------------------------------------------------------------------
// The instance's memory as laid out by the interface: the base members, then
// the mixer's three. The host reads it only to check the layout.

struct ObjectImage {
  const void* table;         // 0
  const void* hostCallback;  // 4
  uint32_t unnamed[3];       // 8, never set
  uint8_t flagByte;          // 20
  uint8_t pad21[3];
  int32_t hostTag;          // 24
  int32_t zeroWords[2];     // 28
  const void* hostContext;  // 36
  int32_t countWord;        // 40
  int32_t hostValue0;       // 44
  int32_t hostValue1;       // 48
  uint8_t addOutput;        // 52
};
static_assert(offsetof(ObjectImage, hostCallback) == 4, "");
static_assert(offsetof(ObjectImage, unnamed) == 8, "");
static_assert(offsetof(ObjectImage, flagByte) == 20, "");
static_assert(offsetof(ObjectImage, hostTag) == 24, "");
static_assert(offsetof(ObjectImage, zeroWords) == 28, "");
static_assert(offsetof(ObjectImage, hostContext) == 36, "");
static_assert(offsetof(ObjectImage, countWord) == 40, "");
static_assert(offsetof(ObjectImage, hostValue0) == 44, "");
static_assert(offsetof(ObjectImage, hostValue1) == 48, "");
static_assert(offsetof(ObjectImage, addOutput) == 52, "");
constexpr size_t kObjectBytes = offsetof(ObjectImage, addOutput) + 1;  // 53

// ---------------------------------------------------------------------------
// Records exchanged with the plug-in.

struct PinBuffer {
  void* data;      // 0: samples, or null for an output that is not written
  uint32_t flags;  // 4: sample-type flags
  int32_t unused;  // 8
  int32_t count;   // 12: samples in the block
};
static_assert(sizeof(PinBuffer) == 16, "");
static_assert(offsetof(PinBuffer, flags) == 4, "");
static_assert(offsetof(PinBuffer, count) == 12, "");

constexpr uint32_t kFlagF64a = 0x02;
constexpr uint32_t kFlagF64b = 0x40;
constexpr uint32_t kFlagF32 = 0x20;
constexpr uint32_t kFlagS32 = 0x04;
constexpr uint32_t kFlagS16 = 0x08;
constexpr uint32_t kFlagU8 = 0x10;

struct PinTypeRecord {
  uint32_t word0;
  uint32_t flags;   // 4
  uint8_t applied;  // 8: set to 1 by a pin-type change
  uint8_t bytes9[3];
  uint32_t words[12];
};
static_assert(sizeof(PinTypeRecord) == 60, "");
static_assert(offsetof(PinTypeRecord, flags) == 4, "");
static_assert(offsetof(PinTypeRecord, applied) == 8, "");

constexpr size_t kTextField = 280;

struct PropertyDescriptor {
  char name[kTextField];  // 0
  uint8_t byte280;        // 280
  uint8_t pad281[3];
  int32_t kind;         // 284
  int32_t valueSize;    // 288
  int32_t word292;      // 292
  const void* options;  // 296
};
static_assert(sizeof(PropertyDescriptor) == 300, "");
static_assert(offsetof(PropertyDescriptor, byte280) == 280, "");
static_assert(offsetof(PropertyDescriptor, kind) == 284, "");
static_assert(offsetof(PropertyDescriptor, valueSize) == 288, "");
static_assert(offsetof(PropertyDescriptor, word292) == 292, "");
static_assert(offsetof(PropertyDescriptor, options) == 296, "");

struct PropertyOptionList {
  int32_t word0;             // 0
  int32_t size;              // 4
  char text[2][kTextField];  // 8 and 288
  uint8_t tail[4];           // 568
};
static_assert(sizeof(PropertyOptionList) == 572, "");
static_assert(offsetof(PropertyOptionList, text) == 8, "");
static_assert(offsetof(PropertyOptionList, tail) == 568, "");

struct IoInfoRecord {
  int32_t word0;  // left alone
  int32_t word1;  // 4
  uint8_t byte8;  // 8: only this byte of word 2 is written
  uint8_t bytes9[3];
  int32_t word3;  // 12
  int32_t word4;  // 16
};
static_assert(sizeof(IoInfoRecord) == 20, "");
static_assert(offsetof(IoInfoRecord, byte8) == 8, "");
static_assert(offsetof(IoInfoRecord, word3) == 12, "");

struct EffectDefaults {
  int32_t word[5];
};
static_assert(sizeof(EffectDefaults) == 20, "");

// ---------------------------------------------------------------------------
// Host callback opcodes the plug-in sends.

enum Opcode : int32_t {
  kOpForward2 = 2,
  kOpForward3 = 3,
  kOpSetInputPinType = 6,
  kOpSetOutputPinType = 7,
  kOpGetPinType = 8,
  kOpQueryValue = 11,
  kOpAddProperty = 27,
  kOpPropertyChanged = 29,
  kOpSignal129 = 129,
  kOpSignal130 = 130,
  kOpBeginPinChange = 131,
  kOpEndPinChange = 132,
};

// The host callback: cdecl, (effect, opcode, index, data) -> int32.
using HostCallbackFn = int32_t(__cdecl*)(void* effect, int32_t opcode, int32_t index,
                                         uint32_t data);

// The three exports (cdecl) and their argument counts.
constexpr char kExportDefProps[] = "QXVELTDefProps";  // (name, code, defaults), no result
constexpr char kExportLoad[] = "LoadEffect";          // (callback, tag, context) -> object
constexpr char kExportUnload[] = "UnLoadEffect";      // (object) -> int32
