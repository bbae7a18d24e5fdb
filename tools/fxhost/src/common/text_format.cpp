#include "common/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "common/utf8.h"
#endif

namespace fxhost {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = VFormat(format, args);
  va_end(args);
  return result;
}

std::string VFormat(const char* format, va_list args) {
  char text[256];
  va_list first;
  va_copy(first, args);
  const int length = std::vsnprintf(text, sizeof text, format, first);
  va_end(first);
  if (length < 0) return format;  // a format the library rejects: shown as it is
  if (static_cast<size_t>(length) < sizeof text) return std::string(text, static_cast<size_t>(length));
  std::vector<char> longer(static_cast<size_t>(length) + 1);
  va_list again;
  va_copy(again, args);
  std::vsnprintf(longer.data(), longer.size(), format, again);
  va_end(again);
  return std::string(longer.data(), static_cast<size_t>(length));
}

#if defined(_WIN32)
std::string SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text != nullptr ? Narrow(text, length) : "";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}
#endif

}  // namespace fxhost
