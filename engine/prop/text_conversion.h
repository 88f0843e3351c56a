// Conversions between the string types of the store and UTF-8, the text the
// engine works in (log lines, names, everything it hands out). Strings are
// UTF-16LE in a Unicode store and 8-bit text in a Windows code page in an
// ANSI store; the reader turns both into UTF-8 and the writer turns UTF-8
// back into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/prop/property_value.h"

namespace veltra::prop {

// Windows-1252, the code page of 8-bit texts that name none.
inline constexpr uint32_t kDefaultCodePage = 1252;

// The code page of an object's 8-bit texts from its PR_INTERNET_CPID and
// PR_MESSAGE_CODEPAGE values (0 when it has none): the first of them that is
// not 0, else `fallback`. Mail labelled US-ASCII or ISO-8859-1 is read as
// Windows-1252, which holds both, the way mail readers read it: such texts
// carry typographic dashes and quotes that the label's own character set
// lacks.
uint32_t textCodePage(uint32_t internetCodePage, uint32_t messageCodePage, uint32_t fallback);

// UTF-16LE code units (no terminator needed) to UTF-8; unpaired surrogates
// become U+FFFD.
std::string utf16ToUtf8(const char16_t* text, size_t units);

// UTF-8 to UTF-16LE; malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// 8-bit text in Windows code page `codePage` to UTF-8. Bytes the code page
// does not define are taken as Latin-1, so no text is lost entirely.
std::string codePageToUtf8(std::string_view text, uint32_t codePage);

// A PT_STRING8 value (in `codePage`) or a PT_UNICODE value as UTF-8; empty
// for a null text and for any other type.
std::string textValueToUtf8(const SPropValue& value, uint32_t codePage);

// UTF-8 to 8-bit text in Windows code page `codePage`; characters the code
// page lacks, and malformed sequences, become '?'.
std::string utf8ToCodePage(std::string_view text, uint32_t codePage);

}  // namespace veltra::prop
