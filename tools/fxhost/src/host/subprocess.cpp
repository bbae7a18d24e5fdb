#include "host/subprocess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "common/utf8.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>

extern char** environ;
#endif

namespace fxhost {

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');
      quoted += '"';
      backslashes = 0;
    } else {
      quoted.append(backslashes, '\\');
      quoted += c;
      backslashes = 0;
    }
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

std::string QuotedCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) line += (line.empty() ? "" : " ") + QuoteArgument(arg);
  return line;
}

#if defined(_WIN32)

std::string SelfPath() {
  // The path may be longer than MAX_PATH: a larger buffer until it fits.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::wstring self(size, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &self[0], size);
    if (length == 0) return "";
    if (length < size) return Narrow(self.data(), length);
  }
  return "";
}

int AvailableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  int count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  if (count == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    count = static_cast<int>(info.dwNumberOfProcessors);
  }
  return count > 0 ? count : 1;
}

namespace {
// A child that inherited another child's pipe would hold it open, and the
// parent would not see that pipe end until both had ended. Where Windows can
// be told which handles a child inherits (Vista on), each child gets its
// own pipe ends only, and children start at once; elsewhere (XP) they start
// one at a time, and only the ends of the one starting are inheritable.
struct HandleListCalls {
  BOOL(WINAPI* initialize)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T) = nullptr;
  BOOL(WINAPI* update)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID,
                       PSIZE_T) = nullptr;
  void(WINAPI* destroy)(LPPROC_THREAD_ATTRIBUTE_LIST) = nullptr;
};

const HandleListCalls& HandleList() {
  static const HandleListCalls calls = [] {
    HandleListCalls found;
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return found;
    found.initialize = reinterpret_cast<decltype(found.initialize)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "InitializeProcThreadAttributeList")));
    found.update = reinterpret_cast<decltype(found.update)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "UpdateProcThreadAttribute")));
    found.destroy = reinterpret_cast<decltype(found.destroy)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "DeleteProcThreadAttributeList")));
    if (found.initialize == nullptr || found.update == nullptr || found.destroy == nullptr)
      found = HandleListCalls{};
    return found;
  }();
  return calls;
}

std::mutex g_startMutex;

// Starts the child with exactly `inherit` inherited, where Windows allows,
// and the creation `flags`.
bool StartWithHandles(std::wstring& command, STARTUPINFOW& startup, HANDLE* inherit, DWORD count,
                      DWORD flags, PROCESS_INFORMATION* process) {
  const HandleListCalls& calls = HandleList();
  if (calls.initialize != nullptr) {
    SIZE_T size = 0;
    calls.initialize(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (calls.initialize(list, 1, 0, &size)) {
      bool started = false;
      if (calls.update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                       nullptr, nullptr)) {
        STARTUPINFOEXW extended{};
        extended.StartupInfo = startup;
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = list;
        started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE,
                                 flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &extended.StartupInfo, process) != 0;
      }
      calls.destroy(list);
      return started;
    }
  }
  return CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, process) != 0;
}

// The event by which the parent of process `pid` asks it to stop.
std::wstring StopRequestName(DWORD pid) { return L"Local\\fxhost-stop-" + std::to_wstring(pid); }

// A pipe from a child: the write end inheritable, for the child; the read end
// this process's own, read with overlapped I/O, so that one thread can wait
// on both of a child's pipes (a thread of its own for each child's standard
// error costs as much as a tenth of the child's start under Wine).
struct ChildPipe {
  HANDLE read = INVALID_HANDLE_VALUE;
  HANDLE write = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  char buffer[4096];
  bool open = false;

  ~ChildPipe() {
    if (write != INVALID_HANDLE_VALUE) CloseHandle(write);
    if (read != INVALID_HANDLE_VALUE) CloseHandle(read);
    if (event != nullptr) CloseHandle(event);
  }

  bool Create(std::string* error) {
    static std::atomic<unsigned> serial{0};
    const std::string name = "\\\\.\\pipe\\fxhost-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(serial++);
    // One instance, made here: no other process can take its place.
    read = CreateNamedPipeW(Widen(name).c_str(),
                            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0,
                            nullptr);
    if (read == INVALID_HANDLE_VALUE) {
      *error = "cannot create a pipe (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    write = CreateFileW(Widen(name).c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write == INVALID_HANDLE_VALUE) {
      *error = "cannot open a pipe (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      *error = "cannot create an event (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    overlapped.hEvent = event;
    open = true;
    return true;
  }

  // Starts a read; false once the child has closed its end.
  bool StartRead() {
    if (ReadFile(read, buffer, sizeof buffer, nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING)
      return true;  // either way, the event is set when it is done
    open = false;
    return false;
  }

  // The read started has ended (its event is set): its data to sink.
  void Finish(const OutputFn& sink) {
    DWORD got = 0;
    if (!GetOverlappedResult(read, &overlapped, &got, FALSE)) {
      open = false;  // ERROR_BROKEN_PIPE: the child closed its end
      return;
    }
    if (got > 0) sink(buffer, got);
  }

  // Ends a read in progress, before its buffer goes.
  void Cancel() {
    DWORD got = 0;
    CancelIo(read);
    GetOverlappedResult(read, &overlapped, &got, TRUE);
    open = false;
  }
};

// Reads both pipes until the child has closed both; sets stopEvent, if
// any, once *stop is true (looked at every 100 ms).
void ReadBoth(ChildPipe& out, ChildPipe& err, const OutputFn& onStdout, std::string* stderrText,
              const std::atomic<bool>* stop, HANDLE stopEvent) {
  const OutputFn toText = [stderrText](const char* p, size_t n) { stderrText->append(p, n); };
  ChildPipe* pipes[2] = {&out, &err};
  const OutputFn* sinks[2] = {&onStdout, &toText};
  for (ChildPipe* pipe : pipes) pipe->StartRead();
  for (;;) {
    HANDLE events[2];
    int which[2];
    DWORD count = 0;
    for (int k = 0; k < 2; ++k)
      if (pipes[k]->open) {
        events[count] = pipes[k]->event;
        which[count++] = k;
      }
    if (count == 0) return;
    if (stopEvent != nullptr && stop->load()) {
      SetEvent(stopEvent);
      stopEvent = nullptr;
    }
    const DWORD waited =
        WaitForMultipleObjects(count, events, FALSE, stopEvent != nullptr ? 100 : INFINITE);
    if (waited == WAIT_TIMEOUT) continue;
    if (waited >= WAIT_OBJECT_0 + count) {
      for (ChildPipe* pipe : pipes)
        if (pipe->open) pipe->Cancel();
      return;
    }
    const int k = which[waited - WAIT_OBJECT_0];
    pipes[k]->Finish(*sinks[k]);
    if (pipes[k]->open) pipes[k]->StartRead();
  }
}
}  // namespace

ChildOutcome RunProgram(const std::vector<std::string>& args, const OutputFn& onStdout,
                        std::string* stderrText, const std::atomic<bool>* stop) {
  ChildOutcome outcome;
  std::wstring command = Widen(QuotedCommandLine(args));

  ChildPipe out, err;
  PROCESS_INFORMATION process{};
  {
    std::unique_lock<std::mutex> lock(g_startMutex, std::defer_lock);
    if (HandleList().initialize == nullptr) lock.lock();
    if (!out.Create(&outcome.error) || !err.Create(&outcome.error)) return outcome;
    // No standard input: the child reads none.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    HANDLE inherited[2] = {out.write, err.write};
    // Held until its stop event exists, so that it finds the event at once.
    if (!StartWithHandles(command, startup, inherited, 2, stop != nullptr ? CREATE_SUSPENDED : 0,
                          &process))
      outcome.error =
          "cannot start " + args[0] + " (error " + std::to_string(GetLastError()) + ")";
    // The child's ends are the child's alone: the pipes end when it does.
    CloseHandle(out.write);
    CloseHandle(err.write);
    out.write = err.write = INVALID_HANDLE_VALUE;
  }
  if (!outcome.error.empty()) return outcome;
  // Without the event (it cannot be made) the child still runs, and only a
  // console's Ctrl-C stops it.
  HANDLE stopEvent = nullptr;
  if (stop != nullptr) {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, StopRequestName(process.dwProcessId).c_str());
    ResumeThread(process.hThread);
  }
  CloseHandle(process.hThread);

  ReadBoth(out, err, onStdout, stderrText, stop, stopEvent);
  if (stopEvent != nullptr) CloseHandle(stopEvent);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  outcome.code = code;
  outcome.kind = code >= 0x80000000u ? ChildOutcome::kException : ChildOutcome::kExited;
  return outcome;
}

namespace {

bool g_announceCrash = false;

LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (g_announceCrash) {
    // Written straight to the handle: the crash may have come while the C
    // library's stream lock was held.
    ChildOutcome outcome;
    outcome.kind = ChildOutcome::kException;
    outcome.code = code;
    char line[128];
    const int length = std::snprintf(line, sizeof line, "fxhost: crashed: exception 0x%08lX, %s\n",
                                     static_cast<unsigned long>(code), CrashName(outcome).c_str());
    DWORD written = 0;
    if (length > 0)
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written,
                nullptr);
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void PrepareCrashReporting(bool announce) {
  g_announceCrash = announce;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithExceptionCode);
}

namespace {
BOOL WINAPI EndWithControlCStatus(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ExitProcess(kControlCExit);
}

void (*g_onStopRequest)() = nullptr;

DWORD WINAPI WaitForStopRequest(void* event) {
  if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) g_onStopRequest();
  return 0;
}
}  // namespace

void PrepareInterruptStatus() { SetConsoleCtrlHandler(EndWithControlCStatus, TRUE); }

void WatchStopRequest(void (*stop)()) {
  const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, StopRequestName(GetCurrentProcessId()).c_str());
  if (event == nullptr) return;  // not started by RunProgram with a stop flag
  g_onStopRequest = stop;
  const HANDLE thread = CreateThread(nullptr, 0, WaitForStopRequest, event, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

std::string CrashName(const ChildOutcome& outcome) {
  switch (outcome.code) {
    case 0xC0000005u: return "access violation";
    case 0xC000001Du: return "illegal instruction";
    case 0xC0000094u: return "integer division by zero";
    case 0xC0000095u: return "integer overflow";
    case 0xC00000FDu: return "stack overflow";
    case 0xC0000374u: return "heap corruption";
    case 0xC0000409u: return "stack buffer overrun";
    case 0x80000003u: return "breakpoint";
    default: return "exception";
  }
}

#else  // POSIX

void PrepareCrashReporting(bool) {}

void PrepareInterruptStatus() {}

void WatchStopRequest(void (*)()) {}

std::string CrashName(const ChildOutcome& outcome) {
  switch (outcome.code) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

std::string SelfPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof self) return "";
  return std::string(self, static_cast<size_t>(length));
}

int AvailableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

namespace {
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int end : fd)
      if (end >= 0) close(end);
  }
  void CloseEnd(int k) {
    close(fd[k]);
    fd[k] = -1;
  }
};
}  // namespace

ChildOutcome RunProgram(const std::vector<std::string>& args, const OutputFn& onStdout,
                        std::string* stderrText, const std::atomic<bool>* stop) {
  ChildOutcome outcome;
  Pipe out, err;
  // Close-on-exec: no other child started meanwhile inherits these ends.
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) {
    outcome.error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  // The child starts with no signal blocked and the default actions of the
  // signals that end a run, whatever this thread has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  out.CloseEnd(1);
  err.CloseEnd(1);
  if (started != 0) {
    outcome.error = "cannot start " + args[0] + ": " + std::strerror(started);
    return outcome;
  }

  bool interrupted = false;
  char buffer[4096];
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (!interrupted && stop != nullptr && stop->load()) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    const int ready = poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2 && ready > 0; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[k].fd = -1;  // poll skips it from now on
        --open;
      } else if (k == 0) {
        onStdout(buffer, static_cast<size_t>(got));
      } else {
        stderrText->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  SetWaitStatus(status, &outcome);
  return outcome;
}

void SetWaitStatus(int status, ChildOutcome* outcome) {
  if (WIFSIGNALED(status)) {
    outcome->kind = ChildOutcome::kSignaled;
    outcome->code = static_cast<unsigned>(WTERMSIG(status));
  } else {
    outcome->kind = ChildOutcome::kExited;
    outcome->code = static_cast<unsigned>(WEXITSTATUS(status));
  }
}

#endif

}  // namespace fxhost
