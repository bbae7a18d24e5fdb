/*
 * Runs a single check in a process of its own and reports how that process ended, what it printed
 * and which step it was in. Output travels through a pipe, which the parent keeps emptying while
 * the child runs; the step travels through a small shared mapping that outlives a crash of the
 * child. Both versions of RunInChild set up the channels, start the child, wait until it ends or
 * the time is up, and read the step only when the child is gone. The child's side is RunCheckHere,
 * reached directly after a fork, or through the command line on Windows.
 */
#include "validate/child.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/subprocess.h"

#if defined(_WIN32)
#include <windows.h>

#include "common/utf8.h"
#else
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

#include "host/calls.h"

namespace fxhost {

int RunCheckHere(const Check& check, const std::string& pluginPath, char* stepBuffer) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // nothing is lost if the check crashes
  Report report(stdout);
  if (stepBuffer != nullptr) report.ShareStep(stepBuffer, kStepBufferSize);
  // Such a check gets the path instead of an open library, because loading is part of what it
  // tests.
  if (check.runUnloaded != nullptr) {
    SetCallFindings(&report);
    check.runUnloaded(pluginPath, report);
  } else {
    Library library;
    std::string error;
    if (!library.Open(pluginPath, &error)) {
      // The "fail " prefix marks a finding for the parent, which strips it and shows the rest as
      // the reason the plug-in cannot be loaded.
      std::printf("fail %s\n", error.c_str());
      return kChildCannotLoad;
    }
    SetCallFindings(&report);
    check.run(library, report);
  }
  // The report is a local object, so the pointer to it must be withdrawn before it goes out of
  // scope.
  SetCallFindings(nullptr);
  std::fflush(stdout);
  return report.failed() ? kChildFailed : kChildPassed;
}

#if defined(_WIN32)

namespace {

// Reads a pipe to its end, on a thread of the system's own (the C++
// runtime's threads need a thread library this build need not have).
struct Drain {
  // Both members are borrowed from RunInChild, which must not close the pipe or use the string
  // until the thread has ended.
  HANDLE pipe;
  std::string* output;
};

DWORD WINAPI DrainPipe(void* context) {
  auto* drain = static_cast<Drain*>(context);
  char buffer[4096];
  DWORD got = 0;
  // The read fails once every write handle of the pipe is closed, and that ends the loop.
  while (ReadFile(drain->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    drain->output->append(buffer, got);
  return 0;
}

}  // namespace

ChildOutcome RunInChild(const Check& check, const std::string& pluginPath, int timeoutSeconds) {
  ChildOutcome outcome;
  const std::string self = SelfPath();
  if (self.empty()) {
    outcome.error = "cannot find this program's own path";
    return outcome;
  }
  // The mapping and the pipe are both created inheritable; otherwise their handles would mean
  // nothing in the child.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // With no file behind it the mapping starts out zeroed, so a child that dies before its first
  // step leaves an empty string.
  HANDLE stepMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                          kStepBufferSize, nullptr);
  char* stepView =
      stepMapping == nullptr
          ? nullptr
          : static_cast<char*>(MapViewOfFile(stepMapping, FILE_MAP_READ, 0, 0, kStepBufferSize));
  if (stepView == nullptr) {
    if (stepMapping != nullptr) CloseHandle(stepMapping);
    outcome.error = "cannot share memory with a child process";
    return outcome;
  }
  // Declared only once both the view and the mapping exist, it releases them on every return
  // below.
  struct Unmap {
    HANDLE mapping;
    char* view;
    ~Unmap() {
      UnmapViewOfFile(view);
      CloseHandle(mapping);
    }
  } unmap{stepMapping, stepView};
  // An inherited handle has the same value in the child, so its number can be passed as text. The
  // load cycles are passed too, as a new process starts with default options.
  std::wstring command = Widen(QuotedCommandLine(
      {self, "validate", "--run-check", check.name, "--load-cycles",
       std::to_string(Options().loadCycles), "--step-buffer",
       std::to_string(reinterpret_cast<uintptr_t>(stepMapping)), pluginPath}));

  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    outcome.error = "cannot create a pipe";
    return outcome;
  }
  // The read end belongs to the parent alone; only the write end is meant to pass to the child.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  // CreateProcessW may write to the command line it is given, so it gets the string's own buffer
  // and not a constant.
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    outcome.error = "cannot start " + self + " (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return outcome;
  }
  // While the parent holds its own copy of the write end, the pipe never reaches its end and the
  // reader would wait for ever.
  CloseHandle(writeEnd);
  CloseHandle(process.hThread);

  // The pipe is drained on its own thread so that a talkative child never
  // blocks on a full pipe while the parent waits for it.
  Drain drain{readEnd, &outcome.output};
  HANDLE reader = CreateThread(nullptr, 0, DrainPipe, &drain, 0, nullptr);
  if (reader == nullptr) DrainPipe(&drain);  // then the child must not fill the pipe
  const DWORD waited = WaitForSingleObject(process.hProcess, timeoutSeconds * 1000u);
  if (waited == WAIT_TIMEOUT) {
    // Termination is only requested here. The wait that follows makes sure that the child has
    // stopped writing before its exit code and step are read.
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (reader != nullptr) {
    // The output is complete, and free to be used by this thread, only after the reader has
    // finished.
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
  }
  CloseHandle(readEnd);
  outcome.code = code;
  outcome.step.assign(stepView, strnlen(stepView, kStepBufferSize));
  // The timeout is tested first because a terminated child has exit code 1, which would pass for a
  // failed check. Codes with the top bit set are taken as exceptions, such as 0xC0000005 for an
  // access violation.
  if (waited == WAIT_TIMEOUT)
    outcome.kind = ChildOutcome::kTimedOut;
  else if (code >= 0x80000000u)
    outcome.kind = ChildOutcome::kException;
  else
    outcome.kind = ChildOutcome::kExited;
  return outcome;
}

char* MapStepBuffer(const std::string& handle) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(handle.c_str(), &end, 10);
  // An empty text or one with trailing characters, such as "12x", is refused; the check then runs
  // without sharing its steps.
  if (end == handle.c_str() || *end != '\0') return nullptr;
  void* view = MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)),
                             FILE_MAP_WRITE, 0, 0, kStepBufferSize);
  return static_cast<char*>(view);
}

#else

// A forked child writes into the parent's shared mapping; nothing names it.
char* MapStepBuffer(const std::string&) { return nullptr; }

ChildOutcome RunInChild(const Check& check, const std::string& pluginPath, int timeoutSeconds) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    outcome.error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return outcome;
  }
  void* shared =
      mmap(nullptr, kStepBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    outcome.error =
        std::string("cannot share memory with a child process: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }
  char* stepBuffer = static_cast<char*>(shared);
  // Text still buffered at the fork would exist in both processes, and the child would send its
  // copy down the pipe as output of the check.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    outcome.error = std::string("cannot fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    munmap(shared, kStepBufferSize);
    return outcome;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    // _exit skips the exit handlers and static destructors copied from the parent. It does not
    // flush either, which is why RunCheckHere flushes stdout itself.
    _exit(RunCheckHere(check, pluginPath, stepBuffer));
  }
  close(fds[1]);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  auto remainingMs = [&deadline] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The result must not go below zero, since poll takes a negative timeout as no limit at all.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    pollfd fd{fds[0], POLLIN, 0};
    const int ready = poll(&fd, 1, remainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means that every write end is closed, which is normally the child's exit.
    if (got <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);

  int status = 0;
  if (timedOut) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    // The pipe closed; the child is exiting, or it closed its output and hangs.
    for (;;) {
      // The wait does not block, so the deadline that limited the reading also limits a child that
      // closed its output but goes on running.
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (remainingMs() == 0) {
        timedOut = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The child has been waited for by now, so nothing writes to the buffer. The length is bounded
  // in case it holds no NUL.
  outcome.step.assign(stepBuffer, strnlen(stepBuffer, kStepBufferSize));
  munmap(shared, kStepBufferSize);
  // A timeout takes precedence over the wait status, which would otherwise show the parent's own
  // SIGKILL as a crash.
  if (timedOut)
    outcome.kind = ChildOutcome::kTimedOut;
  else
    SetWaitStatus(status, &outcome);
  return outcome;
}


#endif

}  // namespace fxhost
