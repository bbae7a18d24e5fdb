// Where the plug-in's output first differed from fxhost's own result, and
// how often it did.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

// Where the plug-in's output first differed from fxhost's own result.
struct Mismatch {
  long long count = 0;
  int64_t frame = 0;
  int channel = 0;
  int output = 0;
  std::string got;
  std::string expected;
};

}  // namespace fxhost
