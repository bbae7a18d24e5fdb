// The calling convention and the floating-point environment: every export
// and every slot called as a host calls them, at every stack offset a host
// may use and under the x87 control words and MXCSR values a host may run
// with. The trampoline (calls.h) finds the faults; these checks make sure
// that every entry point is called under every setting. Results are checked
// by the other groups, except that float results must not depend on the x87
// precision.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "validate/check_samples.h"
#include "validate/check_support.h"

namespace fxhost {

namespace {

// Calls the exports once each, with arguments a host would pass.
void ExportTour(const Library& lib, Report& r, const std::string& label) {
  char name[16] = {};
  int32_t code = 0;
  EffectDefaults defaults{};
  r.Step("export QXVELTDefProps, " + label);
  CallDefProps(lib, name, &code, &defaults);
  CallDefProps(lib, name, &code, nullptr);
  r.Step("export UnLoadEffect(null), " + label);
  CallUnLoadEffect(lib, nullptr);
  InstanceState state;
  r.Step("export LoadEffect, " + label);
  QXEffect* effect = CreateInstance(lib, &state);
  if (effect == nullptr) return r.Fail("%s: LoadEffect returned null", label.c_str());
  r.Step("export UnLoadEffect, " + label);
  DestroyInstance(lib, effect);
}

// What the slot calls of a tour pass.
struct TourData {
  char text[64] = {};
  PinTypeRecord pinType = MakePinType(kSampleF64Mask);
  PinTypeRecord read{};
  uint8_t mode = 1;
  IoInfoRecord io{};
  // A block with subnormals, so that a flush-to-zero mode would matter.
  std::vector<double> a, b, out = std::vector<double>(3 * 64);
  PinBuffer pins[5];
  PinBuffer* inputs[2] = {&pins[0], &pins[1]};
  PinBuffer* outputs[3] = {&pins[2], &pins[3], &pins[4]};

  TourData() {
    MakeInputs<double>(64, 5, &a, &b);
    double* data[5] = {a.data(), b.data(), out.data(), out.data() + 64, out.data() + 128};
    for (int i = 0; i < 5; ++i) pins[i] = PinBuffer{data[i], kSampleF64Mask, 0, 64};
  }
};

struct TourCall {
  int slot;
  void (*call)(Slots& e, TourData& d);
};

// Every slot but 0, in an order a host might use.
const TourCall kTourCalls[] = {
    {25, [](Slots& e, TourData&) { e.RegisterProperties(); }},
    {1, [](Slots& e, TourData& d) { e.GetName(d.text); }},
    {5, [](Slots& e, TourData& d) { e.GetPinName(2, 1, d.text); }},
    {10, [](Slots& e, TourData& d) { e.SetProperty(0, &d.pinType, 0); }},
    {10, [](Slots& e, TourData& d) { e.SetProperty(1, &d.mode, 0); }},
    {11, [](Slots& e, TourData& d) { e.GetProperty(0, &d.read); }},
    {11, [](Slots& e, TourData& d) { e.GetProperty(1, &d.mode); }},
    {12, [](Slots& e, TourData& d) { e.GetIoInfo(0, 0, &d.io); }},
    {22, [](Slots& e, TourData& d) { e.OnPinTypeChanged(0, 0, &d.pinType); }},
    {20, [](Slots& e, TourData&) { e.OnHostValue0Changed(480, 1); }},
    {19, [](Slots& e, TourData&) { e.OnHostValue1Changed(7, 1); }},
    {6, [](Slots& e, TourData&) { e.SignalHost129(); }},
    {7, [](Slots& e, TourData&) { e.SignalHost130(); }},
    {8, [](Slots& e, TourData&) { e.ForwardHost2(1, 2); }},
    {9, [](Slots& e, TourData&) { e.ForwardHost3(3, 4); }},
    {2, [](Slots& e, TourData&) { e.Hook02(); }},
    {4, [](Slots& e, TourData&) { e.Hook04(); }},
    {13, [](Slots& e, TourData&) { e.Hook13(); }},
    {14, [](Slots& e, TourData&) { e.Hook14(1); }},
    {15, [](Slots& e, TourData&) { e.Hook15(1, 2, 3, 4, 5, 6, 7); }},
    {16, [](Slots& e, TourData&) { e.Hook16(1, 2); }},
    {17, [](Slots& e, TourData&) { e.Hook17(); }},
    {18, [](Slots& e, TourData&) { e.Hook18(); }},
    {21, [](Slots& e, TourData&) { e.Hook21(1, 2, 3); }},
    {23, [](Slots& e, TourData&) { e.Hook23(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }},
    {24, [](Slots& e, TourData&) { e.Hook24(1, 2, 3, 4); }},
    {3, [](Slots& e, TourData& d) { e.Process(d.inputs, d.outputs, 0); }},
};

// Calls every slot once, with arguments a host would pass, and destroys the
// instance through slot 0 at the end.
void SlotTour(const Library& lib, Report& r, const std::string& label) {
  InstanceState state;
  r.Step("export LoadEffect, " + label);
  QXEffect* effect = CreateInstance(lib, &state);
  if (effect == nullptr) return r.Fail("%s: LoadEffect returned null", label.c_str());
  Slots e(effect);
  TourData data;
  for (const TourCall& call : kTourCalls) {
    r.Step("slot " + std::to_string(call.slot) + " " + kSlots[call.slot].name + ", " + label);
    call.call(e, data);
  }
  r.Step("slot 0 DeletingDestructor, " + label);
  e.DeletingDestructor(1);
  ForgetInstance(effect);
}

std::string EnvLabel(const CallEnv& env) {
  char text[64];
  int count = 0;
  StackOffsets(&count);
  if (count > 1)
    std::snprintf(text, sizeof text, "x87 0x%03X, MXCSR 0x%04X, ESP at %u mod 16", env.x87,
                  env.mxcsr, env.stackOffset);
  else
    std::snprintf(text, sizeof text, "x87 0x%03X, MXCSR 0x%04X", env.x87, env.mxcsr);
  return text;
}

// Runs `tour` under each environment. An environment this machine cannot
// hold (an emulator may not) is said, and the tour runs with what it holds.
template <class Tour>
void UnderEach(const Library& lib, Report& r, const std::vector<CallEnv>& envs, Tour tour) {
  for (const CallEnv& env : envs) {
    const CallEnv held = MachineHeld(env);
    if (held.x87 != env.x87)
      r.Warn(
          "this machine (an emulator?) does not hold x87 control word 0x%03X: the calls ran with "
          "0x%03X",
          env.x87, held.x87);
    if (held.mxcsr != env.mxcsr)
      r.Warn("this machine (an emulator?) does not hold MXCSR 0x%04X: the calls ran with 0x%04X",
             env.mxcsr, held.mxcsr);
    ScopedCallEnv scoped(env);
    tour(lib, r, EnvLabel(env));
  }
}

CallEnv WithX87(uint16_t x87) {
  CallEnv env = DefaultCallEnv();
  env.x87 = x87;
  return env;
}

CallEnv WithMxcsr(uint32_t mxcsr) {
  CallEnv env = DefaultCallEnv();
  env.mxcsr = mxcsr;
  return env;
}

void CheckExports(const Library& lib, Report& r) {
  UnderEach(lib, r, {DefaultCallEnv()}, ExportTour);
}

void CheckSlots(const Library& lib, Report& r) { UnderEach(lib, r, {DefaultCallEnv()}, SlotTour); }

void CheckStackOffsets(const Library& lib, Report& r) {
  int count = 0;
  const uint32_t* offsets = StackOffsets(&count);
  std::vector<CallEnv> envs;
  for (int i = 0; i < count; ++i) {
    CallEnv env = DefaultCallEnv();
    env.stackOffset = offsets[i];
    envs.push_back(env);
  }
  UnderEach(lib, r, envs, ExportTour);
  UnderEach(lib, r, envs, SlotTour);
}

void BothTours(const Library& lib, Report& r, const std::string& label) {
  ExportTour(lib, r, label);
  SlotTour(lib, r, label);
}

void CheckX87Extended(const Library& lib, Report& r) {
  UnderEach(lib, r, {WithX87(0x37F)}, BothTours);
}

void CheckX87Double(const Library& lib, Report& r) {
  UnderEach(lib, r, {WithX87(0x27F)}, BothTours);
}

void CheckMxcsr(const Library& lib, Report& r) {
  // The default; every exception flag already set; rounding toward zero;
  // flush-to-zero and denormals-are-zero, as some hosts run.
  UnderEach(lib, r, {WithMxcsr(0x1F80), WithMxcsr(0x1FBF), WithMxcsr(0x7F80), WithMxcsr(0x9FC0)},
            BothTours);
}

// The operations that call the host.
void CallbackTour(const Library& lib, Report& r, const std::string& label) {
  InstanceState state;
  r.Step("export LoadEffect, " + label);
  Instance instance(lib, &state);
  if (!instance) return r.Fail("%s: LoadEffect returned null", label.c_str());
  Slots e(instance.get());
  r.Step("slot 25 RegisterProperties, " + label);
  e.RegisterProperties();
  PinTypeRecord pinType = MakePinType(kSampleS16);
  uint8_t mode = 1;
  r.Step("slot 10 SetProperty, " + label);
  e.SetProperty(0, &pinType, 0);
  e.SetProperty(1, &mode, 0);
  PinTypeRecord read{};
  r.Step("slot 11 GetProperty, " + label);
  e.GetProperty(0, &read);
  r.Step("slot 22 OnPinTypeChanged, " + label);
  e.OnPinTypeChanged(0, 0, &pinType);
  r.Step("slots 6 to 9, " + label);
  e.SignalHost129();
  e.SignalHost130();
  e.ForwardHost2(1, 2);
  e.ForwardHost3(3, 4);
  if (state.calls.size() < 10)
    r.Fail("%s: only %lu host calls were made; the checks of the others are missing", label.c_str(),
           static_cast<unsigned long>(state.calls.size()));
}

void CheckCallbacks(const Library& lib, Report& r) {
  UnderEach(
      lib, r,
      {WithX87(0x37F), WithX87(0x27F), WithMxcsr(0x1FBF), WithMxcsr(0x7F80), WithMxcsr(0x9FC0)},
      CallbackTour);
}

template <class T>
void PrecisionBlocks(const Library& lib, Report& r, const std::string& label) {
  for (bool sum : {false, true}) {
    Fixture f(lib, r);
    if (!f) return;
    uint32_t flags[5];
    if (!Configure<T>(r, f, sum, flags)) return;
    for (int32_t n : {1, 17, 300, 1000}) {
      std::vector<T> a, b;
      MakeInputs<T>(n, static_cast<uint64_t>(n) + sum, &a, &b);
      ProcessBlock<T>(r, f.get(), f.state, flags, a, b, sum,
                      label + ", n = " + std::to_string(n) + (sum ? ", sum" : ", difference"));
    }
  }
}

void CheckPrecision(const Library& lib, Report& r) {
  // 64-bit, 24-bit and 53-bit x87 precision: a plug-in that computes on the
  // x87 rounds twice, or to the wrong width.
  const std::vector<CallEnv> envs = {WithX87(0x37F), WithX87(0x07F), WithX87(0x27F)};
  UnderEach(lib, r, envs, PrecisionBlocks<double>);
  UnderEach(lib, r, envs, PrecisionBlocks<float>);
}

}  // namespace

std::vector<Check> AbiChecks() {
  std::vector<Check> checks = {
      {"abi.exports",
       "the three exports are cdecl: the callee pops nothing and keeps the callee-saved registers",
       "a host's stack and registers must be as they were after every call", CheckExports},
      {"abi.slots",
       "every slot pops exactly its arguments (thiscall) and keeps the callee-saved registers, "
       "the direction flag and the caller's stack",
       "a wrong pop leaves the host's stack off after every call", CheckSlots},
  };
  int count = 0;
  StackOffsets(&count);
  if (count > 1)
    checks.push_back({"abi.stack-alignment",
                      "every export and slot with ESP at 0, 4, 8 and 12 modulo 16",
                      "the platform promises only 4-byte alignment; code that assumes 16 faults",
                      CheckStackOffsets});
  const std::vector<Check> fpenv = {
      {"fpenv.x87-extended",
       "every export and slot under x87 control word 0x37F leaves it and the x87 stack alone",
       "the host's own x87 arithmetic runs with what the plug-in leaves", CheckX87Extended},
      {"fpenv.x87-double",
       "every export and slot under x87 control word 0x27F leaves it and the x87 stack alone",
       "a host built with the platform's compiler runs with 0x27F", CheckX87Double},
      {"fpenv.mxcsr",
       "every export and slot leaves MXCSR alone under 0x1F80, 0x1FBF, 0x7F80 and 0x9FC0",
       "flush-to-zero or a rounding mode left behind changes the host's results", CheckMxcsr},
      {"fpenv.callbacks",
       "the plug-in calls the host with the x87 control word and MXCSR it was called with",
       "the host's callback computes with them", CheckCallbacks},
      {"fpenv.precision",
       "64- and 32-bit float results under x87 precision 64, 24 and 53 bits are the IEEE results",
       "results must not depend on the precision the host left", CheckPrecision},
  };
  checks.insert(checks.end(), fpenv.begin(), fpenv.end());
  return checks;
}

}  // namespace fxhost
