// An error that ends one run of fxhost process with an exit status and a
// one-line message.
#pragma once

#include <cstdlib>
#include <new>
#include <string>

namespace fxhost {

struct Failure {
  int status;
  std::string message;
};

[[noreturn]] inline void Fail(int status, const std::string& message) {
  throw Failure{status, message};
}

// Throws std::bad_alloc when the environment variable FXHOST_FAIL_ALLOCATION
// is `what` ("block", "match", "resampler"): the allocation of that name
// fails, so that a test sees what fxhost says then without depending on the
// machine's memory.
inline void FailAllocationIfAsked(const char* what) {
  const char* asked = std::getenv("FXHOST_FAIL_ALLOCATION");
  if (asked != nullptr && std::string(asked) == what) throw std::bad_alloc();
}

}  // namespace fxhost
