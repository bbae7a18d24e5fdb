// Calls an instance's operations by their position in its operation table,
// the way the host does, rather than by member name.
#pragma once

#include "plugin/qx_effect.h"

#if defined(__i386__)
// g++ applies thiscall to a function pointer type but warns that it is not a
// member function.
#pragma GCC diagnostic ignored "-Wattributes"
#define HARDENING_THISCALL __attribute__((thiscall))
#else
#define HARDENING_THISCALL
#endif

template <class R, class... Args>
R CallSlot(QXEffect* effect, int slot, Args... args) {
  using Fn = R(HARDENING_THISCALL*)(QXEffect*, Args...);
  void** table = *reinterpret_cast<void***>(effect);
  return reinterpret_cast<Fn>(table[slot])(effect, args...);
}
