// JSON values of the texts pelorin-cli prints on stdout: summaries and the
// items of a listing. Texts from a source can hold any bytes, so every one is
// made valid UTF-8 and has its control characters escaped.
#ifndef PELORIN_CLI_JSON_TEXT_H
#define PELORIN_CLI_JSON_TEXT_H

#include <string>
#include <string_view>

namespace pelorin::cli {

// A JSON string of the text; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// A JSON string of a path that keeps every byte: a byte that is not part of
// valid UTF-8 becomes the escape \udc80 to \udcff of its value (the lone
// surrogates of the "surrogateescape" convention, which Python's
// os.fsencode turns back into the byte).
std::string JsonPath(std::string_view path);

// The value as a JSON number when it is a plain decimal number of at most 19
// digits, else as a JSON string.
std::string JsonNumberOrString(std::string_view value);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_JSON_TEXT_H
