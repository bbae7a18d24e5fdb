// fxhost process: the command line of the null test of two renders, or of
// two folders of them.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

// Takes the arguments after "process" and returns the exit status.
int ProcessCommand(const std::vector<std::string>& args);

extern const char kProcessHelp[];

}  // namespace fxhost
