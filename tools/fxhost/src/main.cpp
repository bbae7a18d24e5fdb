// fxhost: a reference host for effect plug-ins of this interface. It loads a
// plug-in library by path and drives it only through its three exports and
// the slots of its operation table, as the host application does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common/cli.h"
#include "common/options.h"
#include "host/subprocess.h"

#ifndef FXHOST_VERSION
#define FXHOST_VERSION "0"
#endif

namespace {

// Every command's usage lines, from the commands' option tables, each line
// after `indent`: the synopsis of fxhost --help and of the README.
std::string Synopsis(const std::string& indent) {
  std::string text;
  for (const fxhost::CommandLine* line :
       {&fxhost::InfoCommandLine(), &fxhost::ValidateCommandLine(), &fxhost::ProcessCommandLine()})
    text += fxhost::UsageLines(*line, indent, indent);
  return text + indent + "fxhost help [COMMAND]      (or fxhost --help, fxhost COMMAND --help)\n";
}

const char kHelpTitle[] =
    "fxhost " FXHOST_VERSION " - reference host for the Diff effect plug-in interface\n";

const char kHelpBody[] =
    "Commands:\n"
    "  info      show what the plug-in reports: name, code, defaults, pins,\n"
    "            properties and I/O info\n"
    "  validate  run the conformance checks on the plug-in binary: results, pin\n"
    "            records, calling convention, floating-point environment and\n"
    "            load/unload cycles; each check in its own process, so that a\n"
    "            crash is one check's failure\n"
    "  process   run the plug-in on two audio files: output 2 = IN0 - IN1 (the null\n"
    "            test of two renders), or IN0 + IN1 with --add; on two folders,\n"
    "            every pair of files with the same relative path, in parallel\n"
    "\n"
    "PLUGIN is the path of the plug-in library (Diff.so, Diff.dll). fxhost serves\n"
    "the host callback itself: it keeps the pin types and property values, and it\n"
    "asks for a new pin type with the flag word = sample type | 0x100 (sample types\n"
    "0x42 64-bit float, 0x20 32-bit float, 0x04 32-bit signed, 0x08 16-bit signed,\n"
    "0x10 8-bit unsigned).\n"
    "\n"
    "Exit status:\n"
    "  0  success (validate: every check passed)\n"
    "  1  validate: a check failed\n"
    "  2  usage error (process: also a --block whose buffers do not fit in memory)\n"
    "  3  the plug-in cannot be loaded, lacks an export or cannot be driven\n"
    "  4  an input file is missing, unreadable or not audio\n"
    "  5  the inputs are unsuitable: unsupported sample format, or sample rates,\n"
    "     channel counts, sample formats or lengths that differ; with --match,\n"
    "     nothing that matches IN1 to IN0\n"
    "  6  an output cannot be written, or an output path names an input\n"
    "  7  process: the plug-in's output differs from the result fxhost computes\n"
    "  8  process: the inputs differ by more than --fail-above; with folders, a\n"
    "     pair failed (or differs, without --fail-above) or a file is missing\n"
    "  9  process with folders: a pair could not be processed\n";

std::string MainHelp() {
  return std::string(kHelpTitle) + "\nUsage:\n" + Synopsis("  ") + "\n" + kHelpBody;
}

int Help(const std::string& command) {
  if (command.empty()) {
    std::fputs(MainHelp().c_str(), stdout);
  } else if (command == "info") {
    std::fputs(HelpText(fxhost::InfoCommandLine()).c_str(), stdout);
  } else if (command == "validate") {
    std::fputs(HelpText(fxhost::ValidateCommandLine()).c_str(), stdout);
  } else if (command == "process") {
    std::fputs(HelpText(fxhost::ProcessCommandLine()).c_str(), stdout);
  } else {
    fxhost::PrintError("no such command '" + command + "' (see fxhost --help)");
    return fxhost::kExitUsage;
  }
  return fxhost::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A crash, the plug-in's or fxhost's own, ends fxhost with a line naming
  // the exception and the exception code as its status (after process has
  // removed its temporary files), not with a dialog or a debugger that may
  // end it with any status.
  fxhost::PrepareCrashReporting(true);
  // Ctrl-C ends it with the status Windows gives it, under Wine too.
  fxhost::PrepareInterruptStatus();
#if defined(_WIN32)
  // From the wide command line: main's argv has the names in the ANSI code
  // page, which loses what it lacks and maps look-alikes to others.
  (void)argc;
  (void)argv;
  std::vector<std::string> args = fxhost::CommandLineArguments();
#else
  std::vector<std::string> args(argv + 1, argv + argc);
#endif
  if (args.empty()) {
    std::fputs(MainHelp().c_str(), stderr);
    return fxhost::kExitUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help")
    return Help(args.empty() ? std::string() : args[0]);
  // The README's synopsis block, which a test compares with this.
  if (command == "--synopsis") {
    std::fputs(Synopsis("").c_str(), stdout);
    return fxhost::kExitOk;
  }
  if (command == "--version") {
    std::printf("fxhost %s\n", FXHOST_VERSION);
    return fxhost::kExitOk;
  }
  if (command == "info") return fxhost::InfoCommand(args);
  if (command == "validate") return fxhost::ValidateCommand(args);
  if (command == "process") return fxhost::ProcessCommand(args);
  fxhost::PrintError("unknown command '" + command + "' (see fxhost --help)");
  return fxhost::kExitUsage;
}
