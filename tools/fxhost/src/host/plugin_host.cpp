/*
 * Answers the calls an effect makes to its host, and creates, destroys and sets properties on
 * instances. A callback carries only the instance pointer, so a map from pointer to state decides
 * whose answers and records are used. While LoadEffect runs the handle is not yet known, so
 * CreateInstance leaves the state in a single binding slot and the first callback with an unknown
 * pointer claims it. That slot serves one creation at a time. The map does not own the states:
 * each must outlive its entry.
 */
#include "host/plugin_host.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "host/calls.h"

namespace fxhost {

namespace {

std::map<QXEffect*, InstanceState*>& Instances() {
  static std::map<QXEffect*, InstanceState*> instances;
  return instances;
}

// The state to bind to the pointer of the first callback while LoadEffect runs.
InstanceState* g_binding = nullptr;
// Set by the callback that claims the binding and read by CreateInstance after LoadEffect; null
// there means that no callback claimed it.
QXEffect* g_boundPointer = nullptr;
int g_strayCalls = 0;

}  // namespace

PinTypeRecord MakePinType(uint32_t sampleFlags) {
  PinTypeRecord record{};
  record.flags = sampleFlags | kHostApplyBit;
  return record;
}

// With several types set the first match wins, and either 64-bit bit is enough: kSampleS16 | 0x002
// reads as "64-bit float".
const char* SampleTypeName(uint32_t flags) {
  // The order in which the effect tests the masks.
  if (flags & kSampleF64Mask) return "64-bit float";
  if (flags & kSampleF32) return "32-bit float";
  if (flags & kSampleS32) return "32-bit signed";
  if (flags & kSampleS16) return "16-bit signed";
  if (flags & kSampleU8) return "8-bit unsigned";
  return "no sample type";
}

// The length is bounded by the field, so a name that fills it without a terminator is still read
// correctly.
std::string RegisteredProperty::Name() const {
  return std::string(descriptor.name, strnlen(descriptor.name, sizeof descriptor.name));
}

std::vector<std::string> RegisteredProperty::OptionTexts() const {
  std::vector<std::string> texts;
  if (!hasOptions) return texts;
  for (const auto& text : options.option) {
    // Empty entries are dropped, so positions can shift: "A", "", "B" gives "B" at 1, not 2.
    const size_t length = strnlen(text, sizeof text);
    if (length > 0) texts.emplace_back(text, length);
  }
  return texts;
}

// The first match wins if a name was registered twice. The pointer leads into the properties
// vector, so a later registration can invalidate it.
const RegisteredProperty* InstanceState::FindProperty(const std::string& name) const {
  for (const auto& property : properties)
    if (property.Name() == name) return &property;
  return nullptr;
}

std::string InstanceState::CallSummary() const {
  std::string text;
  for (const auto& call : calls) {
    if (!text.empty()) text += ' ';
    text += std::to_string(call.opcode) + "/" + std::to_string(call.index);
  }
  return text.empty() ? "(none)" : text;
}

int32_t QX_CDECL HostCallbackImpl(QXEffect* effect, int32_t opcode, int32_t index, intptr_t data) {
  CheckCallbackEntry(opcode);
  auto& instances = Instances();
  InstanceState* state = nullptr;
  // Known pointers are looked up first, so a call from an existing instance during another's
  // LoadEffect leaves the binding unclaimed.
  auto found = instances.find(effect);
  if (found != instances.end()) {
    state = found->second;
  } else if (g_binding != nullptr) {
    state = g_binding;
    instances[effect] = state;
    g_boundPointer = effect;
    // The binding is used up here: a second unknown pointer in the same LoadEffect counts as
    // stray.
    g_binding = nullptr;
  } else {
    ++g_strayCalls;
    return 0;
  }

  HostCall call{opcode, index, data, {}};
  int32_t result = 0;
  void* record = reinterpret_cast<void*>(data);
  switch (opcode) {
    case kHostForward2: result = state->forwardResult[0]; break;
    case kHostForward3: result = state->forwardResult[1]; break;
    case kHostSetInputPinType:
    case kHostSetOutputPinType:
      if (record != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(record);
        call.record.assign(bytes, bytes + sizeof(PinTypeRecord));
        PinTypeRecord* pins = opcode == kHostSetInputPinType ? state->inputPin : state->outputPin;
        if (index >= 0 && index < kMaxPins) std::memcpy(&pins[index], record, sizeof *pins);
        // Only input pin 0 changes the answer to kHostGetPinType; the other pins are just stored.
        if (opcode == kHostSetInputPinType && index == 0)
          std::memcpy(&state->pinType, record, sizeof state->pinType);
      }
      break;
    case kHostGetPinType:
      if (record != nullptr) std::memcpy(record, &state->pinType, sizeof state->pinType);
      break;
    case kHostQueryValue:
      if (index == 0 || index == 1) result = state->queryValue[index];
      break;
    case kHostAddProperty:
      if (record != nullptr) {
        // The records are the effect's and live only for this call.
        RegisteredProperty property;
        property.id = index;
        std::memcpy(&property.descriptor, record, sizeof property.descriptor);
        if (property.descriptor.options != nullptr) {
          property.hasOptions = true;
          std::memcpy(&property.options, property.descriptor.options, sizeof property.options);
        }
        property.descriptor.options = nullptr;  // not to be followed after the call
        state->properties.push_back(property);
      }
      break;
    case kHostPropertyChanged: state->changedProperties.push_back(index); break;
    case kHostSignal129: result = state->signalResult[0]; break;
    case kHostSignal130: result = state->signalResult[1]; break;
    case kHostBeginPinChange: ++state->pinChangeDepth; break;
    // Back at 0 when begins and ends balance, negative when an end comes first.
    case kHostEndPinChange: --state->pinChangeDepth; break;
    default: break;  // unknown opcodes: recorded only
  }
  // Recorded before onCall runs, so the hook finds this call in the log. The result is already
  // fixed: answers the hook changes count from the next call.
  state->calls.push_back(std::move(call));
  if (state->onCall) state->onCall(effect, state->calls.back());
  return result;
}

QXEffect* CreateInstance(const Library& library, InstanceState* state, int32_t hostTag,
                         void* hostContext, QXEffect** boundPointer) {
  g_binding = state;
  g_boundPointer = nullptr;
  QXEffect* effect = CallLoadEffect(library, &HostCallbackImpl, hostTag, hostContext);
  // If no callback came, the slot must still be emptied, or a later unknown pointer would be bound
  // to this state.
  g_binding = nullptr;
  if (boundPointer != nullptr) *boundPointer = g_boundPointer;
  auto& instances = Instances();
  // Also covers a failed load: with a null handle the early mapping goes, and none replaces it.
  if (g_boundPointer != nullptr && g_boundPointer != effect) instances.erase(g_boundPointer);
  if (effect != nullptr) instances[effect] = state;
  return effect;
}

int32_t DestroyInstance(const Library& library, QXEffect* effect) {
  // The mapping is kept until the unload returns, so callbacks made during it still reach their
  // state.
  const int32_t result = CallUnLoadEffect(library, effect);
  ForgetInstance(effect);
  return result;
}

void ForgetInstance(QXEffect* effect) { Instances().erase(effect); }

void SetPropertyValue(QXEffect* effect, InstanceState* state, int32_t id, void* value,
                      size_t size) {
  Slots(effect).SetProperty(id, value, 0);
  const auto* bytes = static_cast<const uint8_t*>(value);
  // The effect is not told the size, so the caller must pass the number of bytes readable at
  // value. An earlier value for the id is replaced.
  state->propertyValues[id].assign(bytes, bytes + size);
}

// The count covers all instances and is not reset, so a check of one step compares it before and
// after.
int StrayCallCount() { return g_strayCalls; }

}  // namespace fxhost
