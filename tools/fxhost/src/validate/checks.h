// The conformance checks of validate: each drives the plug-in through its
// exports and slots as a host does and compares what it sees with the
// host-visible behaviour the effect must have. The checks live in one file per
// group (checks_*.cpp); this header is what the runner sees of them.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/plugin_host.h"

namespace fxhost {

// What a check found. Lines go out at once to a live stream (a check in a
// child process writes them to its pipe, so that they survive a crash) or
// are kept for the caller.
class Report : public CallFindings {
 public:
  explicit Report(FILE* live = nullptr) : live_(live) {}

  // Names what the check does next; the runner shows the last step when a
  // check crashes or hangs.
  void Step(const std::string& what);
  // Step also writes the step, NUL-terminated, into buffer, which the runner
  // reads when the check's process has ended.
  void ShareStep(char* buffer, size_t size) {
    stepBuffer_ = buffer;
    stepBufferSize_ = size;
  }
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A failure reported only the first time its key comes up, for faults that
  // every call of a kind would repeat.
  void FailOnce(const std::string& key, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // A finding of the checks made on every call into the plug-in.
  void Found(const std::string& key, const std::string& text) override {
    FailOnce(key, "%s", text.c_str());
  }
  // Something a developer should know that is not a failure; once per text.
  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool failed() const { return failures_ > 0; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::string& step() const { return step_; }

 private:
  void Emit(const char* tag, const char* text, std::vector<std::string>* kept);

  FILE* live_;
  char* stepBuffer_ = nullptr;
  size_t stepBufferSize_ = 0;
  int failures_ = 0;
  std::string step_;
  std::vector<std::string> lines_;
  std::vector<std::string> warnings_;
  std::set<std::string> onceKeys_;
};

struct Check {
  const char* name;  // group.name
  const char* what;  // what it checks, in one line
  const char* why;   // why a host cares, in one line
  // Runs with the plug-in loaded by the runner.
  void (*run)(const Library& library, Report& report);
  // Instead of run: loads (and unloads) the plug-in itself, from a process in
  // which it is not loaded yet.
  void (*runUnloaded)(const std::string& path, Report& report) = nullptr;
};

struct CheckGroup {
  const char* name;  // the prefix of its checks' names
  const char* what;
};

// Every check, group by group in the order of CheckGroups().
const std::vector<Check>& AllChecks();
const std::vector<CheckGroup>& CheckGroups();

// Settings of a validate run that checks read.
struct ValidateOptions {
  long loadCycles = 300;  // --load-cycles
};
ValidateOptions& Options();

// The checks of each group (checks_*.cpp).
std::vector<Check> ExportChecks();    // exports, lifetime
std::vector<Check> SlotChecks();      // slots, names, hostvalues
std::vector<Check> PropertyChecks();  // properties, pintype
std::vector<Check> ProcessChecks();   // process
std::vector<Check> RecordChecks();    // records
std::vector<Check> AbiChecks();       // abi, fpenv
std::vector<Check> LoadChecks();      // load

}  // namespace fxhost
