// The system functions the ABI test host uses: a few from KERNEL32.dll and
// msvcrt.dll, declared here because the host is built without any SDK.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
// The export comes back as an untyped address, null if the name is absent, so a caller must cast
// it to the export's exact signature and calling convention.
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) uint32_t __stdcall GetLastError();
// mainCRTStartup has no caller to return to, so it passes Run's result here as the process exit
// code.
__declspec(dllimport) __attribute__((noreturn)) void __stdcall ExitProcess(uint32_t code);
__declspec(dllimport) void* __stdcall SetUnhandledExceptionFilter(void* filter);

// What the loader test measures and uses (all of them in Windows XP SP3).
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetCurrentProcess();
__declspec(dllimport) uint32_t __stdcall GetCurrentProcessId();
__declspec(dllimport) int __stdcall GetProcessHandleCount(void* process, uint32_t* count);
// Returns the number of heaps in the process, which can exceed count; the array is usable only
// when the result is between 1 and count.
__declspec(dllimport) uint32_t __stdcall GetProcessHeaps(uint32_t count, void** heaps);
__declspec(dllimport) int __stdcall HeapLock(void* heap);
__declspec(dllimport) int __stdcall HeapUnlock(void* heap);
// A walk starts with a zeroed entry and ends when this returns 0; keep the heap locked throughout
// so that other threads cannot change it.
__declspec(dllimport) int __stdcall HeapWalk(void* heap, void* entry);
// Failure is 0xFFFFFFFF, since 0 is a valid index.
__declspec(dllimport) uint32_t __stdcall TlsAlloc();
__declspec(dllimport) int __stdcall TlsFree(uint32_t index);
// Failure is the handle value -1, not null. A thread snapshot covers the whole system whatever
// process is given, so entries must be filtered by their owner.
__declspec(dllimport) void* __stdcall CreateToolhelp32Snapshot(uint32_t flags, uint32_t process);
// The entry's size field must be set before the call, or it fails.
__declspec(dllimport) int __stdcall Thread32First(void* snapshot, void* entry);
__declspec(dllimport) int __stdcall Thread32Next(void* snapshot, void* entry);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) int __stdcall GetHandleInformation(void* handle, uint32_t* flags);
__declspec(dllimport) void* __stdcall CreateThread(void* attributes, size_t stackSize,
                                                   uint32_t(__stdcall* start)(void*), void* arg,
                                                   uint32_t flags, uint32_t* id);
__declspec(dllimport) void* __stdcall CreateEventA(void* attributes, int manualReset,
                                                   int initialState, const char* name);
__declspec(dllimport) int __stdcall SetEvent(void* event);
__declspec(dllimport) uint32_t __stdcall WaitForSingleObject(void* handle, uint32_t milliseconds);
__declspec(dllimport) void* __stdcall AddVectoredExceptionHandler(uint32_t first, void* handler);
__declspec(dllimport) uint32_t __stdcall RemoveVectoredExceptionHandler(void* handle);
__declspec(dllimport) void __stdcall RaiseException(uint32_t code, uint32_t flags, uint32_t argc,
                                                    const uintptr_t* args);
// psapi.dll and ntdll.dll
__declspec(dllimport) int __stdcall GetProcessMemoryInfo(void* process, void* counters,
                                                         uint32_t size);
// Returns a status where 0 means success, the reverse of the int results above.
__declspec(dllimport) int32_t __stdcall RtlGetVersion(void* versionInfo);

// msvcrt.dll is also the plug-in's C runtime: one module, one heap.
__declspec(dllimport) int __cdecl printf(const char* format, ...);
// Output that fills buf leaves no terminating zero, so the caller must write one.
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

// What a vectored handler or an unhandled-exception filter is handed.
struct ExceptionRecord {
  // Fields are fixed at 32 bits, addresses included, so the layout matches the system's record
  // only in a 32-bit build.
  uint32_t code;
  uint32_t flags;
  ExceptionRecord* next;
  uint32_t address;
  // Only the first paramCount elements of info are meaningful.
  uint32_t paramCount;
  uint32_t info[15];
};
struct ExceptionPointers {
  ExceptionRecord* record;
  void* context;
};

inline uint32_t Word(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
// Keeps the bit pattern: -1 becomes 0xFFFFFFFF.
inline uint32_t Word(int32_t v) { return static_cast<uint32_t>(v); }
inline uint32_t Word(uint32_t v) { return v; }

// The floating-point control state of the current thread.
inline uint16_t ReadX87() {
  uint16_t cw;
  // The volatile keeps reads before and after a call from being merged into one; fnstcw stores the
  // word without first raising pending x87 exceptions.
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
inline uint32_t ReadMxcsr() {
  uint32_t v;
  // The low six bits are sticky exception flags, so a comparison sees more than control changes:
  // one inexact result turns 0x1F80 into 0x1FA0.
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
