// Distinct instances on distinct threads: sixteen threads, each with its own
// instance and its own host, process blocks and change properties at the same
// time. Run under ThreadSanitizer (the tsan preset) this shows that the
// library shares nothing between instances; everywhere it checks the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "effect/plugin.h"
#include "plugin/exports.h"
#include "slot_call.h"

namespace {

constexpr int kThreads = 16;
constexpr int kIterations = 10000;
constexpr int32_t kSamples = 256;

// The five sample types as the host selects them: the pin-type record's word
// 0 says which one, the host reads it back when asked to set its pins.
struct TypeInfo {
  uint32_t flags;
  size_t size;
};
constexpr TypeInfo kTypes[] = {{0x02, 8}, {0x20, 4}, {0x04, 4}, {0x08, 2}, {0x10, 1}};

// One host per thread. The callback finds it through a thread-local pointer,
// and complains about any call for an instance that is not its own.
struct ThreadHost {
  QXEffect* fx = nullptr;
  int type = 0;
  int pinsSet = 0;
  long calls = 0;
  long foreign = 0;
};
thread_local ThreadHost* t_host = nullptr;

int32_t QX_CDECL Callback(QXEffect* effect, int32_t opcode, int32_t, intptr_t data) {
  ThreadHost& host = *t_host;
  ++host.calls;
  if (host.fx != nullptr && effect != host.fx) ++host.foreign;
  if (opcode == kHostSetInputPinType || opcode == kHostSetOutputPinType) {
    host.type = static_cast<int>(reinterpret_cast<const PinTypeRecord*>(data)->word0);
    ++host.pinsSet;
  }
  return opcode == kHostQueryValue ? 100 : 0;
}

template <class T>
T Saturated(int64_t v) {
  return static_cast<T>(std::max<int64_t>(std::numeric_limits<T>::min(),
                                          std::min<int64_t>(std::numeric_limits<T>::max(), v)));
}

// Output 2's element from the inputs, as the host expects it.
template <class T>
bool CheckMix(const uint8_t* a, const uint8_t* b, const uint8_t* d, bool sum) {
  for (int32_t i = 0; i < kSamples; ++i) {
    T x, y, z;
    std::memcpy(&x, a + i * sizeof(T), sizeof(T));
    std::memcpy(&y, b + i * sizeof(T), sizeof(T));
    std::memcpy(&z, d + i * sizeof(T), sizeof(T));
    T want;
    if constexpr (std::is_floating_point_v<T>)
      want = sum ? y + x : x - y;
    else
      want = Saturated<T>(sum ? int64_t{x} + y : int64_t{x} - y);
    if (std::memcmp(&want, &z, sizeof(T)) != 0) return false;
  }
  return true;
}

bool CheckOutput2(int type, const uint8_t* a, const uint8_t* b, const uint8_t* d, bool sum) {
  switch (type) {
    case 0: return CheckMix<double>(a, b, d, sum);
    case 1: return CheckMix<float>(a, b, d, sum);
    case 2: return CheckMix<int32_t>(a, b, d, sum);
    case 3: return CheckMix<int16_t>(a, b, d, sum);
    default: return CheckMix<uint8_t>(a, b, d, sum);
  }
}

// One thread's work; returns a description of the first failure, or "".
std::string Worker(int id, std::atomic<int>& ready) {
  ThreadHost host;
  t_host = &host;
  QXEffect* fx = LoadEffect(&Callback, id, nullptr);
  if (fx == nullptr) return "LoadEffect failed";
  host.fx = fx;
  CallSlot<void>(fx, 25);  // RegisterProperties

  uint64_t seed = 0x9E3779B97F4A7C15ull * (id + 1);
  auto next = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  std::vector<uint8_t> in0(kSamples * 8), in1(kSamples * 8), out0(kSamples * 8), out1(kSamples * 8),
      out2(kSamples * 8);
  bool sum = false;
  std::string failure;
  auto fail = [&](int i, const char* what) {
    if (failure.empty()) failure = "iteration " + std::to_string(i) + ": " + what;
  };

  // All threads start together, so that the instances really run at once.
  ready.fetch_add(1);
  while (ready.load() < kThreads) std::this_thread::yield();

  for (int i = 0; i < kIterations && failure.empty(); ++i) {
    if (i % 50 == 0) {
      // A new pin type: the effect hands the record to all five pins.
      PinTypeRecord record{};
      record.word0 = static_cast<uint32_t>((id + i / 50) % 5);
      record.flags = 0x100;
      const int before = host.pinsSet;
      CallSlot<void, int32_t, void*, int32_t>(fx, 10, kPropPinType, &record, 0);
      if (host.pinsSet - before != 5 || host.type != static_cast<int>(record.word0))
        fail(i, "pin type not propagated");
    }
    if (i % 7 == 0) {
      uint8_t v = static_cast<uint8_t>(next());
      CallSlot<void, int32_t, void*, int32_t>(fx, 10, kPropAddOutput, &v, 0);
      sum = v != 0;
      uint8_t back = 0;
      CallSlot<int32_t, int32_t, void*>(fx, 11, kPropAddOutput, &back);
      if (back != v) fail(i, "Add Output not read back");
    }
    CallSlot<void, int32_t, int32_t>(fx, 20, i, 1);  // OnHostValue0Changed
    IoInfoRecord io{};
    if (CallSlot<int32_t, int32_t, int32_t, IoInfoRecord*>(fx, 12, 0, 1, &io) != 1 || io.word3 != i)
      fail(i, "GetIoInfo does not show the new host value");

    char name[12];
    int32_t code = 0;
    QXVELTDefProps(name, &code, nullptr);
    if (code != 75 || std::strcmp(name, "Diff") != 0) fail(i, "defaults");
    char pin[24];
    if (!CallSlot<bool, int32_t, int32_t, char*>(fx, 5, i % 3, 1, pin) ||
        std::strcmp(pin, i % 3 == 2 ? "Difference"
                         : i % 3    ? "Output[1]"
                                    : "Output[0]") != 0)
      fail(i, "pin name");

    const TypeInfo t = kTypes[host.type];
    for (size_t k = 0; k < kSamples * t.size; ++k) {
      in0[k] = static_cast<uint8_t>(next());
      in1[k] = static_cast<uint8_t>(next() >> 8);
    }
    if (t.flags == 0x02 || t.flags == 0x20) {
      // Keep floats finite, so that NaN payloads need no special case.
      for (size_t k = t.size - 1; k < kSamples * t.size; k += t.size)
        in0[k] &= 0x3F, in1[k] &= 0x3F;
    }
    PinBuffer pins[5] = {{in0.data(), t.flags, 0, kSamples},
                         {in1.data(), t.flags, 0, kSamples},
                         {out0.data(), t.flags, 0, kSamples},
                         {out1.data(), t.flags, 0, kSamples},
                         {out2.data(), t.flags, 0, kSamples}};
    PinBuffer* in[2] = {&pins[0], &pins[1]};
    PinBuffer* out[3] = {&pins[2], &pins[3], &pins[4]};
    if (CallSlot<int32_t, PinBuffer**, PinBuffer**, int32_t>(fx, 3, in, out, 0) != 1)
      fail(i, "Process did not return 1");
    const size_t bytes = kSamples * t.size;
    if (std::memcmp(in0.data(), out0.data(), bytes) != 0 ||
        std::memcmp(in1.data(), out1.data(), bytes) != 0)
      fail(i, "pass-through differs");
    if (!CheckOutput2(host.type, in0.data(), in1.data(), out2.data(), sum))
      fail(i, "output 2 wrong");
  }
  UnLoadEffect(fx);
  if (failure.empty() && host.foreign != 0) failure = "callbacks for another thread's instance";
  t_host = nullptr;
  return failure;
}

TEST(ConcurrentInstances, SixteenThreadsProcessAndChangePropertiesAtOnce) {
  std::atomic<int> ready{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id)
    threads.emplace_back([&, id] { failures[id] = Worker(id, ready); });
  for (std::thread& t : threads) t.join();
  for (int id = 0; id < kThreads; ++id) EXPECT_EQ("", failures[id]) << "thread " << id;
  std::printf("%d threads x %d iterations of %d-sample blocks\n", kThreads, kIterations, kSamples);
}

}  // namespace
