// PlugIn: construction, names, properties, pin-type propagation, host values.
#include "plugin.h"

#include <cstring>

namespace {

constexpr char kEffectName[] = "Diff";
constexpr int32_t kPropertyKindSwitch = 9;
constexpr int32_t kPropertyKindPinType = 10;

// Writes text and its NUL, nothing more: the host's buffer size is unknown.
void WriteText(char* buffer, const char* text) {
  std::memcpy(buffer, text, std::strlen(text) + 1);
}

// Writes prefix, the index in decimal, "]" and the NUL. Formatted here: the C
// runtime's snprintf is either MinGW's own, some 9 KB of the DLL, or msvcrt's,
// whose rules for the terminator differ.
void WriteIndexed(char* buffer, const char* prefix, int32_t index) {
  char text[32];  // "Output[-2147483648]" and its NUL fit with room to spare
  const size_t prefixSize = std::strlen(prefix);
  std::memcpy(text, prefix, prefixSize);
  char* p = text + prefixSize;
  // The magnitude in unsigned arithmetic, where INT32_MIN has one too; its
  // digits come out last first.
  uint32_t magnitude = index < 0 ? 0u - static_cast<uint32_t>(index) : static_cast<uint32_t>(index);
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (index < 0) *p++ = '-';
  while (count > 0) *p++ = digits[--count];
  *p++ = ']';
  *p = '\0';
  WriteText(buffer, text);
}

void SetText(char (&field)[kPropertyTextSize], const char* text) {
  std::strncpy(field, text, kPropertyTextSize - 1);
}

}  // namespace

void CopyEffectName(char* name) { std::strncpy(name, kEffectName, kEffectNameSize); }

PlugIn::PlugIn(HostCallback callback, int32_t tag, void* context)
    : QXEffect(callback, tag, context) {
  hostValue0 = callback(this, kHostQueryValue, 0, 1);
  hostValue1 = callback(this, kHostQueryValue, 1, 1);
  addOutput = 0;
}

QXEffect* PlugIn::DeletingDestructor(uint32_t flags) { return DestroyAs(this, flags); }

void PlugIn::GetName(char* buffer) { CopyEffectName(buffer); }

bool PlugIn::GetPinName(int32_t index, int32_t direction, char* buffer) {
  if (direction == 0) {
    WriteIndexed(buffer, "Input[", index);
  } else if (direction == 1) {
    if (index < 2)
      WriteIndexed(buffer, "Output[", index);
    else if (index == 2)
      WriteText(buffer, "Difference");
  }
  return true;
}

int32_t PlugIn::ForwardHost2(int32_t, int32_t) { return SignalHost129(); }
int32_t PlugIn::ForwardHost3(int32_t, int32_t) { return SignalHost130(); }

void PlugIn::SetProperty(int32_t id, void* value, int32_t) {
  if (id == kPropPinType) {
    ApplyPinType(static_cast<PinTypeRecord*>(value));
  } else if (id == kPropAddOutput) {
    addOutput = *static_cast<const uint8_t*>(value);
    hostCallback(this, kHostPropertyChanged, kPropAddOutput, 0);
  }
}

int32_t PlugIn::GetProperty(int32_t id, void* out) {
  if (id == kPropPinType) {
    // The pin type lives in the host; zeroed so that a host which fills less
    // than the record never hands back stack contents.
    PinTypeRecord record{};
    hostCallback(this, kHostGetPinType, 0, reinterpret_cast<intptr_t>(&record));
    std::memcpy(out, &record, sizeof record);
  } else if (id == kPropAddOutput) {
    *static_cast<uint8_t*>(out) = addOutput;
  }
  return 0;
}

int32_t PlugIn::GetIoInfo(int32_t, int32_t selector, IoInfoRecord* record) {
  if (selector != 0 && selector != 1) return -1;
  record->word1 = 2;
  record->byte8 = selector == 0 ? 1 : 0;
  record->word3 = hostValue0;
  record->word4 = hostValue0;
  return selector;
}

void PlugIn::OnHostValue1Changed(int32_t value, int32_t which) {
  if (which == 1) hostValue1 = value;
}

void PlugIn::OnHostValue0Changed(int32_t value, int32_t which) {
  if (which == 1) hostValue0 = value;
}

int32_t PlugIn::OnPinTypeChanged(int32_t, int32_t, PinTypeRecord* record) {
  ApplyPinType(record);
  return 0;
}

void PlugIn::RegisterProperties() {
  // Property 1 goes first. Both records live only for the duration of the call.
  PropertyOptionList options{};
  options.word0 = 4;
  options.size = sizeof options;
  SetText(options.option[0], "ON (Add Output)");
  SetText(options.option[1], "OFF (Diff Output)");

  PropertyDescriptor descriptor{};
  SetText(descriptor.name, "Add Output");
  descriptor.enabled = 1;
  descriptor.kind = kPropertyKindSwitch;
  descriptor.valueSize = 1;
  descriptor.word292 = 1;
  descriptor.options = &options;
  hostCallback(this, kHostAddProperty, kPropAddOutput, reinterpret_cast<intptr_t>(&descriptor));

  descriptor = PropertyDescriptor{};
  SetText(descriptor.name, "Pin Type");
  descriptor.enabled = 1;
  descriptor.kind = kPropertyKindPinType;
  descriptor.valueSize = sizeof(PinTypeRecord);
  descriptor.word292 = 0;
  hostCallback(this, kHostAddProperty, kPropPinType, reinterpret_cast<intptr_t>(&descriptor));
}

void PlugIn::ApplyPinType(PinTypeRecord* record) {
  if ((record->flags & kPinTypeApplyMask) == 0) return;
  const intptr_t data = reinterpret_cast<intptr_t>(record);
  hostCallback(this, kHostBeginPinChange, 0, 0);
  record->applied = 1;
  hostCallback(this, kHostSetInputPinType, 0, data);
  hostCallback(this, kHostSetInputPinType, 1, data);
  hostCallback(this, kHostSetOutputPinType, 0, data);
  hostCallback(this, kHostSetOutputPinType, 1, data);
  hostCallback(this, kHostSetOutputPinType, 2, data);
  hostCallback(this, kHostPropertyChanged, kPropPinType, 0);
  hostCallback(this, kHostEndPinChange, 0, 0);
}
