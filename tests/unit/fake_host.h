// A recording host for tests: every callback is logged with its arguments and
// answered from a table; an optional hook runs inside the callback so tests can
// call back into the instance, throw, or look at records while they are live.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "plugin/exports.h"
#include "plugin/qx_effect.h"

struct HostCall {
  QXEffect* effect;
  int32_t opcode;
  int32_t index;
  intptr_t data;
  bool operator==(const HostCall& o) const {
    return effect == o.effect && opcode == o.opcode && index == o.index && data == o.data;
  }
};

class FakeHost {
 public:
  FakeHost() { current() = this; }
  ~FakeHost() { current() = nullptr; }

  // The callback the tests hand to LoadEffect; it finds the host that is live.
  static int32_t QX_CDECL Callback(QXEffect* effect, int32_t opcode, int32_t index,
                                   intptr_t data) {
    FakeHost* host = current();
    host->calls.push_back({effect, opcode, index, data});
    if (host->hook) host->hook(effect, opcode, index, data);
    if (host->answer) return host->answer(opcode, index);
    auto it = host->results.find(opcode);
    return it == host->results.end() ? 0 : it->second;
  }

  std::vector<int32_t> Opcodes() const {
    std::vector<int32_t> out;
    for (const HostCall& c : calls) out.push_back(c.opcode);
    return out;
  }

  std::vector<HostCall> calls;
  std::map<int32_t, int32_t> results;  // opcode -> result
  std::function<int32_t(int32_t opcode, int32_t index)> answer;  // overrides results
  std::function<void(QXEffect*, int32_t, int32_t, intptr_t)> hook;

 private:
  static FakeHost*& current() {
    static FakeHost* host = nullptr;
    return host;
  }
};

// Calls slot n of an instance's operation table by position, the way the host
// does, rather than by member name.
#if defined(__i386__)
// g++ applies thiscall to a function pointer type but warns that it is not a
// member function.
#pragma GCC diagnostic ignored "-Wattributes"
#define QX_THISCALL __attribute__((thiscall))
#else
#define QX_THISCALL
#endif

template <class R, class... Args>
R CallSlot(QXEffect* effect, int slot, Args... args) {
  using Fn = R(QX_THISCALL*)(QXEffect*, Args...);
  void** table = *reinterpret_cast<void***>(effect);
  return reinterpret_cast<Fn>(table[slot])(effect, args...);
}
