#include "common/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/console.h"

namespace fxhost {

void PrintError(const std::string& message) {
  std::fflush(stdout);
  WriteText(stderr, "fxhost: " + message + "\n");
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& known,
               ParsedArgs* parsed, std::string* error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    const OptionDef* def = nullptr;
    for (const auto& candidate : known)
      if (name == candidate.name) def = &candidate;
    if (def == nullptr) {
      *error = "unknown option '" + name + "'";
      return false;
    }
    if (def->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "option '" + name + "' needs a value";
        return false;
      }
      value = args[++i];
    } else if (!def->takesValue && inlineValue) {
      *error = "option '" + name + "' takes no value";
      return false;
    }
    parsed->options[name] = value;
  }
  return true;
}

bool ParseInt(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

}  // namespace fxhost
