// fxhost validate: the conformance checks on a plug-in binary.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

// Takes the arguments after "validate" and returns the exit status.
int ValidateCommand(const std::vector<std::string>& args);

extern const char kValidateHelp[];

}  // namespace fxhost
