// fxhost process: the command line of the null test of two renders, or of
// two folders of them.
#pragma once

#include <string>
#include <vector>

#include "common/options.h"

namespace fxhost {

// Takes the arguments after "process" and returns the exit status.
int ProcessCommand(const std::vector<std::string>& args);

// Its options, usage and help text.
const CommandLine& ProcessCommandLine();

}  // namespace fxhost
