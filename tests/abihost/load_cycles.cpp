// The loader test: loads and unloads the plug-in DLL again and again, as a
// host that scans its plug-in folder does, and checks that the process keeps
// nothing of it: private bytes, heap in use, handles, the first free TLS index
// and the thread count before and after. Also: the host's own exceptions reach
// the host's vectored handler while the DLL is loaded and after; threads that
// start and end on either side of the load and the unload leave nothing
// behind and start with the floating-point state they would have without the
// DLL; loading leaves the loading thread's x87 control word and MXCSR alone;
// two loads need two frees; a host exception raised from a callback passes
// through the DLL to the host's own handler.
//
// Usage: load_cycles.exe DLL [CYCLES [MAJOR.MINOR]]
//   CYCLES: default 10000; the thread rounds are a hundredth of them.
//   MAJOR.MINOR: the Windows version the system must report (e.g. 5.1 for XP).
#include "harness.h"
#include "host_abi.h"
#include "runtime.h"

extern "C" int _fltused = 0;

namespace {

constexpr int64_t kGrowthLimit = 64 * 1024;  // bytes, over all cycles together

// ---------------------------------------------------------------------------
// What the process holds.

struct MemoryCounters {  // PROCESS_MEMORY_COUNTERS_EX
  uint32_t cb;
  uint32_t pageFaultCount;
  size_t peakWorkingSetSize;
  size_t workingSetSize;
  size_t quotaPeakPagedPoolUsage;
  size_t quotaPagedPoolUsage;
  size_t quotaPeakNonPagedPoolUsage;
  size_t quotaNonPagedPoolUsage;
  size_t pagefileUsage;
  size_t peakPagefileUsage;
  size_t privateUsage;
};

struct HeapEntry {  // PROCESS_HEAP_ENTRY
  void* data;
  uint32_t size;
  uint8_t overhead;
  uint8_t regionIndex;
  uint16_t flags;
  uint32_t detail[4];
};
static_assert(sizeof(HeapEntry) == 28, "");
constexpr uint16_t kHeapEntryBusy = 0x0004;

struct ThreadEntry {  // THREADENTRY32
  uint32_t size;
  uint32_t usage;
  uint32_t threadId;
  uint32_t ownerProcessId;
  int32_t basePriority;
  int32_t deltaPriority;
  uint32_t flags;
};
static_assert(sizeof(ThreadEntry) == 28, "");
constexpr uint32_t kSnapThreads = 0x4;
void* const kInvalidHandle = reinterpret_cast<void*>(~uintptr_t{0});
constexpr uint32_t kNoTlsIndex = 0xFFFFFFFFu;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

struct Figures {
  int64_t privateBytes;  // the commit charge
  int64_t heapBytes;     // busy bytes in all of the process's heaps
  uint32_t handles;
  uint32_t freeTlsIndex;  // the index TlsAlloc would hand out next
  uint32_t threads;
};

int64_t PrivateBytes() {
  MemoryCounters c;
  memset(&c, 0, sizeof c);
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return -1;
  // Wine reports the commit charge only as the page-file usage.
  return static_cast<int64_t>(c.privateUsage != 0 ? c.privateUsage : c.pagefileUsage);
}

int64_t HeapBytes() {
  void* heaps[64];
  const uint32_t n = GetProcessHeaps(64, heaps);
  if (n == 0 || n > 64) return -1;
  int64_t busy = 0;
  for (uint32_t i = 0; i < n; ++i) {
    HeapEntry entry;
    memset(&entry, 0, sizeof entry);
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &entry))
      if (entry.flags & kHeapEntryBusy) busy += entry.size;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// Windows counts the handles itself; Wine answers 0, so there the handle
// values are tried one by one. Wine hands out the lowest free value, so the
// process's handles lie together: the search ends after a long run of
// values that are not handles.
uint32_t Handles() {
  uint32_t n = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n != 0) return n;
  constexpr uintptr_t kStep = 4, kGiveUpAfter = 1024 * kStep;
  uint32_t flags = 0;
  for (uintptr_t value = kStep, lastFound = 0; value - lastFound <= kGiveUpAfter; value += kStep) {
    if (GetHandleInformation(reinterpret_cast<void*>(value), &flags)) {
      ++n;
      lastFound = value;
    }
  }
  return n;
}

uint32_t FreeTlsIndex() {
  const uint32_t index = TlsAlloc();
  if (index != kNoTlsIndex) TlsFree(index);
  return index;
}

uint32_t Threads() {
  void* snapshot = CreateToolhelp32Snapshot(kSnapThreads, 0);
  if (snapshot == kInvalidHandle) return 0;
  const uint32_t self = GetCurrentProcessId();
  uint32_t n = 0;
  ThreadEntry entry;
  memset(&entry, 0, sizeof entry);
  entry.size = sizeof entry;
  for (int ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
    if (entry.ownerProcessId == self) ++n;
  CloseHandle(snapshot);
  return n;
}

Figures Take() {
  Figures f;
  f.handles = Handles();  // before the thread snapshot's own handle
  f.threads = Threads();
  f.freeTlsIndex = FreeTlsIndex();
  f.heapBytes = HeapBytes();
  f.privateBytes = PrivateBytes();
  return f;
}

void PrintFigures(const char* when, const Figures& f) {
  printf("%-26s private bytes %10ld, heap in use %9ld, handles %4u, first free TLS index %4u, "
         "threads %2u\n",
         when, static_cast<long>(f.privateBytes), static_cast<long>(f.heapBytes), f.handles,
         f.freeTlsIndex, f.threads);
  fflush(nullptr);
}

// Nothing left behind between `before` and `after`.
void CheckFlat(const Figures& before, const Figures& after) {
  if (!Check(before.privateBytes >= 0 && before.heapBytes >= 0 && before.handles != 0 &&
                 before.threads != 0 && before.freeTlsIndex != kNoTlsIndex,
             "cannot read the process's figures"))
    return;
  const int64_t privateGrowth = after.privateBytes - before.privateBytes;
  const int64_t heapGrowth = after.heapBytes - before.heapBytes;
  Check(privateGrowth < kGrowthLimit, "private bytes grew by %ld", static_cast<long>(privateGrowth));
  Check(heapGrowth < kGrowthLimit, "heap in use grew by %ld", static_cast<long>(heapGrowth));
  Check(after.handles == before.handles, "%d handles left behind",
        static_cast<int>(after.handles - before.handles));
  Check(after.freeTlsIndex == before.freeTlsIndex,
        "the first free TLS index moved from %u to %u (TLS indexes left behind)",
        before.freeTlsIndex, after.freeTlsIndex);
  Check(after.threads == before.threads, "%d threads left behind",
        static_cast<int>(after.threads - before.threads));
}

// ---------------------------------------------------------------------------
// The host's own exception: the one a debugger-aware program raises to name a
// thread, which its vectored handler is to see. The handler goes last in the
// chain, after any handler the DLL may have added.

constexpr uint32_t kThreadNameException = 0x406D1388u;
constexpr int32_t kContinueExecution = -1;
constexpr int32_t kContinueSearch = 0;

volatile long g_hostHandlerCalls;

int32_t __stdcall HostHandler(ExceptionPointers* pointers) {
  if (pointers->record->code != kThreadNameException) return kContinueSearch;
  ++g_hostHandlerCalls;
  return kContinueExecution;
}

bool HostSeesItsException() {
  const long before = g_hostHandlerCalls;
  const uintptr_t info[4] = {0x1000, reinterpret_cast<uintptr_t>("host worker"), ~uintptr_t{0}, 0};
  RaiseException(kThreadNameException, 0, 4, info);
  return g_hostHandlerCalls == before + 1;
}

// ---------------------------------------------------------------------------
// Using the DLL as a host that scans its plug-ins does.

using DefPropsFn = void(__cdecl*)(char*, int32_t*, EffectDefaults*);
using LoadFn = NativeEffect*(__cdecl*)(HostCallbackFn, int32_t, void*);
using UnloadFn = int32_t(__cdecl*)(NativeEffect*);

struct Exports {
  DefPropsFn defProps;
  LoadFn load;
  UnloadFn unload;
};

bool Find(void* module, Exports* out) {
  out->defProps = reinterpret_cast<DefPropsFn>(GetProcAddress(module, kExportDefProps));
  out->load = reinterpret_cast<LoadFn>(GetProcAddress(module, kExportLoad));
  out->unload = reinterpret_cast<UnloadFn>(GetProcAddress(module, kExportUnload));
  return out->defProps != nullptr && out->load != nullptr && out->unload != nullptr;
}

int32_t __cdecl QuietHost(void*, int32_t opcode, int32_t index, uint32_t) {
  return opcode == kOpQueryValue ? HostAnswer(opcode, index) : 0;
}

// What went wrong in naming a live instance, or null.
const char* CheckNames(NativeEffect* effect) {
  char buf[16];
  memset(buf, 0xEE, sizeof buf);
  effect->GetName(buf);
  if (memcmp(buf, "Diff\0\0\0\0\0\0\0\0\xEE", 13) != 0) return "GetName wrote the wrong bytes";
  memset(buf, 0xEE, sizeof buf);
  if (!effect->GetPinName(1, 0, buf) || memcmp(buf, "Input[1]\0\xEE", 10) != 0)
    return "GetPinName(1, 0) is not \"Input[1]\"";
  return nullptr;
}

// The exports found, the defaults read, an instance created, named and
// destroyed. What went wrong, or null.
const char* UseOnce(void* module) {
  Exports e;
  if (!Find(module, &e)) return "an export is missing";
  char name[16];
  memset(name, 0xEE, sizeof name);
  int32_t code = 0;
  EffectDefaults defaults;
  memset(&defaults, 0, sizeof defaults);
  e.defProps(name, &code, &defaults);
  if (memcmp(name, "Diff\0\0\0\0\0\0\0\0\xEE", 13) != 0) return "QXVELTDefProps: wrong name";
  const EffectDefaults expected = {{2, 3, 0, 0, 1}};
  if (code != 75 || memcmp(&defaults, &expected, sizeof defaults) != 0)
    return "QXVELTDefProps: wrong code or defaults";
  NativeEffect* effect = e.load(&QuietHost, 0x7A6, nullptr);
  if (effect == nullptr) return "LoadEffect returned null";
  const char* failure = CheckNames(effect);
  if (e.unload(effect) != 1) return "UnLoadEffect did not return 1";
  return failure;
}

// Failures of one kind over many cycles: counted, the first one kept.
struct Tally {
  const char* what;
  long count;
  long first;
  const char* firstFailure;
};

void Note(Tally& tally, long cycle, const char* failure) {
  if (failure == nullptr) return;
  if (tally.count++ == 0) {
    tally.first = cycle;
    tally.firstFailure = failure;
  }
}
void Note(Tally& tally, long cycle, bool ok, const char* failure) {
  Note(tally, cycle, ok ? nullptr : failure);
}

void CheckTally(const Tally& tally, long cycles) {
  Check(tally.count == 0, "%s: %ld of %ld cycles failed, the first (cycle %ld): %s", tally.what,
        tally.count, cycles, tally.first, tally.firstFailure);
}

// ---------------------------------------------------------------------------
// Floating-point state.

struct FpState {
  uint16_t x87;
  uint32_t mxcsr;
};
bool operator==(const FpState& a, const FpState& b) {
  return a.x87 == b.x87 && (a.mxcsr & 0xFFC0) == (b.mxcsr & 0xFFC0);
}
FpState ReadFp() { return FpState{ReadX87(), ReadMxcsr()}; }
void WriteFp(const FpState& s) {
  __asm__ volatile("fldcw %0" : : "m"(s.x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(s.mxcsr));
}
// A host's own choice, unlike any default: round toward zero and extended
// precision on the x87 unit; flush to zero, round toward zero, all exceptions
// masked and denormals as zero in SSE.
constexpr FpState kHostFp = {0x0F7F, 0xFFC0};

// ---------------------------------------------------------------------------

void RunCycles(const char* path, long cycles) {
  Scope("%ld load/unload cycles", cycles);
  const FpState initialFp = ReadFp();
  Tally load = {"LoadLibrary", 0, 0, nullptr};
  Tally use = {"using the DLL", 0, 0, nullptr};
  Tally unload = {"FreeLibrary", 0, 0, nullptr};
  Tally fp = {"floating-point state", 0, 0, nullptr};
  Tally exceptions = {"the host's exception", 0, 0, nullptr};
  const Figures before = Take();
  PrintFigures("after one load and unload", before);
  const long step = cycles >= 10 ? cycles / 10 : 1;
  for (long i = 0; i < cycles; ++i) {
    WriteFp(kHostFp);
    void* module = LoadLibraryA(path);
    const FpState afterLoad = ReadFp();
    WriteFp(initialFp);
    Note(fp, i, afterLoad == kHostFp, "LoadLibrary changed the loading thread's x87 or MXCSR");
    if (module == nullptr) {
      Note(load, i, "LoadLibraryA returned null");
      continue;
    }
    Note(exceptions, i, HostSeesItsException(),
         "did not reach the host's vectored handler while the DLL was loaded");
    Note(use, i, UseOnce(module));
    WriteFp(kHostFp);
    const bool freed = FreeLibrary(module) != 0;
    const FpState afterFree = ReadFp();
    WriteFp(initialFp);
    Note(fp, i, afterFree == kHostFp, "FreeLibrary changed the x87 or MXCSR state");
    Note(unload, i, freed, "FreeLibrary failed");
    Note(unload, i, GetModuleHandleA(path) == nullptr, "the DLL stayed loaded after FreeLibrary");
    Note(exceptions, i, HostSeesItsException(),
         "did not reach the host's vectored handler after the DLL was unloaded");
    if ((i + 1) % step == 0 && i + 1 < cycles) PrintFigures(Format("after %ld cycles", i + 1), Take());
  }
  const Figures after = Take();
  PrintFigures(Format("after %ld cycles", cycles), after);
  const Tally* const tallies[] = {&load, &use, &unload, &fp, &exceptions};
  for (const Tally* t : tallies) CheckTally(*t, cycles);
  CheckFlat(before, after);
}

// ---------------------------------------------------------------------------
// Threads of the host on either side of the load and the unload.

struct Worker {
  void* thread;
  void* work;  // set: use the DLL (module), then set done
  void* done;
  void* quit;  // set: end the thread
  void* module;
  const char* failure;
  FpState startFp;
};

uint32_t __stdcall WorkerMain(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  w.startFp = ReadFp();
  WaitForSingleObject(w.work, kInfinite);
  w.failure = w.module != nullptr ? UseOnce(w.module) : nullptr;
  SetEvent(w.done);
  WaitForSingleObject(w.quit, kInfinite);
  return 0;
}

bool Start(Worker& w) {
  memset(&w, 0, sizeof w);
  w.work = CreateEventA(nullptr, 0, 0, nullptr);
  w.done = CreateEventA(nullptr, 0, 0, nullptr);
  w.quit = CreateEventA(nullptr, 0, 0, nullptr);
  if (w.work == nullptr || w.done == nullptr || w.quit == nullptr) return false;
  w.thread = CreateThread(nullptr, 0, &WorkerMain, &w, 0, nullptr);
  return w.thread != nullptr;
}

void Use(Worker& w, void* module) {
  w.module = module;
  SetEvent(w.work);
  WaitForSingleObject(w.done, kInfinite);
}

void Stop(Worker& w) {
  SetEvent(w.quit);
  WaitForSingleObject(w.thread, kInfinite);
  void* const handles[] = {w.thread, w.work, w.done, w.quit};
  for (void* h : handles) CloseHandle(h);
}

void RunThreadRounds(const char* path, long rounds) {
  Scope("%ld rounds of host threads around the load and the unload", rounds);
  Tally use = {"using the DLL on a host thread", 0, 0, nullptr};
  Tally fp = {"a thread's floating-point state", 0, 0, nullptr};
  Tally unload = {"LoadLibrary and FreeLibrary", 0, 0, nullptr};
  // What the process's first threads cost it (Wine keeps the stack of a
  // thread that ended for the next one) is not the DLL's.
  Worker warmUp[4];
  for (Worker& w : warmUp)
    if (!Check(Start(w), "CreateThread failed")) return;
  for (Worker& w : warmUp) {
    Use(w, nullptr);
    Stop(w);
  }
  const Figures before = Take();
  PrintFigures("before the thread rounds", before);
  for (long i = 0; i < rounds; ++i) {
    // Started before the load: one ends while the DLL is loaded, one after
    // the unload. Started while the DLL is loaded: the same.
    Worker early[2], late[2];
    if (!Check(Start(early[0]) && Start(early[1]), "round %ld: CreateThread failed", i)) return;
    void* module = LoadLibraryA(path);
    if (module == nullptr) {
      Note(unload, i, "LoadLibraryA returned null");
      for (Worker& w : early) {
        Use(w, nullptr);
        Stop(w);
      }
      continue;
    }
    if (!Check(Start(late[0]) && Start(late[1]), "round %ld: CreateThread failed", i)) return;
    Worker* const all[] = {&early[0], &early[1], &late[0], &late[1]};
    for (Worker* w : all) {
      Use(*w, module);
      Note(use, i, w->failure);
    }
    Stop(early[0]);
    Stop(late[0]);
    Note(unload, i, FreeLibrary(module) != 0, "FreeLibrary failed");
    Stop(early[1]);
    Stop(late[1]);
    Note(fp, i, late[0].startFp == early[0].startFp && late[1].startFp == early[1].startFp,
         "a thread started while the DLL was loaded began with another x87 or MXCSR state");
    if (i == 0)
      printf("a host thread starts with x87 0x%04X, MXCSR 0x%04X before the load, "
             "x87 0x%04X, MXCSR 0x%04X while the DLL is loaded\n",
             early[0].startFp.x87, early[0].startFp.mxcsr, late[0].startFp.x87,
             late[0].startFp.mxcsr);
  }
  const Figures after = Take();
  PrintFigures(Format("after %ld thread rounds", rounds), after);
  const Tally* const tallies[] = {&use, &fp, &unload};
  for (const Tally* t : tallies) CheckTally(*t, rounds);
  CheckFlat(before, after);
}

// ---------------------------------------------------------------------------

void CheckTwoLoads(const char* path) {
  Scope("two loads, two frees");
  void* first = LoadLibraryA(path);
  void* second = LoadLibraryA(path);
  if (!Check(first != nullptr && first == second, "the two loads gave 0x%08X and 0x%08X",
             Word(first), Word(second)))
    return;
  Exports e;
  NativeEffect* effect = Find(first, &e) ? e.load(&QuietHost, 1, nullptr) : nullptr;
  Check(effect != nullptr, "no instance before the first free");
  Check(FreeLibrary(first) != 0, "the first FreeLibrary failed");
  Check(GetModuleHandleA(path) == first, "the DLL was unloaded by the first of two frees");
  const char* failure = UseOnce(first);
  Check(failure == nullptr, "after the first free: %s", failure);
  if (effect != nullptr) {
    failure = CheckNames(effect);
    Check(failure == nullptr, "the instance made before the first free: %s", failure);
    Check(e.unload(effect) == 1, "UnLoadEffect after the first free");
  }
  Check(FreeLibrary(second) != 0, "the second FreeLibrary failed");
  Check(GetModuleHandleA(path) == nullptr, "the DLL stayed loaded after the second free");
}

// A host's own software exception, raised from inside its callback while
// LoadEffect waits for the first query, passes through the DLL's frames to
// the host's handler. The DLL registers no handler of its own: it runs none
// of its clean-up (the instance's memory is not released) and stays usable.
constexpr uint32_t kHostError = 0xE0486F73u;

int32_t __cdecl RaisingHost(void*, int32_t opcode, int32_t index, uint32_t) {
  if (opcode == kOpQueryValue && index == 0) RaiseException(kHostError, 1, 0, nullptr);
  return 0;
}

// Structured exception handling, the native compiler's own extension.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wlanguage-extension-token"
bool LoadWithRaisingHost(LoadFn load) {
  bool caught = false;
  __try {
    load(&RaisingHost, 0, nullptr);
  } __except (_exception_code() == kHostError ? 1 : 0) {
    caught = true;
  }
  return caught;
}
#pragma clang diagnostic pop

void CheckHostExceptionThroughTheDll(const char* path) {
  Scope("a host exception from inside LoadEffect");
  void* module = LoadLibraryA(path);
  Exports e;
  if (!Check(module != nullptr && Find(module, &e), "cannot load %s", path)) return;
  const int64_t heapBefore = HeapBytes();
  Check(LoadWithRaisingHost(e.load), "the exception did not reach the host's __except");
  printf("a host exception out of LoadEffect's first query: heap in use %+ld bytes\n",
         static_cast<long>(HeapBytes() - heapBefore));
  const char* failure = UseOnce(module);
  Check(failure == nullptr, "the DLL afterwards: %s", failure);
  Check(FreeLibrary(module) != 0, "FreeLibrary failed");
}

struct VersionInfo {  // OSVERSIONINFOW
  uint32_t size;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platform;
  uint16_t servicePack[128];
};

void CheckWindowsVersion(const char* expected) {
  Scope("the Windows version");
  VersionInfo v;
  memset(&v, 0, sizeof v);
  v.size = sizeof v;
  if (!Check(RtlGetVersion(&v) == 0, "RtlGetVersion failed")) return;
  const char* got = Format("%u.%u", v.major, v.minor);
  printf("Windows %s.%u\n", got, v.build);
  if (expected != nullptr) Check(strcmp(got, expected) == 0, "is %s, expected %s", got, expected);
}

int Run(const char* path, long cycles, const char* version) {
  CheckWindowsVersion(version);
  void* handler = AddVectoredExceptionHandler(0, reinterpret_cast<void*>(&HostHandler));
  Scope("the host's vectored handler");
  Check(handler != nullptr, "AddVectoredExceptionHandler failed");
  Check(HostSeesItsException(), "does not see the host's exception before any load");
  // Once, so that what the first load of any DLL costs the process is not
  // counted as the plug-in's.
  printf("loading %s\n", path);
  fflush(nullptr);
  Scope("the first load");
  void* module = LoadLibraryA(path);
  if (!Check(module != nullptr, "LoadLibraryA failed, error %u", GetLastError())) return Summary();
  const char* failure = UseOnce(module);
  Check(failure == nullptr, "%s", failure);
  Check(FreeLibrary(module) != 0, "FreeLibrary failed");

  RunCycles(path, cycles);
  RunThreadRounds(path, cycles / 100 > 0 ? cycles / 100 : 1);
  CheckTwoLoads(path);
  CheckHostExceptionThroughTheDll(path);
  RemoveVectoredExceptionHandler(handler);
  return Summary();
}

long ParseCount(const char* text, long fallback) {
  if (text == nullptr || *text == 0) return fallback;
  long n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 100000000) return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

}  // namespace

extern "C" void mainCRTStartup() {
  int argc = 0;
  char** argv = nullptr;
  StartHost(&argc, &argv);
  const long cycles = ParseCount(argc > 2 ? argv[2] : nullptr, 10000);
  if (argc < 2 || cycles <= 0) {
    printf("usage: load_cycles.exe DLL [CYCLES [MAJOR.MINOR]]\n");
    ExitProcess(2);
  }
  ExitProcess(static_cast<uint32_t>(Run(argv[1], cycles, argc > 3 ? argv[3] : nullptr)));
}
