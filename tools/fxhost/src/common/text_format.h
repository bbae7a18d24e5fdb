// printf-style formatting into a std::string, for fxhost's messages and
// reports.
#pragma once

#include <cstdarg>
#include <string>

namespace fxhost {

// MinGW's C++ library formats with its own printf, which takes the GNU
// conversions.
#if defined(__MINGW32__)
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string VFormat(const char* format, va_list args) __attribute__((format(gnu_printf, 1, 0)));
#else
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
#endif
// (VFormat: the same with the arguments in a va_list, which it leaves as it was.)

#if defined(_WIN32)
// The system's text for a Windows error code, in UTF-8, without its final
// newline and full stop; empty if the system has none.
std::string SystemErrorText(unsigned long code);
#endif

}  // namespace fxhost
