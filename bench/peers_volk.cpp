// The VOLK peer: its dispatcher, and its SSE kernels called directly. VOLK's
// kernels put the output first; its subtraction computes first - second.
#define LV_HAVE_SSE 1
#define LV_HAVE_SSE2 1
#include <volk/volk.h>
#include <volk/volk_32f_x2_add_32f.h>
#include <volk/volk_32f_x2_subtract_32f.h>
#include <volk/volk_64f_x2_add_64f.h>

#include "bench/bench_kernels.h"

namespace bench {
namespace volk_peer {

const char* MachineName() { return volk_get_machine(); }

void AddF32Dispatch(const float* a, const float* b, float* d, size_t n) {
  volk_32f_x2_add_32f(d, a, b, static_cast<unsigned>(n));
}
void AddF32Sse(const float* a, const float* b, float* d, size_t n) {
  volk_32f_x2_add_32f_a_sse(d, a, b, static_cast<unsigned>(n));
}
void SubF32Dispatch(const float* a, const float* b, float* d, size_t n) {
  volk_32f_x2_subtract_32f(d, b, a, static_cast<unsigned>(n));
}
void SubF32Sse(const float* a, const float* b, float* d, size_t n) {
  volk_32f_x2_subtract_32f_a_sse(d, b, a, static_cast<unsigned>(n));
}
void AddF64Dispatch(const double* a, const double* b, double* d, size_t n) {
  volk_64f_x2_add_64f(d, a, b, static_cast<unsigned>(n));
}
void AddF64Sse(const double* a, const double* b, double* d, size_t n) {
  volk_64f_x2_add_64f_a_sse2(d, a, b, static_cast<unsigned>(n));
}

}  // namespace volk_peer
}  // namespace bench
