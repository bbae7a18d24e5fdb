#include "common/json.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace fxhost {

namespace {

// A figure and an embedded text are kept in the document as binary values
// (which JSON text has no other use for) with these subtypes, and printed
// as their bytes.
constexpr uint8_t kFigure = 1;
constexpr uint8_t kEmbedded = 2;

Json Bytes(const std::string& text, uint8_t subtype) {
  return Json::binary(std::vector<uint8_t>(text.begin(), text.end()), subtype);
}

std::string Quoted(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void NewLine(int depth, std::string* out) {
  *out += '\n';
  out->append(2 * static_cast<size_t>(depth), ' ');
}

// Another text's lines indented to start at `depth`.
void AppendEmbedded(const std::vector<uint8_t>& text, int depth, std::string* out) {
  const size_t start = out->size();
  for (uint8_t c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      NewLine(depth, out);  // a JSON string holds no raw new line: this is between values
    else
      *out += static_cast<char>(c);
  }
  while (out->size() > start && (out->back() == ' ' || out->back() == '\n')) out->pop_back();
}

bool AllObjects(const Json& array) {
  for (const Json& element : array)
    if (!element.is_object()) return false;
  return true;
}

// `depth`: the containers around value.
void Print(const Json& value, int depth, int expandDepth, std::string* out) {
  if (value.is_object() || value.is_array()) {
    const bool object = value.is_object();
    if (value.empty()) {
      *out += object ? "{}" : "[]";
      return;
    }
    const bool expand = depth < expandDepth || (!object && AllObjects(value));
    *out += object ? '{' : '[';
    bool first = true;
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (!first) *out += ',';
      if (expand)
        NewLine(depth + 1, out);
      else if (!first)
        *out += ' ';
      first = false;
      if (object) *out += Quoted(member.key()) + ": ";
      Print(member.value(), depth + 1, expandDepth, out);
    }
    if (expand) NewLine(depth, out);
    *out += object ? '}' : ']';
  } else if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    if (bytes.has_subtype() && bytes.subtype() == kEmbedded)
      AppendEmbedded(bytes, depth, out);
    else
      out->append(bytes.begin(), bytes.end());
  } else if (value.is_string()) {
    *out += Quoted(value.get_ref<const std::string&>());
  } else {
    *out += value.dump();
  }
}

}  // namespace

Json Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return Bytes(text, kFigure);
}

Json Dbfs(double level) {
  if (std::isinf(level) && level > 0) return "+inf";
  if (level <= 0 || std::isnan(level)) return nullptr;
  return Fixed(20.0 * std::log10(level), 4);
}

Json Embedded(const std::string& jsonText) { return Bytes(jsonText, kEmbedded); }

std::string JsonText(const Json& document, int expandDepth) {
  std::string text;
  Print(document, 0, expandDepth, &text);
  return text;
}

}  // namespace fxhost
