/*
 * Checks text for valid UTF-8 sequence by sequence and replaces what is invalid or a control
 * character. PrintableText works on the result of ValidUtf8, which its two-byte test relies on.
 */
#include "cli/printable_text.h"

#include <cstdint>

namespace pelorin::cli {

namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

}  // namespace

size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return uint8_t(text[i]); };
  // Reads the first byte unchecked, so the text must not be empty.
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed bounds refuse overlong forms after 0xE0 and 0xF0, surrogates after 0xED and
    // values above U+10FFFF after 0xF4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    const size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      valid += kReplacementCharacter;
      // Only one byte is dropped, so a cut-off E2 82 becomes two replacement characters.
      text.remove_prefix(1);
    } else {
      valid.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return valid;
}

std::string PrintableText(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string printable;
  printable.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const uint8_t c = uint8_t(valid[i]);
    // Newline and tab fall below 0x20 and become '?' too.
    if (c < 0x20 || c == 0x7F) {
      printable += '?';
    } else if (c == 0xC2 && i + 1 < valid.size() && uint8_t(valid[i + 1]) <= 0x9F) {
      printable += '?';  // U+0080 to U+009F; a valid 0xC2 lead is always followed by 0x80 or more
      ++i;
    } else {
      printable += char(c);
    }
  }
  return printable;
}

}  // namespace pelorin::cli
