#include "common/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fxhost {

std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string result;
  if (length < 0) {
    result = format;  // a format the library rejects: shown as it is
  } else if (static_cast<size_t>(length) < sizeof text) {
    result.assign(text, static_cast<size_t>(length));
  } else {
    std::vector<char> longer(static_cast<size_t>(length) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    result.assign(longer.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return result;
}

#if defined(_WIN32)
std::string SystemErrorText(unsigned long code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}
#endif

}  // namespace fxhost
