// Process per block beside its parts and beside its one-pass kernel, for
// every sample type in both modes at 64 to 1048576 samples:
//   Process/<type>/<mode>/<n>  the effect's slot, through its operation table,
//                              in the shipped library (Diff.so or Diff.dll,
//                              loaded as a host loads it; --library=PATH
//                              names another);
//   Parts/<type>/<mode>/<n>    two memmoves of the pass-through bytes and one
//                              call of the public primitive, as Process ran
//                              them before it had a single pass;
//   Kernel/<type>/<mode>/<n>   the one-pass function alone;
//   KernelAvx2/<type>/<mode>/<n>  the same loop with 256-bit vectors, which
//                              Process does not use: what the store width
//                              costs (where the processor has AVX2);
// and BM_Clock, the processor's clock during the run (bench/clock.h). Mode is
// "diff" (output 2 = a - b) or "sum". Times are wall-clock ns per block. All
// cases of one type and size share one set of arrays; before any timing,
// Process and both kernels are checked against the parts byte for byte, and
// a difference fails the run and the exit status.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "bench/aligned.h"
#include "bench/clock.h"
#include "effect/plugin.h"
#include "plugin/exports.h"
#include "vec/vec.h"
#include "vec/vec_one_pass.h"
#include "vec/vec_tables.h"

namespace {

// The shipped library's two functions that make and destroy an instance.
struct Library {
  LoadEffectFn load = nullptr;
  UnLoadEffectFn unload = nullptr;
};
Library gLibrary;

bool OpenLibrary(const char* path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return false;
  // Through void*: FARPROC is a function type of its own.
  gLibrary.load = reinterpret_cast<LoadEffectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "LoadEffect")));
  gLibrary.unload = reinterpret_cast<UnLoadEffectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "UnLoadEffect")));
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  gLibrary.load = reinterpret_cast<LoadEffectFn>(dlsym(module, "LoadEffect"));
  gLibrary.unload = reinterpret_cast<UnLoadEffectFn>(dlsym(module, "UnLoadEffect"));
#endif
  return gLibrary.load != nullptr && gLibrary.unload != nullptr;
}

int32_t QX_CDECL QuietHost(QXEffect*, int32_t, int32_t, intptr_t) { return 0; }

enum Type { kF64, kF32, kS32, kS16, kU8 };
constexpr uint32_t kFlags[] = {0x42, 0x20, 0x04, 0x08, 0x10};
constexpr size_t kSize[] = {8, 4, 4, 2, 1};
const char* const kTypeName[] = {"f64", "f32", "s32", "s16", "u8"};
const char* const kModeName[] = {"diff", "sum"};
constexpr int32_t kCounts[] = {64, 256, 1024, 4096, 16384, 1048576};

// The host's records for one block: the five PinBuffers and the two arrays
// of pointers to them.
struct Records {
  PinBuffer pins[5];
  PinBuffer* ins[2];
  PinBuffer* outs[3];
};

// The five buffers of one type and size in one block aligned to 2 MiB, laid
// out alike in every run: each on pages of its own, the outputs 0, 64 and 128
// bytes and the inputs 512 and 768 bytes past a page boundary, and the host's
// records on a page after them at 2048. A load then never shares its low
// twelve address bits with a store that shortly precedes it (which stalls
// the load) at the small sizes, where it would show, whatever the loop's
// order; on the stack the records would land at a different place in every
// process.
struct Block {
  Block(Type t, int32_t count) : type(t), n(count), bytes(static_cast<size_t>(count) * kSize[t]) {
    const size_t pages = (bytes + 1024 + 4095) / 4096 * 4096;
    raw = bench::AlignedAlloc(5 * pages + 4096);
    if (raw == nullptr) {
      std::fprintf(stderr, "out of memory\n");
      std::exit(2);
    }
    auto* base = static_cast<unsigned char*>(raw);
    const size_t offset[5] = {512, 768, 0, 64, 128};
    unsigned char** p[5] = {&in0, &in1, &out0, &out1, &out2};
    for (int i = 0; i < 5; ++i) *p[i] = base + i * pages + offset[i];
    records = new (base + 5 * pages + 2048) Records;
    uint32_t x = 12345;
    for (int32_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      Put(in0, i, x);
      x = x * 1664525u + 1013904223u;
      Put(in1, i, x);
    }
    for (unsigned char* o : {out0, out1, out2}) std::memset(o, 0, bytes);
  }
  ~Block() { bench::AlignedFree(raw); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Integers over their whole range (so that some results saturate), floats
  // as multiples of 1/4 in -250 to 250: normal numbers only, since subnormal
  // operands are slow on some processors.
  void Put(unsigned char* p, int32_t i, uint32_t x) const {
    const float f = static_cast<float>(static_cast<int32_t>(x >> 8) % 1001) / 4;
    switch (type) {
      case kF64: reinterpret_cast<double*>(p)[i] = f; break;
      case kF32: reinterpret_cast<float*>(p)[i] = f; break;
      case kS32: reinterpret_cast<int32_t*>(p)[i] = static_cast<int32_t>(x); break;
      case kS16: reinterpret_cast<int16_t*>(p)[i] = static_cast<int16_t>(x >> 16); break;
      case kU8: p[i] = static_cast<unsigned char>(x >> 24); break;
    }
  }

  Type type;
  int32_t n;
  size_t bytes;
  void* raw = nullptr;
  Records* records = nullptr;
  unsigned char *in0 = nullptr, *in1 = nullptr, *out0 = nullptr, *out1 = nullptr, *out2 = nullptr;
};

// Output 2 through the public primitive, b first as Process passes it.
void Primitive(Type t, bool sum, const void* b, const void* a, void* d, int32_t n) {
  auto f64 = [](const void* p) { return static_cast<const double*>(p); };
  auto f32 = [](const void* p) { return static_cast<const float*>(p); };
  auto s32 = [](const void* p) { return static_cast<const int32_t*>(p); };
  auto s16 = [](const void* p) { return static_cast<const int16_t*>(p); };
  auto u8 = [](const void* p) { return static_cast<const uint8_t*>(p); };
  switch (t) {
    case kF64: (sum ? VecAdd_f64 : VecSub_f64)(f64(b), f64(a), static_cast<double*>(d), n); break;
    case kF32: (sum ? VecAdd_f32 : VecSub_f32)(f32(b), f32(a), static_cast<float*>(d), n); break;
    case kS32:
      (sum ? VecAddScaled_s32 : VecSubScaled_s32)(s32(b), s32(a), static_cast<int32_t*>(d), n, 0);
      break;
    case kS16:
      (sum ? VecAddScaled_s16 : VecSubScaled_s16)(s16(b), s16(a), static_cast<int16_t*>(d), n, 0);
      break;
    case kU8:
      (sum ? VecAddScaled_u8 : VecSubScaled_u8)(u8(b), u8(a), static_cast<uint8_t*>(d), n, 0);
      break;
  }
}

void Parts(const Block& k, bool sum) {
  std::memmove(k.out0, k.in0, k.bytes);
  std::memmove(k.out1, k.in1, k.bytes);
  Primitive(k.type, sum, k.in1, k.in0, k.out2, k.n);
}

template <class T>
using OnePassFn = void (*)(const T*, const T*, T*, T*, T*, size_t);

// The one-pass functions of one instruction set, by type and mode.
struct OnePassSet {
  OnePassFn<double> f64[2];
  OnePassFn<float> f32[2];
  OnePassFn<int32_t> s32[2];
  OnePassFn<int16_t> s16[2];
  OnePassFn<uint8_t> u8[2];
};

#define DIFF_ONE_PASS_SET(ns)                                                             \
  OnePassSet {                                                                            \
    {ns::OnePassSubF64, ns::OnePassAddF64}, {ns::OnePassSubF32, ns::OnePassAddF32},       \
        {ns::OnePassSubS32, ns::OnePassAddS32}, {ns::OnePassSubS16, ns::OnePassAddS16}, { \
      ns::OnePassSubU8, ns::OnePassAddU8                                                  \
    }                                                                                     \
  }
// What Process runs, and the same loop with 256-bit vectors as a yardstick.
const OnePassSet kSse2 = DIFF_ONE_PASS_SET(diffvec::sse2);
const OnePassSet kAvx2 = DIFF_ONE_PASS_SET(diffvec::avx2);
#undef DIFF_ONE_PASS_SET

template <class T>
void Call(OnePassFn<T> fn, const Block& k) {
  fn(reinterpret_cast<const T*>(k.in1), reinterpret_cast<const T*>(k.in0),
     reinterpret_cast<T*>(k.out1), reinterpret_cast<T*>(k.out0), reinterpret_cast<T*>(k.out2),
     static_cast<size_t>(k.n));
}

void Kernel(const OnePassSet& set, const Block& k, bool sum) {
  switch (k.type) {
    case kF64: Call<double>(set.f64[sum], k); break;
    case kF32: Call<float>(set.f32[sum], k); break;
    case kS32: Call<int32_t>(set.s32[sum], k); break;
    case kS16: Call<int16_t>(set.s16[sum], k); break;
    case kU8: Call<uint8_t>(set.u8[sum], k); break;
  }
}

// An instance in the given mode and the host's records for one block.
struct Host {
  Host(const Block& k, bool sum) : fx(gLibrary.load(QuietHost, 0, nullptr)), r(*k.records) {
    uint8_t mode = sum ? 1 : 0;
    fx->SetProperty(kPropAddOutput, &mode, 0);
    const uint32_t f = kFlags[k.type];
    unsigned char* data[5] = {k.in0, k.in1, k.out0, k.out1, k.out2};
    for (int i = 0; i < 5; ++i) r.pins[i] = {data[i], f, 0, k.n};
    r.ins[0] = &r.pins[0];
    r.ins[1] = &r.pins[1];
    r.outs[0] = &r.pins[2];
    r.outs[1] = &r.pins[3];
    r.outs[2] = &r.pins[4];
  }
  ~Host() { gLibrary.unload(fx); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  void Process() { fx->Process(r.ins, r.outs, 0); }

  QXEffect* fx;
  Records& r;
};

void BM_Process(benchmark::State& state, const Block* k, bool sum) {
  Host host(*k, sum);
  for (auto _ : state) {
    host.Process();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k->n);
}

void BM_Parts(benchmark::State& state, const Block* k, bool sum) {
  for (auto _ : state) {
    Parts(*k, sum);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k->n);
}

void BM_Kernel(benchmark::State& state, const OnePassSet* set, const Block* k, bool sum) {
  for (auto _ : state) {
    Kernel(*set, *k, sum);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k->n);
}

// Process and the kernel write what the parts write, byte for byte.
bool Verify(const Block& k, bool sum) {
  auto outputs = [&k] {
    std::vector<unsigned char> v;
    for (const unsigned char* o : {k.out0, k.out1, k.out2}) v.insert(v.end(), o, o + k.bytes);
    return v;
  };
  auto clear = [&k] {
    for (unsigned char* o : {k.out0, k.out1, k.out2}) std::memset(o, 0x5A, k.bytes);
  };
  clear();
  Parts(k, sum);
  const std::vector<unsigned char> want = outputs();
  bool ok = true;
  auto check = [&](const char* what) {
    if (outputs() == want) return;
    std::fprintf(stderr, "%s/%s/%s/%d differs from the parts\n", what, kTypeName[k.type],
                 kModeName[sum], static_cast<int>(k.n));
    ok = false;
  };
  clear();
  Host(k, sum).Process();
  check("Process");
  clear();
  Kernel(kSse2, k, sum);
  check("Kernel");
  if (VecEntrySupported(4)) {
    clear();
    Kernel(kAvx2, k, sum);
    check("KernelAvx2");
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = DIFF_LIBRARY;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--library=", 10) == 0)
      library = argv[i] + 10;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!OpenLibrary(library)) {
    std::fprintf(stderr, "cannot load the effect from %s\n", library);
    return 2;
  }
  std::vector<std::unique_ptr<Block>> blocks;
  bool ok = true;
  for (int t = kF64; t <= kU8; ++t) {
    for (int32_t n : kCounts) {
      blocks.push_back(std::make_unique<Block>(Type(t), n));
      const Block* k = blocks.back().get();
      for (bool sum : {false, true}) {
        ok = Verify(*k, sum) && ok;
        const std::string suffix =
            std::string("/") + kTypeName[t] + "/" + kModeName[sum] + "/" + std::to_string(n);
        // Lambdas rather than extra arguments: the stand-in takes none.
        benchmark::RegisterBenchmark(("Process" + suffix).c_str(),
                                     [k, sum](benchmark::State& s) { BM_Process(s, k, sum); });
        benchmark::RegisterBenchmark(("Parts" + suffix).c_str(),
                                     [k, sum](benchmark::State& s) { BM_Parts(s, k, sum); });
        benchmark::RegisterBenchmark(("Kernel" + suffix).c_str(), [k, sum](benchmark::State& s) {
          BM_Kernel(s, &kSse2, k, sum);
        });
        if (VecEntrySupported(4))
          benchmark::RegisterBenchmark(
              ("KernelAvx2" + suffix).c_str(),
              [k, sum](benchmark::State& s) { BM_Kernel(s, &kAvx2, k, sum); });
      }
    }
  }
  if (!ok) return 1;
  bench::RegisterClock();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
