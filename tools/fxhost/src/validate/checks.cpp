// The list of checks, their groups and the findings of a check.
#include "validate/checks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace fxhost {

void Report::Step(const std::string& what) {
  step_ = what;
  if (stepBuffer_ != nullptr) {
    // Cuts a long step to leave room for the NUL: a buffer of 16 bytes takes 15 characters. The
    // shared size must be at least 1, since 0 - 1 would wrap to a huge length.
    const size_t length = std::min(what.size(), stepBufferSize_ - 1);
    std::memcpy(stepBuffer_, what.data(), length);
    stepBuffer_[length] = '\0';
  }
}

// With a live stream nothing is kept, so lines() and warnings() stay empty there; failed() still
// works because it uses the count.
void Report::Emit(const char* tag, const char* text, std::vector<std::string>* kept) {
  if (live_ != nullptr) {
    std::fprintf(live_, "%s %s\n", tag, text);
    // Text still in the stream's buffer would be lost if the process crashed in the next call.
    std::fflush(live_);
  } else {
    kept->emplace_back(text);
  }
}

namespace {

std::string Format(const char* format, va_list args) {
  // Longer findings are cut to 1023 characters.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

}  // namespace

void Report::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  ++failures_;
  Emit("fail", text.c_str(), &lines_);
}

void Report::FailOnce(const std::string& key, const char* format, ...) {
  // A repeated key returns before the count, so it adds neither a line nor a failure.
  if (!onceKeys_.insert(key).second) return;
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  ++failures_;
  Emit("fail", text.c_str(), &lines_);
}

void Report::Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  // Warnings share the key set with FailOnce; the prefix keeps a warning's text from blocking a
  // failure whose key reads the same.
  if (onceKeys_.insert("warn|" + text).second) Emit("warn", text.c_str(), &warnings_);
}

ValidateOptions& Options() {
  static ValidateOptions options;
  return options;
}

const std::vector<CheckGroup>& CheckGroups() {
  static const std::vector<CheckGroup> groups = {
      {"exports", "the three exported functions"},
      {"lifetime", "creating and destroying instances"},
      {"slots", "the slots with fixed answers"},
      {"names", "the effect and pin names"},
      {"hostvalues", "the two host values and the I/O info"},
      {"properties", "registering, setting and reading the two properties"},
      {"pintype", "propagating a new pin type"},
      {"process", "block processing as the host configures it"},
      {"records", "pin records as a host can hand them, between guard pages"},
      {"abi", "the calling convention of every export and slot"},
      {"fpenv", "the floating-point environment around every call"},
      {"load", "loading and unloading the library as a host does"},
  };
  return groups;
}

const std::vector<Check>& AllChecks() {
  static const std::vector<Check> checks = [] {
    std::vector<Check> all;
    for (auto part : {ExportChecks, SlotChecks, PropertyChecks, ProcessChecks, RecordChecks,
                      AbiChecks, LoadChecks})
      for (const Check& check : part()) all.push_back(check);
    // Group by group, in the order of CheckGroups(), each group in its own order.
    std::vector<Check> ordered;
    for (const CheckGroup& group : CheckGroups()) {
      // The name must continue with a dot right after the group's name, so "load" takes "load.x"
      // but not "loader.x".
      const size_t length = std::strlen(group.name);
      for (const Check& check : all)
        if (std::strncmp(check.name, group.name, length) == 0 && check.name[length] == '.')
          ordered.push_back(check);
    }
    // Without this, a check with a mistyped prefix would be dropped and never run, with nothing to
    // show for it.
    if (ordered.size() != all.size()) std::abort();  // a check outside every group
    return ordered;
  }();
  return checks;
}

}  // namespace fxhost
