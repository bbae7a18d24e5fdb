// Runs one check in a child process: natively a fork of this process, on
// Windows a new process of this program with the hidden --run-check option.
#pragma once

#include <string>

#include "host/subprocess.h"
#include "validate/checks.h"

namespace fxhost {

// Exit statuses of a check's child process.
constexpr int kChildPassed = 0;
constexpr int kChildFailed = 1;
constexpr int kChildCannotLoad = 86;  // the plug-in could not be opened

// The child names the step it is in in memory it shares with the parent,
// which reads it when the child has ended: writing each step to the pipe
// would cost a system call per step (under Wine, milliseconds).
constexpr size_t kStepBufferSize = 512;

// Runs the check in a fresh process; the child loads the plug-in itself.
ChildOutcome RunInChild(const Check& check, const std::string& pluginPath, int timeoutSeconds);

// The child's side: loads the plug-in, runs the check with its lines going to
// stdout and its steps to stepBuffer (kStepBufferSize bytes, or null), and
// returns the child's exit status.
int RunCheckHere(const Check& check, const std::string& pluginPath, char* stepBuffer);

// A Windows child: the step buffer the parent named with --step-buffer (null
// if it cannot be mapped).
char* MapStepBuffer(const std::string& handle);

}  // namespace fxhost
