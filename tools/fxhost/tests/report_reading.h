// What the tests read back from an HTML report: the text of its elements,
// the pairs' summaries and its pictures, unpacked (base64 of zlib's deflate)
// as the report's script unpacks them.
#pragma once

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace fxhost_test {

// The text packed in base64; "(not zlib)" when it does not inflate.
inline std::string UnpackPicture(const std::string& base64) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  int bits = 0;
  unsigned value = 0;
  for (char c : base64) {
    const char* at = c == '=' || c == '\0' ? nullptr : std::strchr(kDigits, c);
    if (at == nullptr) break;
    value = value << 6 | static_cast<unsigned>(at - kDigits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  std::string text(8u << 20, '\0');
  uLongf size = static_cast<uLongf>(text.size());
  if (uncompress(reinterpret_cast<Bytef*>(&text[0]), &size,
                 reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size())) != Z_OK)
    return "(not zlib)";
  text.resize(size);
  return text;
}

// HTML text back to plain text.
inline std::string HtmlUnescaped(std::string text) {
  const char* entities[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
                               {"&amp;", "&"}};
  for (const auto& e : entities)
    for (size_t at = 0; (at = text.find(e[0], at)) != std::string::npos; at += std::strlen(e[1]))
      text.replace(at, std::strlen(e[0]), e[1]);
  return text;
}

// The text between each `open` and the next `close`, in order.
inline std::vector<std::string> AllBetween(const std::string& html, const std::string& open,
                                           const std::string& close) {
  std::vector<std::string> found;
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const size_t start = at + open.size();
    const size_t end = html.find(close, start);
    if (end == std::string::npos) break;
    found.push_back(html.substr(start, end - start));
  }
  return found;
}

// The report's pictures, unpacked, in the order of its sections.
inline std::vector<std::string> ReportPictures(const std::string& html) {
  std::vector<std::string> pictures;
  for (const auto& packed : AllBetween(html, " data-picture=\"", "\"")) pictures.push_back(UnpackPicture(packed));
  return pictures;
}

// The pairs' summaries as JSON text, in the order of its sections.
inline std::vector<std::string> ReportSummaries(const std::string& html) {
  std::vector<std::string> summaries;
  for (const auto& text : AllBetween(html, "<summary>the pair's summary as JSON</summary><pre>", "</pre>"))
    summaries.push_back(HtmlUnescaped(text));
  return summaries;
}

}  // namespace fxhost_test
