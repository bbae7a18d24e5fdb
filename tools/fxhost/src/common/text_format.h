// printf-style formatting into a std::string, for fxhost's messages and
// reports.
#pragma once

#include <string>

namespace fxhost {

// MinGW's C++ library formats with its own printf, which takes the GNU
// conversions.
#if defined(__MINGW32__)
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

#if defined(_WIN32)
// The system's text for a Windows error code, without its final newline and
// full stop; empty if the system has none.
std::string SystemErrorText(unsigned long code);
#endif

}  // namespace fxhost
