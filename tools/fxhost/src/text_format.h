// printf-style formatting into a std::string, for fxhost's messages and
// reports.
#pragma once

#include <string>

namespace fxhost {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fxhost
