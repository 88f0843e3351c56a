// Text conversions between the store's string types and UTF-8.
#include "engine/prop/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::prop {
namespace {

struct CodePageCase {
  const char* name;
  uint32_t codePage;
  std::string bytes;  // text in the code page
  std::string utf8;   // the same text in UTF-8
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, ConvertsBothWays) {
  const CodePageCase& c = GetParam();
  EXPECT_EQ(codePageToUtf8(c.bytes, c.codePage), c.utf8);
  EXPECT_EQ(utf8ToCodePage(c.utf8, c.codePage), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageTest,
    ::testing::Values(CodePageCase{"ascii", 1252, "Re: plain", "Re: plain"},
                      CodePageCase{"western", 1252, "Gr\xFC\xDF\x65 \x80", "Gr\u00FC\u00DFe \u20AC"},
                      CodePageCase{"cyrillic", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041F\u0440\u0438\u0432\u0435\u0442"},
                      CodePageCase{"latin2", 28592, "\xB1\xE6", "\u0105\u0107"},
                      CodePageCase{"unknownFallsBackToWestern", 4242, "caf\xE9", "caf\u00E9"}),
    [](const ::testing::TestParamInfo<CodePageCase>& param) { return std::string(param.param.name); });

// One rule for the reader and the writer: the internet code page first,
// code page 0 naming none, and the narrow labels read as Windows-1252.
TEST(CodePageTest, TextCodePageOfAnObject) {
  const struct {
    uint32_t internet, message, fallback, chosen;
  } cases[] = {
      {0, 0, 1252, 1252},     {0, 0, 1251, 1251},         {1251, 0, 1252, 1251},  {0, 1251, 1252, 1251},
      {1251, 1250, 1252, 1251}, {20127, 1251, 1252, 1252}, {28591, 0, 1251, 1252}, {0, 20127, 1251, 1252},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textCodePage(c.internet, c.message, c.fallback), c.chosen)
        << c.internet << " " << c.message << " " << c.fallback;
  }
  // The en dash of mail labelled US-ASCII survives.
  EXPECT_EQ(codePageToUtf8("a\x96z", textCodePage(20127, 0, 1252)), "a\u2013z");
}

TEST(CodePageTest, KeepsUndefinedBytesAsLatin1) {
  // 0x81 is undefined in Windows-1252.
  EXPECT_EQ(codePageToUtf8("a\x81z", 1252), "a\u0081z");
}

TEST(CodePageTest, ReplacesWhatThePageLacksWithQuestionMarks) {
  EXPECT_EQ(utf8ToCodePage("\u65E5\u672C x \U0001F600", 1252), "?? x ?");
  EXPECT_EQ(utf8ToCodePage("a\xC3z", 1252), "a?z");  // a lead byte without its continuation
}

TEST(Utf16Test, RoundTripsEveryPlane) {
  const std::string text = "A \u00E9 \u041F \u65E5 \U0001F600 \U0010FFFD";
  const std::u16string units = utf8ToUtf16(text);
  EXPECT_EQ(units, u"A \u00E9 \u041F \u65E5 \U0001F600 \U0010FFFD");
  EXPECT_EQ(utf16ToUtf8(units.data(), units.size()), text);
}

TEST(Utf16Test, MalformedInputBecomesReplacementCharacters) {
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(utf16ToUtf8(lone, 4), "a\uFFFDb\uFFFD");
  // A stray continuation byte, a truncated sequence, an encoded surrogate and
  // an overlong value past U+10FFFF.
  EXPECT_EQ(utf8ToUtf16("\x80"), u"\uFFFD");
  EXPECT_EQ(utf8ToUtf16("x\xE6\x97"), u"x\uFFFD");
  EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");
  EXPECT_EQ(utf8ToUtf16("\xF4\x90\x80\x80"), u"\uFFFD");
}

}  // namespace
}  // namespace veltra::prop
