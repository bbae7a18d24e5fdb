/*
 * Runs a child program, passes its standard output to a callback as it arrives, collects its
 * standard error and reports how it ended. Windows and POSIX have separate versions of the same
 * functions. In both, RunProgram creates two pipes, starts the child, closes its own copies of the
 * write ends, reads both pipes to their end and only then waits for the exit status. Both pipes
 * must be drained at the same time, by a second thread on Windows and by poll on POSIX, or a child
 * blocked on a full pipe would never finish.
 */
#include "subprocess.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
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
      // Doubles the pending backslashes and adds one to escape the quote itself: one backslash
      // before a quote becomes three.
      quoted.append(2 * backslashes + 1, '\\');
      quoted += '"';
      backslashes = 0;
    } else {
      quoted.append(backslashes, '\\');
      quoted += c;
      backslashes = 0;
    }
  }
  // The closing quote follows, so trailing backslashes are doubled too; otherwise the last one
  // would escape it.
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

#if defined(_WIN32)

std::string SelfPath() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  // A length equal to the buffer size means that the path was cut off; an empty string is returned
  // rather than part of a path.
  if (length == 0 || length >= sizeof self) return "";
  return std::string(self, length);
}

int AvailableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  int count = 0;
  // Each step clears the lowest set bit, so the loop runs once per processor this process may use:
  // 1011 goes to 1010, 1000 and 0, a count of 3.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  // Reached when the call fails or yields an empty mask; the system's processor count serves
  // instead.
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

// The functions are looked up at run time, so the program also loads where kernel32 lacks them.
// The static local is set up once, even when several threads arrive together.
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
    // All or nothing: callers test only initialize and then rely on the other two.
    if (found.initialize == nullptr || found.update == nullptr || found.destroy == nullptr)
      found = HandleListCalls{};
    return found;
  }();
  return calls;
}

// Taken by RunProgram only where HandleList found nothing, and held from creating the pipes until
// the write ends are closed, so that no other child starts while they are inheritable.
std::mutex g_startMutex;

// Starts the child with exactly `inherit` inherited, where Windows allows.
bool StartWithHandles(std::string& command, STARTUPINFOA& startup, HANDLE* inherit, DWORD count,
                      PROCESS_INFORMATION* process) {
  const HandleListCalls& calls = HandleList();
  if (calls.initialize != nullptr) {
    SIZE_T size = 0;
    // This first call only asks for the size the list needs; the second one initializes it in the
    // storage.
    calls.initialize(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (calls.initialize(list, 1, 0, &size)) {
      bool started = false;
      // The list refers to the caller's array of handles without copying it, so the array must
      // outlive the list.
      if (calls.update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                       nullptr, nullptr)) {
        STARTUPINFOEXA extended{};
        extended.StartupInfo = startup;
        // The larger size, together with the EXTENDED_STARTUPINFO_PRESENT flag, tells Windows that
        // the attribute list follows. Inheritance must still be switched on with TRUE; the list
        // only narrows it down.
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = list;
        started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &extended.StartupInfo, process) != 0;
      }
      calls.destroy(list);
      return started;
    }
  }
  return CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, process) != 0;
}

// Reads until the pipe ends. ReadFile fails once the last write end is closed and the data is used
// up, which is the normal way out.
void ReadAll(HANDLE pipe, const OutputFn& sink) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink(buffer, got);
}
}  // namespace

// Blocks until the child has ended. onStdout runs on the calling thread, while stderrText is
// filled by a second thread and must not be touched by the callback. It is complete on return
// because that thread is joined.
ChildOutcome RunProgram(const std::vector<std::string>& args, const OutputFn& onStdout,
                        std::string* stderrText, const std::atomic<bool>*) {
  ChildOutcome outcome;
  std::string command;
  for (const auto& arg : args) command += (command.empty() ? "" : " ") + QuoteArgument(arg);

  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  PROCESS_INFORMATION process{};
  {
    std::unique_lock<std::mutex> lock(g_startMutex, std::defer_lock);
    if (HandleList().initialize == nullptr) lock.lock();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
      outcome.error = "cannot create a pipe (error " + std::to_string(GetLastError()) + ")";
      return outcome;
    }
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
      outcome.error = "cannot create a pipe (error " + std::to_string(GetLastError()) + ")";
      CloseHandle(outRead);
      CloseHandle(outWrite);
      return outcome;
    }
    // CreatePipe made both ends inheritable; the read ends belong to the parent alone.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // No standard input: the child reads none.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    HANDLE inherited[2] = {outWrite, errWrite};
    if (!StartWithHandles(command, startup, inherited, 2, &process))
      outcome.error =
          "cannot start " + args[0] + " (error " + std::to_string(GetLastError()) + ")";
    // Closed whether or not the child started. A write end left open here would keep the pipe from
    // ending, and ReadAll would wait forever.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
  }
  if (!outcome.error.empty()) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return outcome;
  }
  CloseHandle(process.hThread);

  // Standard error on a thread of its own, so that neither pipe fills up
  // while the other is read.
  std::thread errors(
      [errRead, stderrText] { ReadAll(errRead, [stderrText](const char* p, size_t n) {
                                stderrText->append(p, n);
                              }); });
  ReadAll(outRead, onStdout);
  errors.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  // A child can close its output before it ends, so the exit code is asked for only after this
  // wait.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  outcome.code = code;
  // Codes with the top bit set are taken as exceptions, as Windows ends a crashed process with a
  // status such as 0xC0000005, an access violation.
  outcome.kind = code >= 0x80000000u ? ChildOutcome::kException : ChildOutcome::kExited;
  return outcome;
}

#else  // POSIX

std::string SelfPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  // readlink adds no terminating zero and cuts off silently, so a completely filled buffer counts
  // as a failure.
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
// Owns both ends of a pipe and closes those still open, so the early returns in RunProgram need no
// cleanup of their own.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int end : fd)
      if (end >= 0) close(end);
  }
  void CloseEnd(int k) {
    close(fd[k]);
    // Marks the end as closed; the destructor would otherwise close the number again, which may by
    // then belong to another file.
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
  // The copies on descriptors 1 and 2 do not carry close-on-exec, so they stay open in the child
  // while the original ends close.
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  // The child starts with no signal blocked and the default actions of the
  // signals that end a run, whatever this thread has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The two signal sets below take effect only with these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The pointers refer to the strings in args, which stay alive during the call. The list must end
  // with a null pointer.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write ends must go before reading starts, or read would never report the end.
  out.CloseEnd(1);
  err.CloseEnd(1);
  if (started != 0) {
    // posix_spawn returns the error number itself, so started is used here and not errno.
    outcome.error = "cannot start " + args[0] + ": " + std::strerror(started);
    return outcome;
  }

  bool interrupted = false;
  char buffer[4096];
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int open = 2;
  // Runs until both pipes have ended. The poll timeout of 100 ms lets the stop flag be seen even
  // when the child writes nothing.
  while (open > 0) {
    if (!interrupted && stop != nullptr && stop->load()) {
      // Sent once. The child has not been waited for yet, so pid cannot have passed to another
      // process. Reading goes on, so what it still writes while ending is kept.
      kill(pid, SIGINT);
      interrupted = true;
    }
    const int ready = poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) break;
    // After a timeout or an interrupted poll, ready is not positive and revents is not looked at.
    for (int k = 0; k < 2 && ready > 0; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // An ended pipe is reported by poll as well, and read then returns 0; a read error is
      // treated the same way.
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
  // Collects the status, which also removes the ended child from the process table; a signal
  // arriving meanwhile only repeats the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  SetWaitStatus(status, &outcome);
  return outcome;
}

// Expects the status of a child that has ended. The code is the signal number or the exit code
// depending on the kind: a child killed by SIGKILL gives kSignaled with 9, one that returned 3
// gives kExited with 3.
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
