// Loading and unloading the library as a host does. A host may load and
// unload a plug-in thousands of times (scanning its plug-in folder, opening
// projects), so every cycle (load, the defaults, an instance, unload) must
// give back what it took: heap, handles, TLS indexes, threads, exception or
// signal handlers. On Windows also the imports that Windows XP SP3 lacks, as a
// warning: a plug-in need not run there.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "validate/check_support.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <tlhelp32.h>

#include "validate/xp_imports.h"
#else
#include <dirent.h>
#include <malloc.h>
#include <pthread.h>

#include <csignal>
#include <thread>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define FXHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FXHOST_ASAN 1
#endif
#endif
#if defined(FXHOST_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fxhost {

namespace {

// glibc keeps up to seven freed blocks of a size in use for its thread cache.
constexpr int kWarmUpCycles = 8;

void SleepMs(int ms) {
#if defined(_WIN32)
  Sleep(static_cast<DWORD>(ms));
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

// One cycle as a host makes it. whileLoaded runs with the library and an
// instance alive.
bool Cycle(const std::string& path, Report& r, const std::function<void()>& whileLoaded) {
  Library library;
  std::string error;
  if (!library.Open(path, &error)) {
    r.Fail("%s", error.c_str());
    return false;
  }
  char name[16];
  int32_t code = 0;
  EffectDefaults defaults{};
  CallDefProps(library, name, &code, &defaults);
  bool ok = true;
  {
    InstanceState state;
    QXEffect* effect = CreateInstance(library, &state);
    if (effect == nullptr) {
      r.Fail("LoadEffect returned null");
      ok = false;
    } else {
      if (whileLoaded) whileLoaded();
      DestroyInstance(library, effect);
    }
  }
  library.Close();
  return ok;
}

// Runs `cycles` cycles; whileLoaded (if any) runs in the first and the last.
bool Cycles(const std::string& path, Report& r, long cycles,
            const std::function<void()>& whileLoaded = {}) {
  for (long i = 0; i < cycles; ++i) {
    const bool probe = whileLoaded && (i == 0 || i == cycles - 1);
    if (!Cycle(path, r, probe ? whileLoaded : std::function<void()>())) return false;
  }
  return true;
}

// A count the process keeps, that a library must not make grow.
struct Resource {
  const char* what;  // "heap bytes in use"
  bool (*read)(int64_t* value);
  int64_t tolerance;  // growth over the whole run that is not the library's
};

#if defined(_WIN32)

bool HeapBytes(int64_t* value) {
  HANDLE heaps[256];
  const DWORD n = GetProcessHeaps(256, heaps);
  if (n == 0 || n > 256) return false;
  int64_t busy = 0;
  for (DWORD i = 0; i < n; ++i) {
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  *value = busy;
  return true;
}

bool Handles(int64_t* value) {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
    *value = count;
    return true;
  }
  // Where the count is not kept (Wine), the lowest free handle: the system
  // hands out the lowest free one, so a handle left behind moves it up.
  HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (probe == nullptr) return false;
  *value = static_cast<int64_t>(reinterpret_cast<uintptr_t>(probe) / 4);
  CloseHandle(probe);
  return true;
}

// The lowest free TLS index: a library that keeps one per load moves it up.
bool TlsIndexes(int64_t* value) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return false;
  TlsFree(index);
  *value = index;
  return true;
}

bool Threads(int64_t* value) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int64_t count = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  CloseHandle(snapshot);
  *value = count;
  return true;
}

const Resource kHeap = {"heap bytes in use", HeapBytes, 4096};
const Resource kHandles = {"handles in use", Handles, 0};
const Resource kTls = {"TLS indexes in use (the lowest free one)", TlsIndexes, 0};

#else

bool HeapBytes(int64_t* value) {
#if defined(FXHOST_ASAN)
  *value = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  *value = static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
  return *value > 0;  // a process that has allocated nothing: the figure is not kept here
}

int64_t Entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int64_t count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

bool Handles(int64_t* value) {
  *value = Entries("/proc/self/fd");
  return *value >= 0;
}

// The lowest free thread-specific data key: a library that keeps one per
// load moves it up.
bool TlsIndexes(int64_t* value) {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return false;
  pthread_key_delete(key);
  *value = static_cast<int64_t>(key);
  return true;
}

bool Threads(int64_t* value) {
  *value = Entries("/proc/self/task");
  return *value >= 0;
}

const Resource kHeap = {"heap bytes in use", HeapBytes, 4096};
const Resource kHandles = {"open file descriptors", Handles, 0};
const Resource kTls = {"thread-specific data keys in use (the lowest free one)", TlsIndexes, 0};

#endif

const Resource kThreads = {"threads", Threads, 0};

void CheckGrowth(const std::string& path, Report& r, const Resource& resource) {
  const long cycles = Options().loadCycles;
  r.Step("warm-up cycles");
  if (!Cycles(path, r, kWarmUpCycles)) return;
  int64_t before = 0;
  if (!resource.read(&before)) {
    r.Warn("the %s of this process cannot be read here; not checked", resource.what);
    return;
  }
  r.Step(std::to_string(cycles) + " load/unload cycles");
  if (!Cycles(path, r, cycles)) return;
  int64_t after = 0;
  // A thread the library ended may take a moment to be gone.
  for (int wait = 0; wait < 50; ++wait) {
    if (resource.read(&after) && after - before <= resource.tolerance) return;
    SleepMs(10);
  }
  r.Fail("%s grew from %" PRId64 " to %" PRId64
         " in %ld load/unload cycles (%.1f per cycle): "
         "the library leaves them behind",
         resource.what, before, after, cycles,
         static_cast<double>(after - before) / static_cast<double>(cycles));
}

void CheckHeap(const std::string& path, Report& r) { CheckGrowth(path, r, kHeap); }
void CheckHandles(const std::string& path, Report& r) { CheckGrowth(path, r, kHandles); }
void CheckTls(const std::string& path, Report& r) { CheckGrowth(path, r, kTls); }
void CheckThreads(const std::string& path, Report& r) { CheckGrowth(path, r, kThreads); }

#if defined(_WIN32)

// Exceptions a host raises and handles itself: the thread-naming exception
// and an application exception of fxhost's own.
struct HostException {
  DWORD code;
  const char* name;
};
const HostException kHostExceptions[] = {{0x406D1388, "the thread-naming exception 0x406D1388"},
                                         {0xE0F58A01, "an application exception 0xE0F58A01"}};

// Two handlers of the host's probe an exception: the gate, installed first in
// the vectored list before the library is loaded, so that every handler the
// library puts first comes before it, and the tail, installed last when the
// exception is raised, so that every other handler comes before it. The
// gate lets the exception go on; the tail takes it.
DWORD g_probeCode = 0;
bool g_gateSaw = false;
bool g_tailSaw = false;

LONG CALLBACK Gate(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == g_probeCode) g_gateSaw = true;
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG CALLBACK Tail(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != g_probeCode) return EXCEPTION_CONTINUE_SEARCH;
  g_tailSaw = true;
  return EXCEPTION_CONTINUE_EXECUTION;
}

struct Reach {
  bool gate;
  bool tail;
};

Reach Raise(DWORD code) {
  g_probeCode = code;
  g_gateSaw = g_tailSaw = false;
  void* tail = AddVectoredExceptionHandler(0, Tail);
  RaiseException(code, 0, 0, nullptr);
  if (tail != nullptr) RemoveVectoredExceptionHandler(tail);
  return Reach{g_gateSaw, g_tailSaw};
}

void CheckExceptionHandlers(const std::string& path, Report& r) {
  void* gate = AddVectoredExceptionHandler(1, Gate);
  if (gate == nullptr) return r.Fail("cannot install a vectored exception handler");
  // Which exceptions reach the tail before any load: fxhost's own runtime may
  // take one between the gate and the tail.
  Reach baseline[2];
  for (int i = 0; i < 2; ++i) baseline[i] = Raise(kHostExceptions[i].code);
  // A handler of the library took the exception if the gate did not see it,
  // or if the tail saw it before the load and does not now.
  auto taken = [&](int i, const Reach& now) {
    return !now.gate || (baseline[i].tail && !now.tail);
  };
  bool loadedOk = true;
  auto probe = [&] {
    for (int i = 0; i < 2; ++i) {
      const HostException& e = kHostExceptions[i];
      r.Step(std::string("raising ") + e.name + " while the library is loaded");
      if (taken(i, Raise(e.code)) && loadedOk) {
        loadedOk = false;
        r.Fail(
            "while the library is loaded, %s does not reach the host's own handler: a "
            "vectored handler of the library takes it",
            e.name);
      }
    }
  };
  r.Step(std::to_string(Options().loadCycles) + " load/unload cycles");
  if (Cycles(path, r, Options().loadCycles, probe)) {
    for (int i = 0; i < 2; ++i) {
      const HostException& e = kHostExceptions[i];
      r.Step(std::string("raising ") + e.name + " after the last unload");
      if (taken(i, Raise(e.code)))
        r.Fail(
            "after the library was unloaded, %s does not reach the host's own handler: a "
            "vectored handler of the library is still installed",
            e.name);
    }
  }
  RemoveVectoredExceptionHandler(gate);
}

void CheckXpImports(const std::string& path, Report& r) {
  Library library;
  std::string error;
  r.Step("reading the import table");
  if (!library.Open(path, &error)) return r.Fail("%s", error.c_str());
  std::string missing;
  std::string last;
  for (const Import& import : ModuleImports(library.handle())) {
    if (!MissingOnXp(import)) continue;
    if (import.library != last) {
      missing += (missing.empty() ? "" : "; ") + import.library + ":";
      last = import.library;
    }
    missing += " " + import.function;
  }
  library.Close();
  if (!missing.empty())
    r.Warn("imports that Windows XP SP3 lacks, so that the library does not load there: %s",
           missing.c_str());
}

#else

struct Handlers {
  struct sigaction action[NSIG];
};

Handlers SignalHandlers() {
  Handlers handlers;
  for (int s = 1; s < NSIG; ++s) {
    std::memset(&handlers.action[s], 0, sizeof handlers.action[s]);
    sigaction(s, nullptr, &handlers.action[s]);
  }
  return handlers;
}

// The first signal whose handler differs, or 0.
int ChangedSignal(const Handlers& a, const Handlers& b) {
  for (int s = 1; s < NSIG; ++s) {
    const auto& x = a.action[s];
    const auto& y = b.action[s];
    if (x.sa_handler != y.sa_handler || (x.sa_flags & SA_SIGINFO) != (y.sa_flags & SA_SIGINFO))
      return s;
  }
  return 0;
}

const char* SignalName(int s) {
  const char* name = strsignal(s);
  return name != nullptr ? name : "signal";
}

void CheckSignalHandlers(const std::string& path, Report& r) {
  const Handlers host = SignalHandlers();
  bool loadedOk = true;
  auto probe = [&] {
    const Handlers now = SignalHandlers();
    const int s = ChangedSignal(host, now);
    if (s != 0 && loadedOk) {
      loadedOk = false;
      r.Fail(
          "while the library is loaded, the handler of signal %d (%s) is no longer the "
          "host's: the library installed its own",
          s, SignalName(s));
    }
  };
  r.Step(std::to_string(Options().loadCycles) + " load/unload cycles");
  if (!Cycles(path, r, Options().loadCycles, probe)) return;
  const int s = ChangedSignal(host, SignalHandlers());
  if (s != 0)
    r.Fail(
        "after the library was unloaded, the handler of signal %d (%s) is one the library "
        "installed, in code that is gone",
        s, SignalName(s));
}

#endif

}  // namespace

std::vector<Check> LoadChecks() {
  std::vector<Check> checks = {
      {"load.heap", "load/unload cycles with an instance each give back all heap memory",
       "a host loads a plug-in whenever it scans its folder or opens a project", nullptr,
       CheckHeap},
      {"load.handles", "load/unload cycles give back every handle",
       "a process has a limited number of handles", nullptr, CheckHandles},
      {"load.tls", "load/unload cycles give back every TLS index",
       "a process has about a thousand; the host fails when they run out", nullptr, CheckTls},
      {"load.threads", "load/unload cycles leave no thread running",
       "a thread left behind runs code that may be unloaded", nullptr, CheckThreads},
  };
#if defined(_WIN32)
  checks.push_back({"load.exception-handlers",
                    "the host's exceptions reach its own handler while the library is loaded "
                    "and after it is unloaded",
                    "a vectored handler left behind takes the host's exceptions or jumps into "
                    "unloaded code",
                    nullptr, CheckExceptionHandlers});
  checks.push_back({"load.xp-imports", "warns about imports that Windows XP SP3 lacks",
                    "the library does not load at all where an import is missing", nullptr,
                    CheckXpImports});
#else
  checks.push_back({"load.signal-handlers",
                    "the host's signal handlers stay in place while the library is loaded and "
                    "after it is unloaded",
                    "a handler left behind jumps into unloaded code", nullptr,
                    CheckSignalHandlers});
#endif
  return checks;
}

}  // namespace fxhost
