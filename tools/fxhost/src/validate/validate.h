// fxhost validate: the conformance checks on a plug-in binary.
#pragma once

#include <string>
#include <vector>

#include "common/options.h"

namespace fxhost {

// Takes the arguments after "validate" and returns the exit status.
int ValidateCommand(const std::vector<std::string>& args);

// Its options, usage and help text.
const CommandLine& ValidateCommandLine();

}  // namespace fxhost
