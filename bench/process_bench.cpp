// Process per block beside the sum of its parts, measured in the same run:
// two memmoves of the pass-through bytes plus one primitive call over the
// block. Each pair of cases shares one set of arrays of its own, so the two
// see the same data at the same addresses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect/plugin.h"
#include "plugin/exports.h"
#include "vec/vec.h"

namespace {

int32_t QX_CDECL QuietHost(QXEffect*, int32_t, int32_t, intptr_t) { return 0; }

enum Type { kF64, kF32, kS32, kS16, kU8 };
constexpr uint32_t kFlags[] = {0x42, 0x20, 0x04, 0x08, 0x10};
constexpr size_t kSize[] = {8, 4, 4, 2, 1};
const char* const kName[] = {"f64", "f32", "s32", "s16", "u8"};

struct Block {
  Block(Type t, int32_t n) : bytes(static_cast<size_t>(n) * kSize[t]) {
    for (auto* v : {&in0, &in1, &out0, &out1, &out2}) v->assign(bytes + 64, 0);
    for (size_t i = 0; i < bytes; ++i) {
      in0[i] = static_cast<unsigned char>(i * 7 + 3);
      in1[i] = static_cast<unsigned char>(i * 13 + 1);
    }
    // Keep float inputs finite and ordinary.
    if (t == kF64)
      for (int32_t i = 0; i < n; ++i) {
        reinterpret_cast<double*>(in0.data())[i] = i * 0.25;
        reinterpret_cast<double*>(in1.data())[i] = i * -0.5;
      }
    if (t == kF32)
      for (int32_t i = 0; i < n; ++i) {
        reinterpret_cast<float*>(in0.data())[i] = i * 0.25f;
        reinterpret_cast<float*>(in1.data())[i] = i * -0.5f;
      }
  }
  size_t bytes;
  std::vector<unsigned char> in0, in1, out0, out1, out2;
};

void Primitive(Type t, const void* b, const void* a, void* dst, int32_t n) {
  switch (t) {
    case kF64: VecSub_f64(static_cast<const double*>(b), static_cast<const double*>(a),
                          static_cast<double*>(dst), n); break;
    case kF32: VecSub_f32(static_cast<const float*>(b), static_cast<const float*>(a),
                          static_cast<float*>(dst), n); break;
    case kS32: VecSubScaled_s32(static_cast<const int32_t*>(b), static_cast<const int32_t*>(a),
                                static_cast<int32_t*>(dst), n, 0); break;
    case kS16: VecSubScaled_s16(static_cast<const int16_t*>(b), static_cast<const int16_t*>(a),
                                static_cast<int16_t*>(dst), n, 0); break;
    case kU8: VecSubScaled_u8(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(a),
                              static_cast<uint8_t*>(dst), n, 0); break;
  }
}

void BM_Process(benchmark::State& state, Type t, int32_t n, Block* block) {
  Block& blk = *block;
  QXEffect* fx = LoadEffect(QuietHost, 0, nullptr);
  const uint32_t f = kFlags[t];
  PinBuffer i0{blk.in0.data(), f, 0, n}, i1{blk.in1.data(), f, 0, n};
  PinBuffer o0{blk.out0.data(), f, 0, n}, o1{blk.out1.data(), f, 0, n},
      o2{blk.out2.data(), f, 0, n};
  PinBuffer* ins[2] = {&i0, &i1};
  PinBuffer* outs[3] = {&o0, &o1, &o2};
  for (auto _ : state) {
    fx->Process(ins, outs, 0);
    benchmark::ClobberMemory();
  }
  UnLoadEffect(fx);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SumOfParts(benchmark::State& state, Type t, int32_t n, Block* block) {
  Block& blk = *block;
  for (auto _ : state) {
    std::memmove(blk.out0.data(), blk.in0.data(), blk.bytes);
    std::memmove(blk.out1.data(), blk.in1.data(), blk.bytes);
    Primitive(t, blk.in1.data(), blk.in0.data(), blk.out2.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// On a shared machine whole repetitions slow down; the fastest one is the
// least disturbed.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

// Each Process case runs right beside its sum of parts, so the two see the
// same machine load.
int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Block>> blocks;
  for (int t = kF64; t <= kU8; ++t) {
    for (int32_t n : {64, 1024, 16384, 1048576}) {
      blocks.push_back(std::make_unique<Block>(Type(t), n));
      Block* blk = blocks.back().get();
      const std::string suffix = std::string(kName[t]) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(("Process/" + suffix).c_str(), BM_Process, Type(t), n, blk)
          ->ComputeStatistics("min", Fastest);
      benchmark::RegisterBenchmark(("SumOfParts/" + suffix).c_str(), BM_SumOfParts, Type(t), n,
                                   blk)
          ->ComputeStatistics("min", Fastest);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
