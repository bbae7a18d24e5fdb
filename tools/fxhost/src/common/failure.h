// An error that ends one run of fxhost process with an exit status and a
// one-line message.
#pragma once

#include <string>

namespace fxhost {

struct Failure {
  int status;
  std::string message;
};

[[noreturn]] inline void Fail(int status, const std::string& message) {
  throw Failure{status, message};
}

}  // namespace fxhost
