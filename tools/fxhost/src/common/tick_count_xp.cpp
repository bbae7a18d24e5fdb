// GetTickCount64 for the threads of fxhost.exe on Windows XP, which lacks
// it. The C++ threads of this toolchain come with libwinpthread, which
// imports GetTickCount64 (Vista on) for its timed waits; a program that
// imports it does not start on XP. This file defines the import's pointer
// itself, so the linker takes it rather than KERNEL32's: it calls the
// system's GetTickCount64 where there is one, and elsewhere widens
// GetTickCount's 32-bit count, which wraps after 49.7 days, to 64 bits.
// Linked into fxhost.exe itself (an object, not from a library), ahead of
// libwinpthread.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/tick_count.h"

namespace {

using TickCount64Fn = ULONGLONG(WINAPI*)();

std::atomic<uint64_t> g_widened{0};

ULONGLONG WINAPI TickCount64() {
  static const TickCount64Fn system = reinterpret_cast<TickCount64Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
  if (system != nullptr) return system();
  return fxhost::WidenTickCount(GetTickCount(), &g_widened);
}

}  // namespace

// The import's pointer under the name the import library would give it.
extern "C" {
extern TickCount64Fn const fxhost_GetTickCount64_import __asm__("__imp__GetTickCount64@0");
__attribute__((used)) TickCount64Fn const fxhost_GetTickCount64_import = TickCount64;
}
