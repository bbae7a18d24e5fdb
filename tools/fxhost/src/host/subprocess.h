// Running another program (fxhost itself, for one pair of files) as a child
// process, on Linux and on Windows: its standard output streamed to the
// caller, its standard error collected, and how it ended.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>


namespace fxhost {

// How a child process ended.
struct ChildOutcome {
  enum Kind { kExited, kSignaled, kException, kTimedOut, kStartFailed } kind = kStartFailed;
  unsigned code = 0;   // exit status, signal number or exception code
  std::string output;  // everything the child wrote to stdout and stderr
  std::string step;    // the last step the child named
  std::string error;   // why the child could not be started
};

// Prepares a process so that a crash ends it with the exception code as exit
// status rather than with a dialog or a debugger (Windows), with, if
// `announce`, a line on stderr naming the exception. No-op natively, where
// the signal ends the process and the shell names it.
void PrepareCrashReporting(bool announce = false);

// The exit status of a Windows process ended by Ctrl-C or Ctrl-Break
// (STATUS_CONTROL_C_EXIT).
constexpr unsigned kControlCExit = 0xC000013Au;

// From here on, Ctrl-C and Ctrl-Break that no handler installed later takes
// end the process with kControlCExit, as Windows's own default handler does
// (Wine's ends it with status 0, which a parent cannot tell from a run that
// printed nothing). No-op natively, where the signal ends the process.
void PrepareInterruptStatus();

// In a program that RunProgram started with a stop flag, calls stop() on a
// thread of its own once the parent asks it to stop (Windows). No-op
// natively, where the parent sends SIGINT instead.
void WatchStopRequest(void (*stop)());

// A short description of a signal or exception code ("SIGSEGV",
// "access violation").
std::string CrashName(const ChildOutcome& outcome);

// This program's own path, to start it again; empty if it cannot be found.
std::string SelfPath();

// The number of processors this process may run on (its affinity natively).
int AvailableProcessors();

// Quotes one argument by the rules the Windows C runtime uses to split a
// command line into argv.
std::string QuoteArgument(const std::string& argument);
// The arguments quoted and joined by spaces: a Windows command line.
std::string QuotedCommandLine(const std::vector<std::string>& args);

#if !defined(_WIN32)
// Sets outcome's kind and code from a status that waitpid gave.
void SetWaitStatus(int status, ChildOutcome* outcome);
#endif

using OutputFn = std::function<void(const char* data, size_t size)>;

// Runs args[0] with the arguments args[1...], in this process's folder and
// environment, with stdin shared. Every piece of its standard output goes to
// onStdout as it arrives (on the calling thread); its standard error is
// collected in *stderrText. Returns when it has ended: kExited with its exit
// status, kSignaled with the signal that ended it, kException with the
// exception code of a Windows crash, or kStartFailed with a reason.
//
// Once *stop is true the child is asked to stop, once, so that it removes
// its temporary files and ends: natively by SIGINT, under Windows through
// the event WatchStopRequest waits for (a console's Ctrl-C does not reach a
// child that was still being started, nor any child when it was sent to
// this process alone). Several threads may run programs at once.
ChildOutcome RunProgram(const std::vector<std::string>& args, const OutputFn& onStdout,
                        std::string* stderrText, const std::atomic<bool>* stop);

}  // namespace fxhost
