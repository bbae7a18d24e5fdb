/*
 * Writes error lines, splits a Windows command line and turns text into checked numbers. On
 * Windows the wide command line goes through UTF-8 into SplitCommandLine, and the program's name
 * is dropped. The number parsers leave *value untouched when they refuse a text.
 */
#include "common/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/console.h"

#if defined(_WIN32)
#include <windows.h>

#include "common/utf8.h"
#endif

namespace fxhost {

void PrintError(const std::string& message) {
  // Flushing stdout first puts earlier output before the error when both streams end in the same
  // place.
  std::fflush(stdout);
  WriteText(stderr, "fxhost: " + message + "\n");
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  // The program's name: up to a space outside quotes; quotes only group.
  std::string name;
  bool quoted = false;
  for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else
      name += line[i];
  }
  args.push_back(name);

  std::string arg;
  // Tells an empty argument from none: a pair of quotes with nothing inside sets it, so an empty
  // string is still pushed.
  bool inArg = false;
  quoted = false;
  while (i < line.size()) {
    const char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
      ++i;
      continue;
    }
    inArg = true;
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      // Three backslashes and a quote give one backslash and a literal quote. After two, the quote
      // is left for the next round, where it switches quoting.
      if (i < line.size() && line[i] == '"') {
        arg.append(n / 2, '\\');
        if (n % 2 == 1) {
          arg += '"';
          ++i;
        }
      } else {
        arg.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        arg += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    arg += c;
    ++i;
  }
  if (inArg) args.push_back(arg);
  return args;
}

#if defined(_WIN32)
std::vector<std::string> CommandLineArguments() {
  // Split after the conversion: the characters that the rules look at are
  // ASCII, and no byte of a longer UTF-8 character is one of them.
  const wchar_t* line = GetCommandLineW();
  std::vector<std::string> args = SplitCommandLine(Narrow(line, wcslen(line)));
  args.erase(args.begin());
  return args;
}
#endif

bool ParseInt(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success.
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // isfinite also refuses "inf", "nan" and overflow such as "1e999".
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

}  // namespace fxhost
