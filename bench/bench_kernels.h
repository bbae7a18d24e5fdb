// The loops the benchmark measures beside the primitives: plain scalar loops
// built with vectorisation off (scalar_loops.cpp), and the peer libraries
// where they are installed (peers_hwy.cpp, peers_volk.cpp). All compute
// what the primitive of the same name computes at scale factor 0, with the
// primitives' operand order: subtraction is src2 - src1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

template <class T>
using Kernel = void (*)(const T* src1, const T* src2, T* dst, size_t n);

namespace scalar {
void SubF64(const double* a, const double* b, double* d, size_t n);
void AddF64(const double* a, const double* b, double* d, size_t n);
void SubF32(const float* a, const float* b, float* d, size_t n);
void AddF32(const float* a, const float* b, float* d, size_t n);
void SubS32(const int32_t* a, const int32_t* b, int32_t* d, size_t n);
void AddS32(const int32_t* a, const int32_t* b, int32_t* d, size_t n);
void SubS16(const int16_t* a, const int16_t* b, int16_t* d, size_t n);
void AddS16(const int16_t* a, const int16_t* b, int16_t* d, size_t n);
void SubU8(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n);
void AddU8(const uint8_t* a, const uint8_t* b, uint8_t* d, size_t n);
}  // namespace scalar

#ifdef DIFF_BENCH_HWY
// Highway has saturating arithmetic for 16-bit and 8-bit lanes only. Each
// function in two forms: through Highway's dynamic dispatch (the best target
// of this processor) and its lowest x86 target (SSSE3).
namespace hwy_peer {
const char* DynamicTargetName();
#define DIFF_BENCH_HWY_DECLARE(name, T)                       \
  void name##Dynamic(const T* a, const T* b, T* d, size_t n); \
  void name##Lowest(const T* a, const T* b, T* d, size_t n);
DIFF_BENCH_HWY_DECLARE(SubF64, double)
DIFF_BENCH_HWY_DECLARE(AddF64, double)
DIFF_BENCH_HWY_DECLARE(SubF32, float)
DIFF_BENCH_HWY_DECLARE(AddF32, float)
DIFF_BENCH_HWY_DECLARE(SubS16, int16_t)
DIFF_BENCH_HWY_DECLARE(AddS16, int16_t)
DIFF_BENCH_HWY_DECLARE(SubU8, uint8_t)
DIFF_BENCH_HWY_DECLARE(AddU8, uint8_t)
#undef DIFF_BENCH_HWY_DECLARE
}  // namespace hwy_peer
#endif

#ifdef DIFF_BENCH_VOLK
// VOLK has f32 add and subtract and f64 add; each through its dispatcher and
// as its SSE kernel (the aligned one: the benchmark's arrays are aligned).
namespace volk_peer {
const char* MachineName();
void AddF32Dispatch(const float* a, const float* b, float* d, size_t n);
void AddF32Sse(const float* a, const float* b, float* d, size_t n);
void SubF32Dispatch(const float* a, const float* b, float* d, size_t n);
void SubF32Sse(const float* a, const float* b, float* d, size_t n);
void AddF64Dispatch(const double* a, const double* b, double* d, size_t n);
void AddF64Sse(const double* a, const double* b, double* d, size_t n);
}  // namespace volk_peer
#endif

}  // namespace bench
