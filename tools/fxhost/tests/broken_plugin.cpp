// A deliberately broken plug-in for fxhost's own tests: the same exports and
// operation table as the real effect, with faults in some slots so that the
// tests can see validate report them and carry on.
//   GetPinName (slot 5)          writes through a null pointer: a crash
//   Hook13 (slot 13)             never returns: a hang
//   Process (slot 3)             divides by zero: a crash; with the environment
//                                variable FXHOST_BROKEN_WRONG set it copies
//                                input 0 to every output instead; with
//                                FXHOST_BROKEN_CRASH_ON=N it mixes 16-bit
//                                samples as the real effect does, but crashes
//                                on a block whose first sample of input 0 is N
//                                and on every other sample type; likewise with
//                                FXHOST_BROKEN_HOLD_ON=N, but on such a block
//                                it waits until its process is ended (a run
//                                that only an interruption ends)
//   RegisterProperties (slot 25) registers "Add Output" with kind 8, not 9
//   ForwardHost2/3 (slots 8, 9)  left to the base, which forwards opcodes 2, 3
// Everything else behaves like the real effect.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "plugin/exports.h"
#include "plugin/qx_effect.h"

namespace {

class Broken final : public QXEffect {
 public:
  Broken(HostCallback callback, int32_t tag, void* context) : QXEffect(callback, tag, context) {
    hostValue0 = callback(this, kHostQueryValue, 0, 1);
    hostValue1 = callback(this, kHostQueryValue, 1, 1);
  }

  QXEffect* DeletingDestructor(uint32_t flags) override { return DestroyAs(this, flags); }

  void GetName(char* buffer) override { std::strncpy(buffer, "Diff", 12); }

  bool GetPinName(int32_t, int32_t, char*) override {
    *nowhere = 'x';
    return true;
  }

  int32_t Process(PinBuffer** inputs, PinBuffer** outputs, int32_t) override {
    const char* crashOn = std::getenv("FXHOST_BROKEN_CRASH_ON");
    const char* holdOn = std::getenv("FXHOST_BROKEN_HOLD_ON");
    if ((crashOn != nullptr || holdOn != nullptr) && (inputs[0]->flags & kSampleS16) != 0) {
      const auto* a = static_cast<const int16_t*>(inputs[0]->data);
      if (inputs[0]->count > 0 && crashOn != nullptr && a[0] == std::atoi(crashOn)) {
        volatile int32_t zero = 0;
        return inputs[0]->count / zero;
      }
      if (inputs[0]->count > 0 && holdOn != nullptr && a[0] == std::atoi(holdOn))
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      return MixS16(inputs, outputs);
    }
    if (std::getenv("FXHOST_BROKEN_WRONG") == nullptr) {
      volatile int32_t zero = 0;
      return inputs[0]->count / zero;
    }
    const uint32_t flags = inputs[0]->flags;
    const size_t size = (flags & kSampleF64Mask)              ? 8
                        : (flags & (kSampleF32 | kSampleS32)) ? 4
                        : (flags & kSampleS16)                ? 2
                                                              : 1;
    for (int pin = 0; pin < 3; ++pin)
      if (outputs[pin]->data != nullptr)
        std::memcpy(outputs[pin]->data, inputs[0]->data, size * inputs[0]->count);
    return 1;
  }

  int32_t MixS16(PinBuffer** inputs, PinBuffer** outputs) {
    const auto* a = static_cast<const int16_t*>(inputs[0]->data);
    const auto* b = static_cast<const int16_t*>(inputs[1]->data);
    auto* out0 = static_cast<int16_t*>(outputs[0]->data);
    auto* out1 = static_cast<int16_t*>(outputs[1]->data);
    auto* out2 = static_cast<int16_t*>(outputs[2]->data);
    for (int32_t i = 0; i < inputs[0]->count; ++i) {
      if (out0 != nullptr) out0[i] = a[i];
      if (out1 != nullptr) out1[i] = b[i];
      const int32_t mixed = addOutput != 0 ? a[i] + b[i] : a[i] - b[i];
      if (out2 != nullptr)
        out2[i] = static_cast<int16_t>(mixed < -32768 ? -32768 : mixed > 32767 ? 32767 : mixed);
    }
    return 1;
  }

  int32_t Hook13() override {
    for (volatile bool forever = true; forever;) {
    }
    return 0;
  }

  void SetProperty(int32_t id, void* value, int32_t) override {
    if (id == 0) {
      auto* record = static_cast<PinTypeRecord*>(value);
      if ((record->flags & kPinTypeApplyMask) == 0) return;
      const intptr_t data = reinterpret_cast<intptr_t>(record);
      hostCallback(this, kHostBeginPinChange, 0, 0);
      record->applied = 1;
      for (int32_t pin = 0; pin < 2; ++pin) hostCallback(this, kHostSetInputPinType, pin, data);
      for (int32_t pin = 0; pin < 3; ++pin) hostCallback(this, kHostSetOutputPinType, pin, data);
      hostCallback(this, kHostPropertyChanged, 0, 0);
      hostCallback(this, kHostEndPinChange, 0, 0);
    } else if (id == 1) {
      addOutput = *static_cast<uint8_t*>(value);
      hostCallback(this, kHostPropertyChanged, 1, 0);
    }
  }

  int32_t GetProperty(int32_t id, void* out) override {
    if (id == 0) hostCallback(this, kHostGetPinType, 0, reinterpret_cast<intptr_t>(out));
    if (id == 1) *static_cast<uint8_t*>(out) = addOutput;
    return 0;
  }

  int32_t GetIoInfo(int32_t, int32_t selector, IoInfoRecord* record) override {
    if (selector != 0 && selector != 1) return -1;
    record->word1 = 2;
    record->byte8 = selector == 0 ? 1 : 0;
    record->word3 = record->word4 = hostValue0;
    return selector;
  }

  void OnHostValue1Changed(int32_t value, int32_t which) override {
    if (which == 1) hostValue1 = value;
  }
  void OnHostValue0Changed(int32_t value, int32_t which) override {
    if (which == 1) hostValue0 = value;
  }

  void RegisterProperties() override {
    PropertyOptionList options{};
    options.word0 = 4;
    options.size = sizeof options;
    std::strcpy(options.option[0], "ON (Add Output)");
    std::strcpy(options.option[1], "OFF (Diff Output)");
    PropertyDescriptor descriptor{};
    std::strcpy(descriptor.name, "Add Output");
    descriptor.enabled = 1;
    descriptor.kind = 8;
    descriptor.valueSize = 1;
    descriptor.word292 = 1;
    descriptor.options = &options;
    hostCallback(this, kHostAddProperty, 1, reinterpret_cast<intptr_t>(&descriptor));
    descriptor = PropertyDescriptor{};
    std::strcpy(descriptor.name, "Pin Type");
    descriptor.enabled = 1;
    descriptor.kind = 10;
    descriptor.valueSize = sizeof(PinTypeRecord);
    hostCallback(this, kHostAddProperty, 0, reinterpret_cast<intptr_t>(&descriptor));
  }

  char* volatile nowhere = nullptr;
  int32_t hostValue0;
  int32_t hostValue1;
  uint8_t addOutput = 0;
};

}  // namespace

extern "C" {

void QX_CDECL QXVELTDefProps(char* name, int32_t* code, EffectDefaults* defaults) {
  std::strncpy(name, "Diff", 12);
  *code = 75;
  if (defaults != nullptr) {
    defaults->inputPins = 2;
    defaults->outputPins = 3;
    defaults->word4 = 1;
  }
}

QXEffect* QX_CDECL LoadEffect(HostCallback callback, int32_t hostTag, void* hostContext) {
  return new (std::nothrow) Broken(callback, hostTag, hostContext);
}

int32_t QX_CDECL UnLoadEffect(QXEffect* effect) {
  if (effect != nullptr) effect->DeletingDestructor(1);
  return 1;
}
}
