// A live PlugIn created through LoadEffect, with its recording host, and the
// slots called by position.
#pragma once

#include "effect/plugin.h"
#include "fake_host.h"

// Ties the recording host to the effect it serves. The host is constructed before the constructor
// body runs, so LoadEffect's callbacks find it as the live one, and the destructor body unloads
// the effect before the host goes away.
struct Instance {
  Instance() {
    fx = LoadEffect(FakeHost::Callback, 0, nullptr);
    // LoadEffect has already queried both host values; dropping those entries lets a test compare
    // the log with its own calls alone.
    host.calls.clear();
  }
  ~Instance() { UnLoadEffect(fx); }
  // A copy would hold the same fx, and both destructors would unload it.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  PlugIn& plugin() { return *static_cast<PlugIn*>(fx); }

  void GetName(char* b) { CallSlot<void>(fx, 1, b); }
  int32_t Process(PinBuffer** in, PinBuffer** out) {
    return CallSlot<int32_t, PinBuffer**, PinBuffer**, int32_t>(fx, 3, in, out, 0);
  }
  bool GetPinName(int32_t i, int32_t d, char* b) {
    return CallSlot<bool, int32_t, int32_t, char*>(fx, 5, i, d, b);
  }
  int32_t ForwardHost2(int32_t a, int32_t b) { return CallSlot<int32_t>(fx, 8, a, b); }
  int32_t ForwardHost3(int32_t a, int32_t b) { return CallSlot<int32_t>(fx, 9, a, b); }
  void SetProperty(int32_t id, void* v) { CallSlot<void, int32_t, void*, int32_t>(fx, 10, id, v, 0); }
  int32_t GetProperty(int32_t id, void* out) {
    return CallSlot<int32_t, int32_t, void*>(fx, 11, id, out);
  }
  int32_t GetIoInfo(int32_t x, int32_t sel, IoInfoRecord* r) {
    return CallSlot<int32_t, int32_t, int32_t, IoInfoRecord*>(fx, 12, x, sel, r);
  }
  void OnHostValue1Changed(int32_t v, int32_t w) { CallSlot<void>(fx, 19, v, w); }
  void OnHostValue0Changed(int32_t v, int32_t w) { CallSlot<void>(fx, 20, v, w); }
  int32_t OnPinTypeChanged(PinTypeRecord* r) {
    return CallSlot<int32_t, int32_t, int32_t, PinTypeRecord*>(fx, 22, 3, 4, r);
  }
  void RegisterProperties() { CallSlot<void>(fx, 25); }

  FakeHost host;
  QXEffect* fx = nullptr;
};
