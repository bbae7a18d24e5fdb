// The system functions the ABI test host uses: a few from KERNEL32.dll and
// msvcrt.dll, declared here because the host is built without any SDK.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) uint32_t __stdcall GetLastError();
__declspec(dllimport) __attribute__((noreturn)) void __stdcall ExitProcess(uint32_t code);
__declspec(dllimport) void* __stdcall SetUnhandledExceptionFilter(void* filter);

// msvcrt.dll is also the plug-in's C runtime: one module, one heap.
__declspec(dllimport) int __cdecl printf(const char* format, ...);
__declspec(dllimport) int __cdecl _vsnprintf(char* buf, size_t size, const char* format,
                                             va_list args);
__declspec(dllimport) int __cdecl fflush(void* stream);
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** env,
                                                int expandWildcards, int* startInfo);
__declspec(dllimport) size_t __cdecl _msize(void* block);
__declspec(dllimport) void __cdecl free(void* block);
int __cdecl memcmp(const void* a, const void* b, size_t n);
void* __cdecl memcpy(void* dst, const void* src, size_t n);
void* __cdecl memmove(void* dst, const void* src, size_t n);
void* __cdecl memset(void* dst, int value, size_t n);
size_t __cdecl strlen(const char* s);
int __cdecl strcmp(const char* a, const char* b);
}

inline uint32_t Word(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
inline uint32_t Word(int32_t v) { return static_cast<uint32_t>(v); }
inline uint32_t Word(uint32_t v) { return v; }

// The floating-point control state of the current thread.
inline uint16_t ReadX87() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
inline uint32_t ReadMxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
