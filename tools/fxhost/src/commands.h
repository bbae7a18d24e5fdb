// The commands of fxhost. Each takes the arguments after its name and
// returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

int InfoCommand(const std::vector<std::string>& args);
int ValidateCommand(const std::vector<std::string>& args);
int ProcessCommand(const std::vector<std::string>& args);

extern const char kInfoHelp[];
extern const char kValidateHelp[];
extern const char kProcessHelp[];

}  // namespace fxhost
