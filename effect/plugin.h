// The difference mixer: two inputs, three outputs (copies of both inputs and
// their difference or sum), two properties.
#pragma once

#include <cstdint>

#include "plugin/qx_effect.h"

constexpr int32_t kEffectCode = 75;
constexpr int32_t kInputPinCount = 2;
constexpr int32_t kOutputPinCount = 3;
constexpr int32_t kEffectNameSize = 12;

// Property ids.
constexpr int32_t kPropPinType = 0;
constexpr int32_t kPropAddOutput = 1;

// Writes "Diff" NUL-padded to exactly 12 bytes.
void CopyEffectName(char* name);

class PlugIn final : public QXEffect {
 public:
  // Queries the two host values; the PlugIn table is already in place, so a
  // host that calls into the instance from inside the query reaches PlugIn.
  PlugIn(HostCallback callback, int32_t hostTag, void* hostContext);

  QXEffect* DeletingDestructor(uint32_t flags) override;
  void GetName(char* buffer) override;
  int32_t Process(PinBuffer** inputs, PinBuffer** outputs, int32_t) override;
  bool GetPinName(int32_t index, int32_t direction, char* buffer) override;
  int32_t ForwardHost2(int32_t a, int32_t b) override;
  int32_t ForwardHost3(int32_t a, int32_t b) override;
  void SetProperty(int32_t id, void* value, int32_t) override;
  int32_t GetProperty(int32_t id, void* out) override;
  int32_t GetIoInfo(int32_t, int32_t selector, IoInfoRecord* record) override;
  void OnHostValue1Changed(int32_t value, int32_t which) override;
  void OnHostValue0Changed(int32_t value, int32_t which) override;
  int32_t OnPinTypeChanged(int32_t, int32_t, PinTypeRecord* record) override;
  void RegisterProperties() override;

  // Propagates a new pin type to all five pins, if its flags ask for it.
  void ApplyPinType(PinTypeRecord* record);

  // Zero until the constructor stores the query results, so that a host
  // calling in from inside a query reads defined values.
  int32_t hostValue0 = 0;
  int32_t hostValue1 = 0;
  uint8_t addOutput = 0;  // 0: output 2 is the difference; otherwise the sum
};

#if defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PlugIn, hostValue0) == 44);
static_assert(offsetof(PlugIn, hostValue1) == 48);
static_assert(offsetof(PlugIn, addOutput) == 52);
#pragma GCC diagnostic pop
#endif
