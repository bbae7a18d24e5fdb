// fxhost's output on stdout and stderr: UTF-8 text. On Windows a console is
// given it through WriteConsoleW, so that every character shows as itself
// whatever the console's code page; a pipe or a file is given the UTF-8
// bytes as they are, as on Linux.
#pragma once

#include <cstdio>
#include <string>

namespace fxhost {

// Writes text to stream (stdout or stderr), after what was printed to it
// before.
void WriteText(std::FILE* stream, const std::string& text);

// printf into WriteText.
#if defined(__MINGW32__)
void PrintText(std::FILE* stream, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
#else
void PrintText(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif

}  // namespace fxhost
