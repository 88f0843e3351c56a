#include "engine/prop/text_conversion.h"

#include <iconv.h>

#include <cerrno>

namespace veltra::prop {
namespace {

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the UTF-8 sequence at text[i]; answers the code point (U+FFFD for
// a malformed sequence) and sets `length` to the bytes it spans.
uint32_t decodeUtf8(std::string_view text, size_t i, size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  length = 1;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  } else {
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    length = text.size() - i;
    return 0xFFFD;
  }
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      length = k;
      return 0xFFFD;
    }
    code = (code << 6) | (next & 0x3F);
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
  return code;
}

// The iconv name of a Windows code page number.
std::string iconvName(uint32_t codePage) {
  if (codePage == 65001) return "UTF-8";
  if (codePage == 20127) return "US-ASCII";
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
  switch (codePage) {
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 52936: return "HZ";
    case 54936: return "GB18030";
    default: return "CP" + std::to_string(codePage);
  }
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// An iconv conversion descriptor for Windows code pages, falling back to
// Windows-1252 when iconv does not know the page; invalid only when iconv
// knows neither.
class CodePageConverter {
 public:
  CodePageConverter(bool toUtf8, uint32_t codePage) {
    for (uint32_t page : {codePage, kDefaultCodePage}) {
      const std::string name = iconvName(page);
      handle_ = toUtf8 ? iconv_open("UTF-8", name.c_str()) : iconv_open(name.c_str(), "UTF-8");
      if (valid()) break;
    }
  }
  ~CodePageConverter() {
    if (valid()) iconv_close(handle_);
  }
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `text`; at a sequence it cannot convert it calls
  // replace(out, in, inLeft), which appends a replacement and moves past
  // the sequence.
  template <typename Replace>
  std::string convert(std::string_view text, Replace replace) {
    std::string out;
    out.reserve(text.size() * 2);
    char* in = const_cast<char*>(text.data());  // iconv does not write its input
    size_t inLeft = text.size();
    char buffer[1024];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (result == static_cast<size_t>(-1) && errno != E2BIG) {
        replace(out, in, inLeft);
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  iconv_t handle_ = reinterpret_cast<iconv_t>(-1);
};

// Keeps an unconvertible byte as Latin-1.
void keepByteAsLatin1(std::string& out, char*& in, size_t& inLeft) {
  appendUtf8(out, static_cast<unsigned char>(*in));
  ++in;
  --inLeft;
}

}  // namespace

std::string textValueToUtf8(const SPropValue& value, uint32_t codePage) {
  switch (propType(value.ulPropTag)) {
    case PT_STRING8:
      return value.Value.lpszA != nullptr ? codePageToUtf8(value.Value.lpszA, codePage) : std::string();
    case PT_UNICODE:
      return value.Value.lpszW != nullptr ? utf16ToUtf8(value.Value.lpszW, unicodeLength(value.Value.lpszW))
                                          : std::string();
    default:
      return {};
  }
}

uint32_t textCodePage(uint32_t internetCodePage, uint32_t messageCodePage, uint32_t fallback) {
  constexpr uint32_t kUsAscii = 20127;
  constexpr uint32_t kLatin1 = 28591;
  const uint32_t named = internetCodePage != 0 ? internetCodePage : messageCodePage;
  if (named == 0) return fallback;
  return named == kUsAscii || named == kLatin1 ? kDefaultCodePage : named;
}

std::string utf16ToUtf8(const char16_t* text, size_t units) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    appendUtf8(out, code);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  size_t length = 0;
  for (size_t i = 0; i < text.size(); i += length) {
    uint32_t code = decodeUtf8(text, i, length);
    if (code >= 0x10000) {
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
  }
  return result;
}

std::string codePageToUtf8(std::string_view text, uint32_t codePage) {
  if (isAscii(text)) return std::string(text);
  CodePageConverter converter(true, codePage);
  if (!converter.valid()) {
    std::string out;
    for (char c : text) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  return converter.convert(text, keepByteAsLatin1);
}

std::string utf8ToCodePage(std::string_view text, uint32_t codePage) {
  if (isAscii(text)) return std::string(text);
  CodePageConverter converter(false, codePage);
  if (!converter.valid()) return std::string(text);
  return converter.convert(text, [](std::string& out, char*& in, size_t& inLeft) {
    out.push_back('?');
    size_t length = 0;
    decodeUtf8(std::string_view(in, inLeft), 0, length);
    in += length;
    inLeft -= length;
  });
}

}  // namespace veltra::prop
