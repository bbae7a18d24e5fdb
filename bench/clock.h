// A yardstick for comparing runs made at different times, such as the x86-64
// and the 32-bit build's: a chain of dependent one-cycle additions, whose
// time per addition is one cycle of the processor as it ran during the run.
// A shared machine changes its clock with its load (2.7 to 3.3 GHz measured
// here), which a comparison of nanoseconds across runs would take for a
// difference of the code.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// BM_Clock/real_time: items_per_second is additions, that is cycles, per
// second.
inline void BM_Clock(benchmark::State& state) {
  constexpr int kSteps = 1000;
  for (auto _ : state) {
    uint32_t x = 0;
    for (int i = 0; i < kSteps; ++i) {
      asm volatile(
          "add $1, %0\n\t"
          "add $1, %0\n\t"
          "add $1, %0\n\t"
          "add $1, %0"
          : "+r"(x));
    }
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * kSteps * 4);
}

inline void RegisterClock() { benchmark::RegisterBenchmark("BM_Clock", BM_Clock)->UseRealTime(); }

}  // namespace bench
