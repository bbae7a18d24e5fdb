// Command-line plumbing shared by the commands: exit statuses, error lines,
// numbers (the options themselves are in options.h).
#pragma once

#include <string>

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

// Parses a whole decimal number within [low, high].
bool ParseInt(const std::string& text, long low, long high, long* value);

// Escapes 8-bit text for a JSON string; bytes above 0x7F are taken as
// Latin-1, control characters as \u escapes.
std::string JsonString(const std::string& text);

}  // namespace fxhost
