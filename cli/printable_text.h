// Texts from the engine and from file names reach a terminal, a log file and
// JSON. A hostile source can put any bytes into a subject or folder name, so
// what is printed is made safe first: no control character can move the
// cursor, clear the screen or split a line.
#ifndef PELORIN_CLI_PRINTABLE_TEXT_H
#define PELORIN_CLI_PRINTABLE_TEXT_H

#include <string>
#include <string_view>

namespace pelorin::cli {

// Length of the well-formed UTF-8 sequence at the start of a text that is not
// empty; 0 when there is none (overlong forms, surrogates and values past
// U+10FFFF are not well-formed).
size_t Utf8SequenceLength(std::string_view text);

// The text as valid UTF-8: every byte sequence that is not well-formed UTF-8
// becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// ValidUtf8 of the text with every control character (C0, DEL and C1) replaced
// by '?'.
std::string PrintableText(std::string_view text);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_PRINTABLE_TEXT_H
