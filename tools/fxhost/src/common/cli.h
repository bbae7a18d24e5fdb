// Command-line plumbing shared by the commands: exit statuses, error lines,
// numbers, the arguments of a Windows command line (the options themselves
// are in options.h).
#pragma once

#include <string>
#include <vector>

namespace fxhost {

enum ExitStatus {
  kExitOk = 0,
  kExitChecksFailed = 1,  // validate: a check failed
  kExitUsage = 2,         // bad command line
  kExitPlugin = 3,        // plug-in cannot be loaded, lacks an export or cannot be driven
  kExitInput = 4,         // an input file cannot be read
  kExitUnsuitable = 5,    // inputs in an unsupported format, or not matching each other
  kExitOutput = 6,        // an output cannot be written
  kExitWrongResult = 7,   // process: the plug-in's results differ from the host's own
  kExitAboveThreshold = 8,  // process: the inputs differ by more than --fail-above; with
                            // folders, a pair fails or a file is missing
  kExitPairError = 9,       // process with folders: a pair could not be processed
};

// Prints "fxhost: <message>" as one line on stderr.
void PrintError(const std::string& message);

// Splits a Windows command line into its arguments, the program's name
// first, by the C runtime's rules: the name ends at a space outside quotes,
// with no escapes; then 2n backslashes and a quote give n backslashes and
// open or close quoting, 2n+1 backslashes and a quote give n backslashes and
// a quote, other backslashes are themselves, and "" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(const std::string& line);

#if defined(_WIN32)
// This process's arguments after the program's name, from the wide command
// line, as UTF-8 (main's argv has them in the ANSI code page, which loses
// what it lacks and maps look-alikes to other characters).
std::vector<std::string> CommandLineArguments();
#endif

// Parses a whole decimal number within [low, high].
bool ParseInt(const std::string& text, long low, long high, long* value);

// Parses a finite decimal number.
bool ParseNumber(const std::string& text, double* value);

}  // namespace fxhost
