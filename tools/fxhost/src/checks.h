// The conformance checks of validate: each drives a fresh instance of the
// plug-in through its exports and slots and compares what it sees with the
// host-visible behaviour the effect must have.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fxhost {

// What a check found. Lines go out at once to a live stream (a check in a
// child process writes them to its pipe, so that they survive a crash) or
// are kept for the caller.
class Report {
 public:
  explicit Report(FILE* live = nullptr) : live_(live) {}

  // Names what the check does next; the runner shows the last step when a
  // check crashes or hangs.
  void Step(const std::string& what);
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool failed() const { return failures_ > 0; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& step() const { return step_; }

 private:
  FILE* live_;
  int failures_ = 0;
  std::string step_;
  std::vector<std::string> lines_;
};

struct Check {
  const char* name;
  const char* summary;
  void (*run)(const Library& library, Report& report);
};

const std::vector<Check>& AllChecks();

}  // namespace fxhost
