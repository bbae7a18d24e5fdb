// The host side of the plug-in interface: instances of a loaded library, and
// the host callback with the state it keeps per instance.
//
// Instances are driven only through the exports and the slots of their
// operation table. The host never reads the effect's data members: it finds
// an instance's state through its own map from instance pointer to state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/library.h"
#include "plugin/host_callback.h"
#include "plugin/host_records.h"
#include "plugin/qx_effect.h"

namespace fxhost {

// The mask of all sample-type flags.
constexpr uint32_t kSampleTypeMask =
    kSampleF64Mask | kSampleF32 | kSampleS32 | kSampleS16 | kSampleU8;

// fxhost asks the effect to apply a new pin type with bit 0x100. Bits 0x001
// and 0x002 work as well for the effect, but 0x002 is also one of the two
// 64-bit float bits, so a pin type built with it would read as 64-bit float.
constexpr uint32_t kHostApplyBit = 0x100;

// A pin-type record for one sample type, with the apply bit set.
PinTypeRecord MakePinType(uint32_t sampleFlags);

// Human-readable name of the sample type a flag word selects ("16-bit signed").
const char* SampleTypeName(uint32_t flags);

// One call the effect made to the host.
struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t data;
  std::vector<uint8_t> record;  // opcodes 6, 7: the pin-type record as it was during the call
};

// A property as the effect registered it (opcode 27), copied during the call.
struct RegisteredProperty {
  int32_t id = 0;
  PropertyDescriptor descriptor{};
  bool hasOptions = false;
  PropertyOptionList options{};

  std::string Name() const;
  std::vector<std::string> OptionTexts() const;
};

constexpr int kMaxPins = 8;

// Everything the host keeps for one instance, and how it answers.
struct InstanceState {
  // Answers.
  int32_t queryValue[2] = {0, 0};     // opcode 11, index 0 and 1
  int32_t signalResult[2] = {0, 0};   // opcodes 129 and 130
  int32_t forwardResult[2] = {0, 0};  // opcodes 2 and 3

  // The value of "Pin Type", answered to opcode 8. It follows the record the
  // effect last propagated to input pin 0.
  PinTypeRecord pinType = MakePinType(kSampleF64Mask);
  // Pin types the effect set with opcodes 6 and 7; flags 0 until then.
  PinTypeRecord inputPin[kMaxPins] = {};
  PinTypeRecord outputPin[kMaxPins] = {};

  std::vector<RegisteredProperty> properties;
  // Property values as the host set them (SetPropertyValue), by id, and the
  // ids the effect reported as changed (opcode 29), in order.
  std::map<int32_t, std::vector<uint8_t>> propertyValues;
  std::vector<int32_t> changedProperties;
  std::vector<HostCall> calls;  // every call, in order
  int pinChangeDepth = 0;       // opcode 131 minus opcode 132

  // Runs inside the callback after the call is recorded; lets a check call
  // back into the instance, as a host may.
  std::function<void(QXEffect*, const HostCall&)> onCall;

  const RegisteredProperty* FindProperty(const std::string& name) const;
  // Calls as "opcode/index" separated by spaces, e.g. "131/0 6/0 6/1".
  std::string CallSummary() const;
};

// The exports and slot 10 below are called through the trampoline (calls.h).

// Creates an instance with LoadEffect and maps it to state; the mapping is
// made for the pointer of the first callback during LoadEffect, which comes
// before LoadEffect returns. Returns null if LoadEffect did.
// boundPointer receives the pointer that the first callback carried (null if
// there was none), so that a check can compare it with the handle.
QXEffect* CreateInstance(const Library& library, InstanceState* state, int32_t hostTag = 0,
                         void* hostContext = nullptr, QXEffect** boundPointer = nullptr);

// UnLoadEffect, and forgets the mapping. Returns UnLoadEffect's result.
int32_t DestroyInstance(const Library& library, QXEffect* effect);

// Forgets the mapping of an instance the caller destroyed through slot 0.
void ForgetInstance(QXEffect* effect);

// Sets a property as a host does: keeps the value, then hands it to the
// effect through slot 10. The effect may change the value in place (the pin
// type's applied byte); the host keeps it as it is after the call.
void SetPropertyValue(QXEffect* effect, InstanceState* state, int32_t id, void* value, size_t size);

// Callbacks that carried a pointer the host does not know.
int StrayCallCount();

// The host callback itself.
int32_t QX_CDECL HostCallbackImpl(QXEffect* effect, int32_t opcode, int32_t index, intptr_t data);

// An instance that is destroyed with UnLoadEffect when it goes out of scope.
// Its operations are reached through the checked calls only (`instance->`
// is its Slots).
class Instance {
 public:
  Instance(const Library& library, InstanceState* state) : library_(library) {
    effect_ = CreateInstance(library, state);
  }
  ~Instance() {
    if (effect_ != nullptr) DestroyInstance(library_, effect_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  QXEffect* get() const { return effect_; }
  Slots operator->() const { return Slots(effect_); }
  explicit operator bool() const { return effect_ != nullptr; }

 private:
  const Library& library_;
  QXEffect* effect_ = nullptr;
};

}  // namespace fxhost
