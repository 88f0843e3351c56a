#include "cli/json_text.h"

#include <cstdint>
#include <cstdio>

#include "cli/printable_text.h"

namespace pelorin::cli {

namespace {

void AppendEscaped(std::string& json, char c) {
  switch (c) {
    case '"': json += "\\\""; break;
    case '\\': json += "\\\\"; break;
    case '\n': json += "\\n"; break;
    case '\r': json += "\\r"; break;
    case '\t': json += "\\t"; break;
    default:
      if (uint8_t(c) < 0x20 || c == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
        json += escaped;
      } else {
        json += c;
      }
  }
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : ValidUtf8(text)) AppendEscaped(json, c);
  return json + "\"";
}

std::string JsonPath(std::string_view path) {
  std::string json = "\"";
  while (!path.empty()) {
    const size_t length = Utf8SequenceLength(path);
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", unsigned(uint8_t(path[0])));
      json += escaped;
      path.remove_prefix(1);
      continue;
    }
    for (const char c : path.substr(0, length)) AppendEscaped(json, c);
    path.remove_prefix(length);
  }
  return json + "\"";
}

std::string JsonNumberOrString(std::string_view value) {
  const bool number = !value.empty() && value.size() < 20 && value.find_first_not_of("0123456789") == std::string::npos;
  return number ? std::string(value) : JsonString(value);
}

}  // namespace pelorin::cli
