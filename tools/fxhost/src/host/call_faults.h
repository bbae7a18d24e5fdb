// Where the checks of every call into the plug-in report for the commands
// that use the plug-in rather than judge it (process, info): the first call
// that breaks the calling convention or the floating-point state ends the
// command, with the plug-in's exit status and a message that names the call
// and what changed.
//
// The trampoline's bookkeeping (calls.cpp) is not shared between threads:
// whoever installs a CallFaults calls the plug-in from that one thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "host/calls.h"

namespace fxhost {

class CallFaults : public CallFindings {
 public:
  // Installed as the findings sink for its lifetime; the one before it comes
  // back afterwards.
  CallFaults();
  ~CallFaults() override;
  CallFaults(const CallFaults&) = delete;
  CallFaults& operator=(const CallFaults&) = delete;

  void Found(const std::string& key, const std::string& text) override;

  bool found() const { return !texts_.empty(); }
  // "plug-in PATH broke the calling convention: " and every finding so far,
  // in the order found, "; " between them.
  std::string Message(const std::string& pluginPath) const;
  // Fails with kExitPlugin and Message if anything was found. Cheap when
  // nothing was: it may follow every call.
  void Stop(const std::string& pluginPath) const {
    if (found()) StopNow(pluginPath);
  }

 private:
  [[noreturn]] void StopNow(const std::string& pluginPath) const;

  CallFindings* previous_;
  std::set<std::string> keys_;
  std::vector<std::string> texts_;
};

}  // namespace fxhost
