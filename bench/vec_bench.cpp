// Throughput of the ten primitives (entry 0 through the public functions, and
// the AVX2 entry called directly) at n = 256 to 16M elements, beside a plain
// scalar loop built without vectorisation, memcpy of the output's bytes, a
// plain "c = a + b" loop over doubles, and the peer libraries where found.
//
// Case names are <group>/<implementation>/<n>/real_time,
// BM_PlainAddF64/<n>/real_time for the "c = a + b" loop, and BM_Clock for
// the processor's clock during the run (bench/clock.h). Rates:
// items_per_second is elements per second, bytes_per_second output bytes per
// second, both from wall-clock time. Each case has arrays of its own (made
// when one of its runs follows another case's, so with interleaved
// repetitions every run gets fresh ones); before the first timing, every
// implementation's output is compared with the scalar loop's, and a
// difference fails the run and the program's exit status.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/aligned.h"
#include "bench/bench_kernels.h"
#include "bench/clock.h"
#include "vec/vec.h"
#include "vec/vec_tables.h"

namespace bench {
namespace {

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {256, 1024, 4096, 65536, 1048576, 16777216}) b->Arg(n);
}

// Source and destination arrays of one case, in one block aligned to 2 MiB
// and always laid out alike, so that their relative placement, which decides
// which loads and stores falsely conflict (addresses that share their low
// twelve bits, or on some processors a hash of higher bits), is the same in
// every run and for every implementation. The destination starts the block
// and the sources follow at 128 and 256 bytes past a page boundary, so every
// store aliases only loads already made, or ones about 4 KB further on.
class ArraysBase {
 public:
  virtual ~ArraysBase() = default;
};

template <class T>
class Arrays : public ArraysBase {
 public:
  explicit Arrays(size_t n) : n_(n) {
    const size_t pages = (n * sizeof(T) + 256 + 4095) / 4096 * 4096;
    raw_ = AlignedAlloc(3 * pages);
    if (raw_ == nullptr) {
      std::fprintf(stderr, "out of memory\n");
      std::exit(2);
    }
    unsigned char* base = static_cast<unsigned char*>(raw_);
    dst_ = reinterpret_cast<T*>(base);
    src1_ = reinterpret_cast<T*>(base + pages + 128);
    src2_ = reinterpret_cast<T*>(base + 2 * pages + 256);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      src1_[i] = Value(x);
      x = x * 1664525u + 1013904223u;
      src2_[i] = Value(x);
    }
    std::memset(dst_, 0, n * sizeof(T));
  }
  ~Arrays() override { AlignedFree(raw_); }
  const T* src1() const { return src1_; }
  const T* src2() const { return src2_; }
  T* dst() const { return dst_; }

 private:
  // Integers over their whole range (so that some results saturate), floats
  // as multiples of 1/4 in -250 to 250: normal numbers only, since
  // subnormal operands are slow on some processors.
  static T Value(uint32_t x) {
    if constexpr (std::is_floating_point<T>::value) {
      return static_cast<T>(static_cast<int32_t>(x >> 8) % 1001) / 4;
    } else {
      return static_cast<T>(x >> 3);
    }
  }
  size_t n_;
  void* raw_ = nullptr;
  T* src1_ = nullptr;
  T* src2_ = nullptr;
  T* dst_ = nullptr;
};

// The arrays of the case that is running; replaced when another case starts.
struct Current {
  const void* key = nullptr;
  size_t n = 0;
  std::unique_ptr<ArraysBase> arrays;
} current;

int failures = 0;

template <class T>
Arrays<T>& ArraysFor(const void* key, size_t n) {
  if (current.key != key || current.n != n) {
    current.arrays.reset();  // free the last case's arrays first
    current.arrays = std::make_unique<Arrays<T>>(n);
    current.key = key;
    current.n = n;
  }
  return static_cast<Arrays<T>&>(*current.arrays);
}

template <class T>
struct Case {
  Kernel<T> check;                  // computes the expected output, or null
  std::map<size_t, bool> verified;  // by n: checked once, not at every run
};

// run is a function pointer, or an object whose call the loop inlines (the
// public primitives are then called directly, as a host calls them).
template <class T, class Run>
void Measure(benchmark::State& state, Case<T>* c, Run run) {
  const size_t n = static_cast<size_t>(state.range(0));
  Arrays<T>& arrays = ArraysFor<T>(c, n);
  if (!c->verified[n] && c->check != nullptr) {
    std::vector<T> want(n);
    c->check(arrays.src1(), arrays.src2(), want.data(), n);
    run(arrays.src1(), arrays.src2(), arrays.dst(), n);
    if (std::memcmp(want.data(), arrays.dst(), n * sizeof(T)) != 0) {
      ++failures;
      state.SkipWithError("output differs from the scalar loop's");
      return;
    }
  }
  c->verified[n] = true;
  for (auto _ : state) {
    run(arrays.src1(), arrays.src2(), arrays.dst(), n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n * sizeof(T)));
}

template <class T, class Run>
void Register(const std::string& group, const std::string& impl, Run run, Kernel<T> check) {
  Case<T>* c = new Case<T>{check, {}};  // lives as long as the registration
  benchmark::RegisterBenchmark((group + "/" + impl).c_str(),
                               [c, run](benchmark::State& state) { Measure<T>(state, c, run); })
      ->Apply(Sizes)
      ->UseRealTime();
}

// The primitives at scale factor 0, as block processing calls them, with the
// length as the signed 32-bit count of the interface.
// The timed loop calls these in place: one call of the public function (or
// of the table's entry) per block, with no call of the benchmark's own in
// between, whose cost would differ between the two builds' conventions.
template <class T, VecStatus (*kFn)(const T*, const T*, T*, int32_t)>
struct Call {
  void operator()(const T* a, const T* b, T* d, size_t n) const {
    kFn(a, b, d, static_cast<int32_t>(n));
  }
};
template <class T, VecStatus (*kFn)(const T*, const T*, T*, int32_t, int32_t)>
struct CallScaled {
  void operator()(const T* a, const T* b, T* d, size_t n) const {
    kFn(a, b, d, static_cast<int32_t>(n), 0);
  }
};
template <class T, class Fn, const Fn (&kTable)[VEC_ENTRY_COUNT]>
struct CallEntry4 {
  void operator()(const T* a, const T* b, T* d, size_t n) const {
    kTable[4](a, b, d, static_cast<int32_t>(n));
  }
};
template <class T, class Fn, const Fn (&kTable)[VEC_ENTRY_COUNT]>
struct CallEntry4Scaled {
  void operator()(const T* a, const T* b, T* d, size_t n) const {
    kTable[4](a, b, d, static_cast<int32_t>(n), 0);
  }
};

template <class T>
void Memcpy(const T*, const T* b, T* d, size_t n) {
  std::memcpy(d, b, n * sizeof(T));
}

// The plain "c = a + b" loop over doubles, compiled with this file's flags.
__attribute__((noinline)) void PlainAddF64(const double* a, const double* b, double* c, size_t n) {
  for (size_t i = 0; i < n; ++i) c[i] = a[i] + b[i];
}

template <class T>
struct Peers {
  Kernel<T> hwyDynamic = nullptr;
  Kernel<T> hwyLowest = nullptr;
  Kernel<T> volkDispatch = nullptr;
  Kernel<T> volkSse = nullptr;
};

template <class T, class Entry0, class Entry4>
void RegisterPrimitive(const char* name, Entry0 entry0, Entry4 entry4, Kernel<T> scalar,
                       const Peers<T>& peers) {
  Register<T>(name, "entry0", entry0, scalar);
  if (VecEntrySupported(4)) Register<T>(name, "entry4_avx2", entry4, scalar);
  Register<T>(name, "scalar", scalar, nullptr);
  if (peers.hwyDynamic) Register<T>(name, "hwy_dynamic", peers.hwyDynamic, scalar);
  if (peers.hwyLowest) Register<T>(name, "hwy_ssse3", peers.hwyLowest, scalar);
  if (peers.volkDispatch) Register<T>(name, "volk_dispatch", peers.volkDispatch, scalar);
  if (peers.volkSse) Register<T>(name, "volk_sse", peers.volkSse, scalar);
}

void RegisterAll() {
  Peers<double> subF64, addF64;
  Peers<float> subF32, addF32;
  Peers<int32_t> subS32, addS32;
  Peers<int16_t> subS16, addS16;
  Peers<uint8_t> subU8, addU8;
#ifdef DIFF_BENCH_HWY
  subF64.hwyDynamic = hwy_peer::SubF64Dynamic;
  subF64.hwyLowest = hwy_peer::SubF64Lowest;
  addF64.hwyDynamic = hwy_peer::AddF64Dynamic;
  addF64.hwyLowest = hwy_peer::AddF64Lowest;
  subF32.hwyDynamic = hwy_peer::SubF32Dynamic;
  subF32.hwyLowest = hwy_peer::SubF32Lowest;
  addF32.hwyDynamic = hwy_peer::AddF32Dynamic;
  addF32.hwyLowest = hwy_peer::AddF32Lowest;
  subS16.hwyDynamic = hwy_peer::SubS16Dynamic;
  subS16.hwyLowest = hwy_peer::SubS16Lowest;
  addS16.hwyDynamic = hwy_peer::AddS16Dynamic;
  addS16.hwyLowest = hwy_peer::AddS16Lowest;
  subU8.hwyDynamic = hwy_peer::SubU8Dynamic;
  subU8.hwyLowest = hwy_peer::SubU8Lowest;
  addU8.hwyDynamic = hwy_peer::AddU8Dynamic;
  addU8.hwyLowest = hwy_peer::AddU8Lowest;
  std::fprintf(stderr, "Highway dynamic dispatch target: %s\n", hwy_peer::DynamicTargetName());
#endif
#ifdef DIFF_BENCH_VOLK
  addF64.volkDispatch = volk_peer::AddF64Dispatch;
  addF64.volkSse = volk_peer::AddF64Sse;
  subF32.volkDispatch = volk_peer::SubF32Dispatch;
  subF32.volkSse = volk_peer::SubF32Sse;
  addF32.volkDispatch = volk_peer::AddF32Dispatch;
  addF32.volkSse = volk_peer::AddF32Sse;
  std::fprintf(stderr, "VOLK machine: %s\n", volk_peer::MachineName());
#endif
  std::fprintf(stderr, "AVX2 entry: %s\n",
               VecEntrySupported(4) ? "measured" : "not supported here");

  RegisterPrimitive<double>("VecSub_f64", Call<double, VecSub_f64>(),
                            CallEntry4<double, VecFn_f64, vecSubTable_f64>(), scalar::SubF64, subF64);
  RegisterPrimitive<double>("VecAdd_f64", Call<double, VecAdd_f64>(),
                            CallEntry4<double, VecFn_f64, vecAddTable_f64>(), scalar::AddF64, addF64);
  RegisterPrimitive<float>("VecSub_f32", Call<float, VecSub_f32>(),
                           CallEntry4<float, VecFn_f32, vecSubTable_f32>(), scalar::SubF32, subF32);
  RegisterPrimitive<float>("VecAdd_f32", Call<float, VecAdd_f32>(),
                           CallEntry4<float, VecFn_f32, vecAddTable_f32>(), scalar::AddF32, addF32);
  RegisterPrimitive<int32_t>("VecSubScaled_s32", CallScaled<int32_t, VecSubScaled_s32>(),
                             CallEntry4Scaled<int32_t, VecScaledFn_s32, vecSubScaledTable_s32>(),
                             scalar::SubS32, subS32);
  RegisterPrimitive<int32_t>("VecAddScaled_s32", CallScaled<int32_t, VecAddScaled_s32>(),
                             CallEntry4Scaled<int32_t, VecScaledFn_s32, vecAddScaledTable_s32>(),
                             scalar::AddS32, addS32);
  RegisterPrimitive<int16_t>("VecSubScaled_s16", CallScaled<int16_t, VecSubScaled_s16>(),
                             CallEntry4Scaled<int16_t, VecScaledFn_s16, vecSubScaledTable_s16>(),
                             scalar::SubS16, subS16);
  RegisterPrimitive<int16_t>("VecAddScaled_s16", CallScaled<int16_t, VecAddScaled_s16>(),
                             CallEntry4Scaled<int16_t, VecScaledFn_s16, vecAddScaledTable_s16>(),
                             scalar::AddS16, addS16);
  RegisterPrimitive<uint8_t>("VecSubScaled_u8", CallScaled<uint8_t, VecSubScaled_u8>(),
                             CallEntry4Scaled<uint8_t, VecScaledFn_u8, vecSubScaledTable_u8>(),
                             scalar::SubU8, subU8);
  RegisterPrimitive<uint8_t>("VecAddScaled_u8", CallScaled<uint8_t, VecAddScaled_u8>(),
                             CallEntry4Scaled<uint8_t, VecScaledFn_u8, vecAddScaledTable_u8>(),
                             scalar::AddU8, addU8);

  Register<double>("memcpy_f64", "memcpy", Memcpy<double>, nullptr);
  Register<float>("memcpy_f32", "memcpy", Memcpy<float>, nullptr);
  Register<int32_t>("memcpy_s32", "memcpy", Memcpy<int32_t>, nullptr);
  Register<int16_t>("memcpy_s16", "memcpy", Memcpy<int16_t>, nullptr);
  Register<uint8_t>("memcpy_u8", "memcpy", Memcpy<uint8_t>, nullptr);
}

// The bandwidth yardstick, registered with the macro as the library's users
// usually do.
void BM_PlainAddF64(benchmark::State& state) {
  static Case<double> kCase{scalar::AddF64, {}};
  Measure<double>(state, &kCase, PlainAddF64);
}
BENCHMARK(BM_PlainAddF64)->Apply(Sizes)->UseRealTime();

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RegisterAll();
  bench::RegisterClock();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::current.arrays.reset();
  if (bench::failures != 0) {
    std::fprintf(stderr, "%d implementation(s) gave a wrong result\n", bench::failures);
    return 1;
  }
  return 0;
}
