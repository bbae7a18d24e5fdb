// Chooses the kernels' instruction set for this processor, once.
#include "process/kernels/block_kernels.h"

#include <cstdlib>
#include <cstring>

namespace fxhost {

namespace sse2 { extern const KernelTable kTable; }
namespace avx2 { extern const KernelTable kTable; }
namespace avx512 { extern const KernelTable kTable; }

std::vector<const KernelTable*> SupportedKernelTables() {
  // libgcc's tests also require the operating system to save the wider
  // registers' state.
  __builtin_cpu_init();
  std::vector<const KernelTable*> tables = {&sse2::kTable};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    tables.push_back(&avx2::kTable);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
    tables.push_back(&avx512::kTable);
  return tables;
}

namespace {

// The widest table, or the one FXHOST_KERNELS names (sse2, avx2, avx512)
// where this processor runs it: benchmarks compare them in one run.
const KernelTable* Choose() {
  const std::vector<const KernelTable*> tables = SupportedKernelTables();
  if (const char* name = std::getenv("FXHOST_KERNELS"))
    for (const KernelTable* table : tables)
      if (std::strcmp(table->name, name) == 0) return table;
  return tables.back();
}

}  // namespace

const KernelTable& Kernels() {
  static const KernelTable* const chosen = Choose();
  return *chosen;
}

}  // namespace fxhost
