// The commands of fxhost. Each takes the arguments after its name and
// returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "common/options.h"
#include "process/process_command.h"
#include "validate/validate.h"

namespace fxhost {

int InfoCommand(const std::vector<std::string>& args);

// Its options, usage and help text.
const CommandLine& InfoCommandLine();

}  // namespace fxhost
