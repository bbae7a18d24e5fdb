#include "host/call_faults.h"

#include "common/cli.h"
#include "common/failure.h"

namespace fxhost {

CallFaults::CallFaults() : previous_(SetCallFindings(this)) {}

CallFaults::~CallFaults() { SetCallFindings(previous_); }

void CallFaults::Found(const std::string& key, const std::string& text) {
  if (keys_.insert(key).second) texts_.push_back(text);
}

std::string CallFaults::Message(const std::string& pluginPath) const {
  std::string message = "plug-in " + pluginPath + " broke the calling convention: ";
  for (size_t i = 0; i < texts_.size(); ++i) message += (i ? "; " : "") + texts_[i];
  return message;
}

void CallFaults::StopNow(const std::string& pluginPath) const {
  Fail(kExitPlugin, Message(pluginPath));
}

}  // namespace fxhost
