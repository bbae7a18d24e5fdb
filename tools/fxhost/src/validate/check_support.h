// What the checks share: texts for findings, expectations on the host calls
// an operation made, and the fixture of one instance with its host state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/calls.h"
#include "host/plugin_host.h"
#include "validate/checks.h"

namespace fxhost {

// A quoted, escaped view of a NUL-terminated text in a field of size bytes.
std::string Quoted(const char* field, size_t size);

// The first offset where two byte ranges differ, or -1.
long FirstDifference(const void* a, const void* b, size_t size);

// Expects the calls recorded since the last clear to be exactly `expected`
// ("opcode/index" separated by spaces, "(none)" for no call).
bool ExpectCalls(Report& r, const InstanceState& state, const char* after, const char* expected);
bool ExpectNoCalls(Report& r, const InstanceState& state, const char* after);

void ExpectInt(Report& r, const char* what, long long got, long long expected);

// An instance with its host state, created by LoadEffect and destroyed by
// UnLoadEffect; its slots are called through the trampoline.
class Fixture {
 public:
  Fixture(const Library& library, Report& r);
  explicit operator bool() const { return static_cast<bool>(*instance_); }
  Slots operator->() const { return Slots(instance_->get()); }
  Slots slots() const { return Slots(instance_->get()); }
  QXEffect* get() const { return instance_->get(); }

  InstanceState state;  // declared first: it outlives the instance

 private:
  std::unique_ptr<Instance> instance_;
};

// Words 3 and 4 of the I/O info record carry hostValue0, the only place a
// host can see it.
int32_t HostValue0Of(Slots effect);
// The "Add Output" byte as GetProperty(1) reads it.
uint8_t AddOutputOf(Slots effect);

}  // namespace fxhost
