// The library's exported boundary under load, through the built library as
// the host loads it: many create/destroy cycles and many live instances, with
// no growth in memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "slot_call.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <dlfcn.h>
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HARDENING_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARDENING_ASAN 1
#endif
#endif

#if defined(HARDENING_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// What the process holds, and how far each figure may move without a leak.
// Under AddressSanitizer the allocator's count of bytes in use comes back
// exactly. glibc's bytes in use include the few freed blocks its per-thread
// cache keeps (up to seven per size). Under Windows the private bytes (the
// commit charge; Wine reports it only as PagefileUsage) move in pages, while
// the busy bytes of the process's heaps come back exactly. A leak of one
// instance per cycle would grow every figure by megabytes.
struct Measure {
  const char* name;
  int64_t (*read)();
  int64_t tolerance;
};

#if defined(_WIN32)
int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof counters))
    return -1;
  const SIZE_T bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
  return bytes != 0 ? static_cast<int64_t>(bytes) : -1;
}

int64_t HeapBusyBytes() {
  HANDLE heaps[256];
  const DWORD n = GetProcessHeaps(256, heaps);
  if (n == 0 || n > 256) return -1;
  int64_t busy = 0;
  for (DWORD i = 0; i < n; ++i) {
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

const Measure kMeasures[] = {{"private bytes", PrivateBytes, 64 * 1024},
                             {"heap busy bytes", HeapBusyBytes, 0}};
#elif defined(HARDENING_ASAN)
int64_t AllocatedBytes() { return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()); }
const Measure kMeasures[] = {{"bytes allocated", AllocatedBytes, 0}};
#else
int64_t HeapBytesInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }
const Measure kMeasures[] = {{"heap bytes in use", HeapBytesInUse, 4096}};
#endif

// No heap of its own, so that taking one moves nothing.
using Snapshot = std::array<int64_t, sizeof kMeasures / sizeof kMeasures[0]>;

Snapshot Take() {
  Snapshot values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = kMeasures[i].read();
  return values;
}

void ExpectNoGrowth(const char* what, const Snapshot& before, const Snapshot& after) {
  for (size_t i = 0; i < before.size(); ++i) {
    const Measure& m = kMeasures[i];
    ASSERT_GE(before[i], 0) << m.name << " cannot be read";
    EXPECT_LE(after[i] - before[i], m.tolerance)
        << what << ": " << m.name << " " << before[i] << " -> " << after[i];
    std::printf("%s: %s %lld before, %lld after\n", what, m.name, static_cast<long long>(before[i]),
                static_cast<long long>(after[i]));
  }
}

// The built library's path; under Wine the Unix root is drive Z:.
#if defined(_WIN32)
std::string LibraryPath() {
  std::string path = DIFF_LIBRARY_PATH;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path[0] == '\\' ? "Z:" + path : path;
}
#else
std::string LibraryPath() { return DIFF_LIBRARY_PATH; }
#endif

// The three exports, found by name in the built library.
class Library {
 public:
  Library() {
#if defined(_WIN32)
    handle_ = LoadLibraryA(LibraryPath().c_str());
#else
    handle_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle_ == nullptr) return;
    defProps = reinterpret_cast<QXVELTDefPropsFn>(Find("QXVELTDefProps"));
    load = reinterpret_cast<LoadEffectFn>(Find("LoadEffect"));
    unload = reinterpret_cast<UnLoadEffectFn>(Find("UnLoadEffect"));
  }
  ~Library() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool ok() const { return handle_ && defProps && load && unload; }

  QXVELTDefPropsFn defProps = nullptr;
  LoadEffectFn load = nullptr;
  UnLoadEffectFn unload = nullptr;

 private:
  void* Find(const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
  }
  void* handle_ = nullptr;
};

// The host: answers the two construction queries with the next value of a
// counter, so that every instance's hostValue0 says which one it is, and
// counts the calls.
struct Host {
  int32_t next = 0;
  long calls = 0;
  long foreign = 0;  // calls whose effect is not a live instance of ours
  std::set<QXEffect*>* live = nullptr;
};
Host g_host;

int32_t QX_CDECL Callback(QXEffect* effect, int32_t opcode, int32_t index, intptr_t) {
  ++g_host.calls;
  if (opcode == kHostQueryValue) return index == 0 ? g_host.next++ : -1;
  if (g_host.live && g_host.live->count(effect) == 0) ++g_host.foreign;
  return 0;
}

int32_t HostValue0(QXEffect* fx) {
  IoInfoRecord record{};
  CallSlot<int32_t, int32_t, int32_t, IoInfoRecord*>(fx, 12, 0, 0, &record);
  return record.word3;
}

class LibraryBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.ok()) << "cannot load " << LibraryPath();
    g_host = Host{};
  }
  Library library;
};

TEST_F(LibraryBoundary, HundredThousandCreateDestroyCyclesDoNotGrowMemory) {
  constexpr int kWarmUp = 1000, kCycles = 100000;
  Snapshot before{};
  long failures = 0;
  for (int i = 0; i < kWarmUp + kCycles; ++i) {
    if (i == kWarmUp) before = Take();
    const int32_t expected = g_host.next;
    QXEffect* fx = library.load(&Callback, i, nullptr);
    if (fx == nullptr || HostValue0(fx) != expected || library.unload(fx) != 1) ++failures;
  }
  const Snapshot after = Take();
  EXPECT_EQ(0, failures);
  EXPECT_EQ(2L * (kWarmUp + kCycles), g_host.calls);
  ExpectNoGrowth("100000 create/destroy cycles", before, after);
}

// One round: a thousand instances created, each used (properties registered
// and set, a block processed, its own host value read back), all destroyed.
long ThousandInstancesRound(Library& library) {
  constexpr int kInstances = 1000, kSamples = 64;
  long failures = 0;
  std::set<QXEffect*> live;
  g_host.live = &live;
  std::vector<QXEffect*> instances;
  std::vector<int32_t> values;
  for (int i = 0; i < kInstances; ++i) {
    values.push_back(g_host.next);
    QXEffect* fx = library.load(&Callback, i, nullptr);
    if (fx == nullptr || !live.insert(fx).second) ++failures;
    instances.push_back(fx);
  }
  std::vector<int16_t> a(kSamples), b(kSamples), out0(kSamples), out1(kSamples), out2(kSamples);
  for (int i = 0; i < kInstances; ++i) {
    QXEffect* fx = instances[i];
    if (fx == nullptr) continue;
    CallSlot<void>(fx, 25);  // RegisterProperties
    PinTypeRecord type{};
    type.flags = 0x100;
    CallSlot<void, int32_t, void*, int32_t>(fx, 10, 0, &type, 0);
    uint8_t sum = i & 1;
    CallSlot<void, int32_t, void*, int32_t>(fx, 10, 1, &sum, 0);
    for (int k = 0; k < kSamples; ++k) {
      a[k] = static_cast<int16_t>(i * 37 + k * 1021);
      b[k] = static_cast<int16_t>(k * 4099 - i);
    }
    PinBuffer pins[5] = {{a.data(), 0x08, 0, kSamples},
                         {b.data(), 0x08, 0, kSamples},
                         {out0.data(), 0x08, 0, kSamples},
                         {out1.data(), 0x08, 0, kSamples},
                         {out2.data(), 0x08, 0, kSamples}};
    PinBuffer* in[2] = {&pins[0], &pins[1]};
    PinBuffer* out[3] = {&pins[2], &pins[3], &pins[4]};
    if (CallSlot<int32_t, PinBuffer**, PinBuffer**, int32_t>(fx, 3, in, out, 0) != 1) ++failures;
    for (int k = 0; k < kSamples; ++k) {
      const int v = sum ? a[k] + b[k] : a[k] - b[k];
      const int16_t expected = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      if (out0[k] != a[k] || out1[k] != b[k] || out2[k] != expected) ++failures;
    }
    if (HostValue0(fx) != values[i] || type.applied != 1) ++failures;
  }
  for (QXEffect* fx : instances)
    if (fx != nullptr && library.unload(fx) != 1) ++failures;
  g_host.live = nullptr;
  return failures;
}

TEST_F(LibraryBoundary, ThousandInstancesAliveAtOnceDoNotGrowMemory) {
  constexpr int kRounds = 5;  // after a warm-up round
  EXPECT_EQ(0, ThousandInstancesRound(library)) << "warm-up round";
  const Snapshot before = Take();
  for (int round = 0; round < kRounds; ++round)
    EXPECT_EQ(0, ThousandInstancesRound(library)) << "round " << round;
  const Snapshot after = Take();
  EXPECT_EQ(0, g_host.foreign);
  ExpectNoGrowth("5 rounds of 1000 live instances", before, after);
}

}  // namespace
