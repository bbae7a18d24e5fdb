// Process allocates nothing: every operator new and every malloc, calloc and
// realloc made by the code linked into this program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "alloc_counter.h"
#include "instance.h"

namespace {
std::atomic<long> mallocs{0};
}

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __wrap_malloc(size_t n) {
  ++mallocs;
  return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t s) {
  ++mallocs;
  return __real_calloc(n, s);
}
void* __wrap_realloc(void* p, size_t n) {
  ++mallocs;
  return __real_realloc(p, n);
}
}

namespace {

TEST(ProcessAllocation, NoneInAnyTypeOrMode) {
  // The counters must see allocations at all, or the test proves nothing.
  const long before = mallocs;
  void* volatile probe = std::malloc(16);
  std::free(probe);
  ASSERT_EQ(before + 1, mallocs.load());

  Instance inst;
  const int32_t n = 1 << 14;
  std::vector<double> in0(n, 1.5), in1(n, 0.5), out0(n), out1(n), out2(n);
  for (uint32_t flags : {0x42u, 0x20u, 0x04u, 0x08u, 0x10u}) {
    for (uint8_t add : {0, 1}) {
      PinBuffer i0{in0.data(), flags, 0, n}, i1{in1.data(), flags, 0, n};
      PinBuffer o0{out0.data(), flags, 0, n}, o1{out1.data(), flags, 0, n},
          o2{out2.data(), flags, 0, n};
      PinBuffer* ins[2] = {&i0, &i1};
      PinBuffer* outs[3] = {&o0, &o1, &o2};
      inst.plugin().addOutput = add;
      const long mallocs0 = mallocs;
      AllocationScope scope;
      EXPECT_EQ(1, inst.Process(ins, outs));
      EXPECT_EQ(0, scope.News()) << "flags " << flags;
      EXPECT_EQ(mallocs0, mallocs.load()) << "flags " << flags;
    }
  }
}

}  // namespace
