/*
 * Gathers what the report says of when and where fxhost ran, asking Windows through its wide
 * functions and other systems through POSIX calls. ThisRunPlace is handed the start time and reads
 * everything else at the moment it is called, with LocalTimeText and WorkingFolder doing part of
 * the work. A question the system does not answer leaves its field empty and never fails the run.
 */
#include "process/html/run_place.h"

#include "common/text_format.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>

#include "common/utf8.h"
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#ifndef FXHOST_VERSION
#define FXHOST_VERSION "0"
#endif

namespace fxhost {

std::string LocalTimeText(std::time_t time) {
  const std::tm* l = std::localtime(&time);
  if (l == nullptr) return "";
  // Copied before gmtime runs: the two functions may share one static buffer, and the second call
  // would overwrite the first result.
  const std::tm local = *l;
  const std::tm* u = std::gmtime(&time);
  if (u == nullptr) return "";
  const std::tm utc = *u;
  // The offset from UTC: the two clocks' difference, the day included.
  int days = local.tm_yday - utc.tm_yday;
  // tm_yday starts again at a new year, so the year decides. At +01:00, 00:30 on 1 January is
  // 23:30 UTC on 31 December: days is 1 and minutes 1440 - 23 * 60 = 60.
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  const long minutes = days * 1440L + (local.tm_hour - utc.tm_hour) * 60L + (local.tm_min - utc.tm_min);
  // The sign is printed apart from the digits: -210 minutes gives "-03:30", where dividing the
  // negative number would put a sign on both parts.
  const long size = minutes < 0 ? -minutes : minutes;
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return Format("%s %c%02ld:%02ld", text, minutes < 0 ? '-' : '+', size / 60, size % 60);
}

std::string WorkingFolder() {
#if defined(_WIN32)
  // Through the wide function: the ANSI one loses every name outside the
  // code page. The first call says how much room the name needs.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return "";
  std::vector<wchar_t> folder(size);
  const DWORD length = GetCurrentDirectoryW(size, folder.data());
  // Success returns the length without the terminator, so less than size. If the folder changed to
  // a longer name between the calls, the result is the room needed instead and the buffer holds no
  // name.
  return length > 0 && length < size ? Narrow(folder.data(), length) : "";
#else
  char folder[4096] = {};
  return getcwd(folder, sizeof folder) != nullptr ? folder : "";
#endif
}

RunPlace ThisRunPlace(std::time_t started) {
  RunPlace place;
  place.started = LocalTimeText(started);
  place.version = FXHOST_VERSION;
  place.folder = WorkingFolder();
#if defined(_WIN32)
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(name, &size)) place.host = Narrow(name, size);
  place.system = sizeof(void*) == 4 ? "Windows (32-bit build)" : "Windows";
  // Wine's ntdll says which version of it this is.
  using WineVersion = const char*(__cdecl*)();
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto wine = ntdll != nullptr ? reinterpret_cast<WineVersion>(
                                           reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                                     : nullptr;
  if (wine != nullptr) place.system += std::string(", under Wine ") + wine();
#else
  char name[256] = {};
  // One byte less than the array, because a name cut short may come back without a terminator; the
  // last zero then ends it.
  if (gethostname(name, sizeof name - 1) == 0) place.host = name;
  struct utsname system;
  if (uname(&system) == 0)
    place.system = std::string(system.sysname) + " " + system.release + " " + system.machine;
#endif
  return place;
}

}  // namespace fxhost
