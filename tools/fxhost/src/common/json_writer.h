// A small writer of one JSON value, indented by two spaces a level, for the
// reports of fxhost process.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cli.h"

namespace fxhost {

class JsonWriter {
 public:
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }

  // The key of the next value in an object.
  JsonWriter& Key(const std::string& key) {
    Separate();
    text_ += JsonString(key) + ": ";
    keyed_ = true;
    return *this;
  }

  JsonWriter& String(const std::string& value) { return Raw(JsonString(value)); }
  JsonWriter& Bool(bool value) { return Raw(value ? "true" : "false"); }
  JsonWriter& Null() { return Raw("null"); }
  JsonWriter& Int(int64_t value) { return Raw(std::to_string(static_cast<long long>(value))); }
  // A number with `decimals` digits after the point; null if not finite.
  JsonWriter& Number(double value, int decimals) {
    if (!std::isfinite(value)) return Null();
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return Raw(text);
  }

  // A linear level (full scale 1.0) in dBFS with four decimals: null for 0
  // (-inf dBFS, silence), the string "+inf" for an infinite level.
  JsonWriter& Dbfs(double level) {
    if (std::isinf(level) && level > 0) return String("+inf");
    if (level <= 0 || std::isnan(level)) return Null();
    return Number(20.0 * std::log10(level), 4);
  }

  // A value that a JsonWriter of its own wrote (a pair's summary, as
  // JsonSummary gives it), indented to sit at this level.
  JsonWriter& Embed(const std::string& json) {
    std::string value;
    const std::string indent(2 * counts_.size(), ' ');
    for (char c : json) {
      if (c == '\r') continue;
      value += c;
      if (c == '\n') value += indent;  // strings hold no raw new lines: they are escaped
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\n')) value.pop_back();
    return Raw(value);
  }

  const std::string& text() const { return text_; }

 private:
  JsonWriter& Open(char bracket) {
    Raw(std::string(1, bracket));
    counts_.push_back(0);
    return *this;
  }
  JsonWriter& Close(char bracket) {
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) Indent();
    text_ += bracket;
    return *this;
  }
  JsonWriter& Raw(const std::string& value) {
    if (!keyed_) Separate();
    keyed_ = false;
    text_ += value;
    return *this;
  }
  void Separate() {
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) text_ += ',';
    Indent();
  }
  void Indent() { text_ += '\n' + std::string(2 * counts_.size(), ' '); }

  std::string text_;
  std::vector<int> counts_;  // values written so far at each open level
  bool keyed_ = false;
};

}  // namespace fxhost
