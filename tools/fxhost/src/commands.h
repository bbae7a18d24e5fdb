// The commands of fxhost. Each takes the arguments after its name and
// returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "process/process_command.h"
#include "validate/validate.h"

namespace fxhost {

int InfoCommand(const std::vector<std::string>& args);

extern const char kInfoHelp[];

}  // namespace fxhost
