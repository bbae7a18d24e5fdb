// When and where this run of fxhost happens, as far as it knows, for the
// report: the local time, the machine, the working folder, the system and
// fxhost's version.
#pragma once

#include <ctime>
#include <string>

namespace fxhost {

struct RunPlace {
  std::string started;  // "2025-01-31 14:05:09 +01:00", local time
  std::string host;     // the machine's name
  std::string folder;   // the working folder
  std::string system;   // "Linux 6.1.0-18-amd64 x86_64", "Windows (32-bit build), under Wine 8.0"
  std::string version;  // fxhost's
};

// The place of this run, its time being `started`.
RunPlace ThisRunPlace(std::time_t started);

// The working folder; "" if it cannot be told.
std::string WorkingFolder();

// A time as local time with its offset from UTC.
std::string LocalTimeText(std::time_t time);

}  // namespace fxhost
