// Memory aligned to 2 MiB for the benchmarks' arrays: their placement within
// a page, and across pages, is then the same in every run.
#pragma once

#include <cstddef>
#include <cstdlib>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace bench {

constexpr size_t kArenaAlign = size_t{2} << 20;

inline void* AlignedAlloc(size_t bytes) {
#ifdef _WIN32
  return _aligned_malloc(bytes, kArenaAlign);
#else
  void* p = nullptr;
  return posix_memalign(&p, kArenaAlign, bytes) == 0 ? p : nullptr;
#endif
}

inline void AlignedFree(void* p) {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace bench
