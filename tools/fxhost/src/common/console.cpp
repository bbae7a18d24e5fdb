#include "common/console.h"

#include <cstdarg>

#include "common/text_format.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "common/utf8.h"
#endif

namespace fxhost {

void WriteText(std::FILE* stream, const std::string& text) {
#if defined(_WIN32)
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(stream);  // what the C library holds goes first
    const std::wstring wide = Widen(text);
    // In pieces the older consoles take at once, never between the two
    // halves of a surrogate pair.
    constexpr size_t kPiece = 8192;
    for (size_t done = 0; done < wide.size();) {
      size_t n = wide.size() - done < kPiece ? wide.size() - done : kPiece;
      if (n > 1 && wide[done + n - 1] >= 0xD800 && wide[done + n - 1] <= 0xDBFF) --n;
      DWORD written = 0;
      if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(n), &written, nullptr) ||
          written == 0)
        return;
      done += written;
    }
    return;
  }
#endif
  std::fwrite(text.data(), 1, text.size(), stream);
}

void PrintText(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  WriteText(stream, text);
}

}  // namespace fxhost
