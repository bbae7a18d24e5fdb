// What fxhost's checked door into the plug-in costs per block: the effect's
// Process (slot 3) in the shipped library (Diff.so or Diff.dll; --library=PATH
// names another), on one instance made and configured as fxhost process
// makes it, called two ways:
//   Plain/<type>/<n>    a plain virtual call, fx->Process(ins, outs, 0), as
//                       fxhost called it before every call went through the
//                       door;
//   Checked/<type>/<n>  through the trampoline and its checks (host/calls.h),
//                       then the test of CallFaults that follows every block
//                       in fxhost process;
// for 64-bit float, 32-bit float and 16-bit difference at 64 to 4096
// samples, and Plain/empty, Checked/empty: slot 2, which does nothing, for
// the door's own cost per call. Times are wall-clock ns per call; compare
// the two of one case within one run. Before any timing the two are checked
// to write the same bytes, and the checked calls to find nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "host/call_faults.h"
#include "host/calls.h"
#include "host/library.h"
#include "host/plugin_host.h"

namespace {

using fxhost::CallFaults;
using fxhost::Slots;

enum Type { kF64, kF32, kS16 };
constexpr uint32_t kFlags[] = {kSampleF64Mask, kSampleF32, kSampleS16};
constexpr size_t kSize[] = {8, 4, 2};
const char* const kTypeName[] = {"f64", "f32", "s16"};
constexpr int32_t kCounts[] = {64, 256, 1024, 4096};

fxhost::Library gLibrary;
std::string gPath;

// One instance with the pin type of `type` and difference mode, its five
// buffers of n samples and the host's records for one block.
struct Lane {
  Lane(Type type, int32_t count) : n(count), bytes(static_cast<size_t>(count) * kSize[type]) {
    fx = fxhost::CreateInstance(gLibrary, &state);
    if (fx == nullptr) return;
    Slots(fx).RegisterProperties();
    const fxhost::RegisteredProperty* pinType = state.FindProperty("Pin Type");
    const fxhost::RegisteredProperty* addOutput = state.FindProperty("Add Output");
    if (pinType == nullptr || addOutput == nullptr) return;
    PinTypeRecord record = fxhost::MakePinType(kFlags[type]);
    fxhost::SetPropertyValue(fx, &state, pinType->id, &record, sizeof record);
    uint8_t mode = 0;
    fxhost::SetPropertyValue(fx, &state, addOutput->id, &mode, sizeof mode);
    for (auto& buffer : data) buffer.assign(bytes, 0);
    // Inputs that differ everywhere: a ramp of small values in each type.
    for (int32_t i = 0; i < n; ++i) {
      const double a = (i % 97) * 0.25, b = (i % 89) * 0.125;
      switch (type) {
        case kF64:
          reinterpret_cast<double*>(data[0].data())[i] = a;
          reinterpret_cast<double*>(data[1].data())[i] = b;
          break;
        case kF32:
          reinterpret_cast<float*>(data[0].data())[i] = static_cast<float>(a);
          reinterpret_cast<float*>(data[1].data())[i] = static_cast<float>(b);
          break;
        case kS16:
          reinterpret_cast<int16_t*>(data[0].data())[i] = static_cast<int16_t>(a * 100);
          reinterpret_cast<int16_t*>(data[1].data())[i] = static_cast<int16_t>(b * 100);
          break;
      }
    }
    for (int i = 0; i < 5; ++i) pins[i] = PinBuffer{data[i].data(), kFlags[type], 0, n};
    ready = true;
  }
  ~Lane() {
    if (fx != nullptr) fxhost::DestroyInstance(gLibrary, fx);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void Plain() { fx->Process(ins, outs, 0); }
  void Checked(const CallFaults& faults) {
    Slots(fx).Process(ins, outs, 0);
    faults.Stop(gPath);
  }
  std::vector<uint8_t> Outputs() const {
    std::vector<uint8_t> v;
    for (int i = 2; i < 5; ++i) v.insert(v.end(), data[i].begin(), data[i].end());
    return v;
  }
  void ClearOutputs() {
    for (int i = 2; i < 5; ++i) std::memset(data[i].data(), 0x5A, bytes);
  }

  int32_t n;
  size_t bytes;
  bool ready = false;
  fxhost::InstanceState state;
  QXEffect* fx = nullptr;
  std::vector<uint8_t> data[5];
  PinBuffer pins[5];
  PinBuffer* ins[2] = {&pins[0], &pins[1]};
  PinBuffer* outs[3] = {&pins[2], &pins[3], &pins[4]};
};

// The plain and the checked call write the same bytes, and the checks find
// nothing.
bool Verify(Lane& lane, const CallFaults& faults, const std::string& name) {
  lane.ClearOutputs();
  lane.Plain();
  const std::vector<uint8_t> plain = lane.Outputs();
  lane.ClearOutputs();
  Slots(lane.fx).Process(lane.ins, lane.outs, 0);
  if (faults.found()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), faults.Message(gPath).c_str());
    return false;
  }
  if (lane.Outputs() != plain) {
    std::fprintf(stderr, "%s: the checked call writes other bytes than the plain one\n",
                 name.c_str());
    return false;
  }
  return true;
}

void BM_Plain(benchmark::State& state, Lane* lane) {
  for (auto _ : state) {
    lane->Plain();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * lane->n);
}

void BM_Checked(benchmark::State& state, Lane* lane, const CallFaults* faults) {
  for (auto _ : state) {
    lane->Checked(*faults);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * lane->n);
}

}  // namespace

int main(int argc, char** argv) {
  gPath = DIFF_LIBRARY;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--library=", 10) == 0)
      gPath = argv[i] + 10;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string error;
  if (!gLibrary.Open(gPath, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // Installed for the whole run, as for a pair's run; this thread makes
  // every call.
  static const CallFaults faults;
  std::vector<std::unique_ptr<Lane>> lanes;
  bool ok = true;
  for (int t = kF64; t <= kS16; ++t) {
    for (int32_t n : kCounts) {
      lanes.push_back(std::make_unique<Lane>(Type(t), n));
      Lane* lane = lanes.back().get();
      const std::string suffix = std::string("/") + kTypeName[t] + "/" + std::to_string(n);
      if (!lane->ready) {
        std::fprintf(stderr, "%s: cannot make and configure an instance\n", suffix.c_str());
        return 2;
      }
      ok = Verify(*lane, faults, suffix) && ok;
      // Lambdas rather than extra arguments: the stand-in takes none.
      benchmark::RegisterBenchmark(("Plain" + suffix).c_str(),
                                   [lane](benchmark::State& s) { BM_Plain(s, lane); });
      benchmark::RegisterBenchmark(("Checked" + suffix).c_str(),
                                   [lane](benchmark::State& s) { BM_Checked(s, lane, &faults); });
    }
  }
  if (!ok || faults.found()) return 1;
  QXEffect* const empty = lanes.front()->fx;
  benchmark::RegisterBenchmark("Plain/empty", [empty](benchmark::State& s) {
    for (auto _ : s) empty->Hook02();
  });
  benchmark::RegisterBenchmark("Checked/empty", [empty](benchmark::State& s) {
    for (auto _ : s) {
      Slots(empty).Hook02();
      faults.Stop(gPath);
    }
  });
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const fxhost::Failure& failure) {  // a fault found during the timed calls
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
