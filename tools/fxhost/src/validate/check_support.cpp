/*
 * Turns raw fields, byte ranges and recorded host calls into findings, and sets up the instance
 * that checks work on. An expectation compares the whole call summary as text, so the order and
 * number of calls count too. It covers everything since the list was last cleared, which the
 * fixture does once after loading.
 */
#include "validate/check_support.h"

#include <cstdio>
#include <cstring>

namespace fxhost {

std::string Quoted(const char* field, size_t size) {
  std::string text = "\"";
  for (size_t i = 0; i < size && field[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text + "\"";
}

long FirstDifference(const void* a, const void* b, size_t size) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; ++i)
    if (x[i] != y[i]) return static_cast<long>(i);
  return -1;
}

bool ExpectCalls(Report& r, const InstanceState& state, const char* after, const char* expected) {
  const std::string got = state.CallSummary();
  if (got == expected) return true;
  r.Fail("%s: host calls %s, expected %s", after, got.c_str(), expected);
  return false;
}

bool ExpectNoCalls(Report& r, const InstanceState& state, const char* after) {
  return ExpectCalls(r, state, after, "(none)");
}

void ExpectInt(Report& r, const char* what, long long got, long long expected) {
  if (got != expected) r.Fail("%s is %lld, expected %lld", what, got, expected);
}

Fixture::Fixture(const Library& library, Report& r) {
  r.Step("LoadEffect");
  instance_ = std::make_unique<Instance>(library, &state);
  if (!*instance_) r.Fail("LoadEffect returned null");
  // Calls made during LoadEffect would otherwise show up in the first ExpectCalls of a check.
  state.calls.clear();
}

int32_t HostValue0Of(Slots effect) {
  IoInfoRecord record{};
  effect.GetIoInfo(0, 0, &record);
  return record.word3;
}

uint8_t AddOutputOf(Slots effect) {
  // Neither 0 nor 1, so a GetProperty that writes nothing cannot pass for a valid mode.
  uint8_t value = 0xAA;
  effect.GetProperty(1, &value);
  return value;
}

}  // namespace fxhost
