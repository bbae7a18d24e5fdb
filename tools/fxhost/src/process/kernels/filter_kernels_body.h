// The filter loop of block_kernels.h (KernelTable::fir), compiled once per
// instruction set like block_kernels_body.h, but with fused multiply-adds
// where the instruction set has them: its results may differ between
// instruction sets in the last bits, which nothing compares.
#include <cstddef>
#include <cstring>

#include "process/kernels/block_kernels.h"

namespace fxhost {
namespace FXHOST_KERNEL_NS {

void Fir(const double* x, const double* taps, size_t count, double* y, size_t n) {
  // kOutputs outputs at a time, each its own sum in tap order.
  constexpr size_t kOutputs = 64;
  size_t l = 0;
  for (; l + kOutputs <= n; l += kOutputs) {
    double sums[kOutputs] = {};
    for (size_t k = 0; k < count; ++k) {
      const double tap = taps[k];
      const double* from = x + l + k;
      for (size_t j = 0; j < kOutputs; ++j) sums[j] += tap * from[j];
    }
    for (size_t j = 0; j < kOutputs; ++j) y[l + j] = sums[j];
  }
  for (; l < n; ++l) {
    double sum = 0;
    for (size_t k = 0; k < count; ++k) sum += taps[k] * x[l + k];
    y[l] = sum;
  }
}

void Phased(const double* rows, size_t count, const PhasedFrame* frames, size_t n,
            const double* const* x, size_t channels, double* const* y) {
  // Sums in four vectors of 8 lanes, whose additions overlap; the taps past
  // a multiple of 32 in a last, scalar sum.
  typedef double Lanes __attribute__((vector_size(64)));
  auto load = [](const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const size_t whole = count / 32 * 32;
  alignas(64) double taps[kMaxPhasedTaps];
  for (size_t l = 0; l < n; ++l) {
    const PhasedFrame& frame = frames[l];
    const double* low = rows + frame.row * count;
    const double* high = low + count;
    const double t = frame.weight;
    for (size_t i = 0; i < count; ++i) taps[i] = low[i] + t * (high[i] - low[i]);
    for (size_t c = 0; c < channels; ++c) {
      const double* from = x[c] + frame.start;
      Lanes sums[4] = {};
      for (size_t i = 0; i < whole; i += 32)
        for (size_t k = 0; k < 4; ++k) sums[k] += load(taps + i + 8 * k) * load(from + i + 8 * k);
      const Lanes total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
      double sum = 0;
      for (size_t j = 0; j < 8; ++j) sum += total[j];
      for (size_t i = whole; i < count; ++i) sum += taps[i] * from[i];
      y[c][l] = sum;
    }
  }
}

}  // namespace FXHOST_KERNEL_NS
}  // namespace fxhost
