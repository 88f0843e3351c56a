// What pelorin-cli prints of texts it does not control (engine log lines with
// recovered subjects, file names): control characters disarmed, UTF-8 kept
// where it is valid and replaced where it is not.
#include "cli/printable_text.h"

#include <gtest/gtest.h>

#include "tests/cli/cli_checks.h"

namespace pelorin::cli {
namespace {

struct TextCase {
  const char* name;
  std::string raw;
  std::string printable;
};

class PrintableTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PrintableTextTest, DisarmsAndKeepsWhatIsSafe) { EXPECT_EQ(PrintableText(GetParam().raw), GetParam().printable); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTextTest,
    ::testing::Values(
        TextCase{"plain", "Inbox: 12 items", "Inbox: 12 items"},
        TextCase{"escape_sequences", "a\x1b[2Jb\x1b]0;t\x07", "a?[2Jb?]0;t?"},
        TextCase{"line_breaks_and_tabs", "one\r\ntwo\tthree", "one??two?three"},
        TextCase{"delete", "x\x7Fy", "x?y"},
        TextCase{"c1_controls", "x\xC2\x9B" "1m\xC2\x85y", "x?1m?y"},
        TextCase{"latin_and_cjk_kept", "Gr\xC3\xBC\xC3\x9F\xE6\x97\xA5", "Gr\xC3\xBC\xC3\x9F\xE6\x97\xA5"},
        TextCase{"no_break_space_kept", "a\xC2\xA0z", "a\xC2\xA0z"},
        TextCase{"emoji_kept", "\xF0\x9F\x93\xA7", "\xF0\x9F\x93\xA7"},
        TextCase{"lone_continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        TextCase{"overlong_slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"past_the_last_code_point", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"cut_off_at_the_end", "ab\xE6\x97", "ab\xEF\xBF\xBD\xEF\xBF\xBD"}),
    pelorin::test::CaseName());

}  // namespace
}  // namespace pelorin::cli
