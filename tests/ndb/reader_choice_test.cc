// Which layout's reader a source gets: forced by the option, or the layout
// with the most valid B-tree pages, a header of a later layout (Unicode, then
// 4096-byte pages) breaking a tie.
#include "engine/ndb/reader_choice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/base/recovery_options.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using pelorin::test::SyntheticStore;

// A row describes one run of PicksTheLayout: mixedFile turns the page counts and header flags into
// a file, chooseReader picks a reader for it under sourceFormat, and that reader's layout kind
// must equal expected.
struct ChoiceCase {
  // Ends up in the test's name through the lambda at the end of the suite, so it must be unique
  // among the rows and hold nothing but letters, digits and underscores.
  const char* name;
  int ansiPages;
  int unicodePages;
  int unicode4kPages;
  bool ansiHeader;
  bool unicodeHeader;    // wVer 23
  bool unicode4kHeader;  // wVer 36, which passes the Unicode header test too
  uint8_t sourceFormat;
  LayoutKind expected;
};

// ANSI pages from 64 KiB on, Unicode pages from 1 MiB on, 4096-byte pages
// from 1.5 MiB on, headers at 0 (ANSI), 512 KiB (Unicode) and 768 KiB
// (4096-byte pages), all in one file.
std::vector<uint8_t> mixedFile(const ChoiceCase& c) {
  struct Part {
    const NdbLayout& layout;
    int pages;
    bool header;
    uint64_t pagesAt, headerAt;
  };
  // The ranges must not overlap and must end below the 2 MiB of the buffer. The last one leaves
  // room for 128 pages of 4096 bytes, far more than the three a row asks for at most.
  const Part parts[] = {{ansiLayout(), c.ansiPages, c.ansiHeader, 0x10000, 0},
                        {unicodeLayout(), c.unicodePages, c.unicodeHeader, 0x100000, 0x80000},
                        {unicode4kLayout(), c.unicode4kPages, c.unicode4kHeader, 0x180000, 0xC0000}};
  std::vector<uint8_t> bytes(0x200000, 0);
  for (const Part& part : parts) {
    // A fresh store per layout, written at absolute file offsets, so the parts can be laid over
    // one another afterwards without being moved.
    SyntheticStore store(part.layout);
    if (part.header) store.writeHeader(part.headerAt, {}, {});
    for (int i = 0; i < part.pages; ++i) {
      // Pages lie back to back with distinct ids: the third 4096-byte page (i = 2) goes to
      // 0x180000 + 0x2000 = 0x182000 with id 0x108.
      store.writePage(part.pagesAt + part.layout.pageSize * i, kPageTypeNbt, 0, 0x100 + 4 * i,
                      {store.nbtEntry(0x21, 4, 0, 0)});
    }
    const std::vector<uint8_t>& written = store.bytes();
    // OR keeps what earlier parts wrote because their ranges are still zero here. Overlapping
    // parts would mix their bits and spoil the pages' CRCs. There is no bounds check, so a store
    // longer than the buffer would write past its end.
    for (size_t i = 0; i < written.size(); ++i) bytes[i] |= written[i];
  }
  return bytes;
}

class ReaderChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ReaderChoiceTest, PicksTheLayout) {
  const ChoiceCase& c = GetParam();
  // Declared first and so destroyed last, after the reader and the file inside the directory are
  // gone.
  pelorin::test::ScratchDir dir;
  const auto path = dir / "source";
  testing::writeFile(path, mixedFile(c));
  // The reader refers to the session and the file, so both are declared before it and outlive it.
  session::RecoverySession session;
  CFile64Ex file;
  ASSERT_TRUE(file.Open(path.string(), CFile64::kSourceMode));
  const std::unique_ptr<NdbReader> reader = chooseReader(session, file, c.sourceFormat);
  // Fatal, because the next line dereferences the reader.
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->layout().kind, c.expected);
}

constexpr uint8_t kAuto = base::kFormatAutomatic;
constexpr LayoutKind kAnsi = LayoutKind::Ansi, kUnicode = LayoutKind::Unicode, k4k = LayoutKind::Unicode4k;

// The count outranks headers: morePagesAnsi has 3 pages against 2 and 2 and wins although both
// later headers exist. A header helps just a layout that is in the tie: in
// tieAnsiAnd4kWithUnicodeHeader the Unicode layout has 0 pages, so its header changes nothing and
// ANSI wins. Zero pages everywhere is a tie too, which is why only4kHeader picks the 4096-byte
// layout. The forced rows give the forced layout no pages at all, so counting would choose
// differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderChoiceTest,
    ::testing::Values(
        ChoiceCase{"morePagesAnsi", 3, 2, 2, false, true, true, kAuto, kAnsi},
        ChoiceCase{"morePagesUnicode", 2, 3, 2, true, false, true, kAuto, kUnicode},
        ChoiceCase{"morePages4k", 2, 2, 3, true, true, false, kAuto, k4k},
        ChoiceCase{"tieWithUnicodeHeader", 2, 2, 0, true, true, false, kAuto, kUnicode},
        ChoiceCase{"tieWithoutUnicodeHeader", 2, 2, 0, true, false, false, kAuto, kAnsi},
        ChoiceCase{"tieOfThreeWith4kHeader", 2, 2, 2, true, true, true, kAuto, k4k},
        ChoiceCase{"tieOfThreeWithUnicodeHeaderOnly", 2, 2, 2, true, true, false, kAuto, kUnicode},
        ChoiceCase{"tieOfThreeWithoutHeaders", 2, 2, 2, false, false, false, kAuto, kAnsi},
        ChoiceCase{"tieUnicodeAnd4kWithoutHeaders", 0, 2, 2, false, false, false, kAuto, kUnicode},
        ChoiceCase{"tieUnicodeAnd4kWith4kHeader", 0, 2, 2, false, false, true, kAuto, k4k},
        ChoiceCase{"tieAnsiAnd4kWithUnicodeHeader", 2, 0, 2, false, true, false, kAuto, kAnsi},
        ChoiceCase{"nothingValid", 0, 0, 0, false, false, false, kAuto, kAnsi},
        ChoiceCase{"only4kHeader", 0, 0, 0, false, false, true, kAuto, k4k},
        ChoiceCase{"onlyUnicodeHeader", 0, 0, 0, false, true, false, kAuto, kUnicode},
        ChoiceCase{"forcedAnsi", 0, 3, 3, false, true, true, base::kFormatAnsi, kAnsi},
        ChoiceCase{"forcedUnicode", 3, 0, 3, true, false, true, base::kFormatUnicode, kUnicode},
        ChoiceCase{"forced4k", 3, 3, 0, true, true, false, base::kFormatUnicode4k, k4k},
        ChoiceCase{"firstUnknownValueMeansAnsi", 0, 3, 3, false, true, true, 4, kAnsi},
        ChoiceCase{"unknownValueMeansAnsi", 0, 3, 3, false, true, true, 7, kAnsi}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.name); });

// The three detections share the progress from 0 to 16 before the scan's 17.
TEST(ReaderChoice, DetectionProgressRunsFrom0To16) {
  pelorin::test::ScratchDir dir;
  const auto path = dir / "source";
  // 4 MiB of one byte value holds no valid page or header, so the walk is never shortened by a
  // find, and its 64 stretches of 64 KiB give enough reports to show the progress in between.
  testing::writeFile(path, std::vector<uint8_t>(0x400000, 0x41));
  testing::Reports reports;
  // The session keeps the address of reports, which therefore has to be declared before it.
  session::RecoverySession session(&testing::Reports::callback, &reports);
  CFile64Ex file;
  ASSERT_TRUE(file.Open(path.string(), CFile64::kSourceMode));
  // The chosen reader is dropped at once, since this test looks at the reports alone.
  chooseReader(session, file, kAuto);
  ASSERT_FALSE(reports.progress.empty());
  EXPECT_EQ(reports.progress.front(), 0);
  EXPECT_EQ(reports.progress.back(), 16);
  // Values may repeat, as there are more reports than the 17 values from 0 to 16, but they must
  // not fall when one detection's share ends and the next begins.
  EXPECT_TRUE(std::is_sorted(reports.progress.begin(), reports.progress.end()));
  // Two values from the middle must turn up, so progress that jumps straight from 0 to 16 fails.
  EXPECT_NE(std::find(reports.progress.begin(), reports.progress.end(), 5), reports.progress.end());
  EXPECT_NE(std::find(reports.progress.begin(), reports.progress.end(), 11), reports.progress.end());
}

}  // namespace
}  // namespace veltra::ndb
