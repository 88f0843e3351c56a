// Which layout's reader a source gets: forced by the option, or the layout
// with more valid B-tree pages, a Unicode header breaking a tie.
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

struct ChoiceCase {
  const char* name;
  int ansiPages;
  int unicodePages;
  bool ansiHeader;
  bool unicodeHeader;
  uint8_t sourceFormat;
  LayoutKind expected;
};

// ANSI pages from 64 KiB on, Unicode pages from 1 MiB on, headers at 0
// (ANSI) and 512 KiB (Unicode), all in one file.
std::vector<uint8_t> mixedFile(const ChoiceCase& c) {
  SyntheticStore ansi(ansiLayout());
  SyntheticStore unicode(unicodeLayout());
  if (c.ansiHeader) ansi.writeHeader(0, {}, {});
  for (int i = 0; i < c.ansiPages; ++i) {
    ansi.writePage(0x10000 + 512 * i, kPageTypeNbt, 0, 0x100 + 4 * i, {ansi.nbtEntry(0x21, 4, 0, 0)});
  }
  if (c.unicodeHeader) unicode.writeHeader(0x80000, {}, {});
  for (int i = 0; i < c.unicodePages; ++i) {
    unicode.writePage(0x100000 + 512 * i, kPageTypeNbt, 0, 0x100 + 4 * i, {unicode.nbtEntry(0x21, 4, 0, 0)});
  }
  std::vector<uint8_t> bytes = ansi.bytes();
  const std::vector<uint8_t>& wide = unicode.bytes();
  bytes.resize(std::max<size_t>({bytes.size(), wide.size(), 0x200000}), 0);
  for (size_t i = 0; i < wide.size(); ++i) bytes[i] |= wide[i];
  return bytes;
}

class ReaderChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ReaderChoiceTest, PicksTheLayout) {
  const ChoiceCase& c = GetParam();
  pelorin::test::ScratchDir dir;
  const auto path = dir / "source";
  testing::writeFile(path, mixedFile(c));
  session::RecoverySession session;
  CFile64Ex file;
  ASSERT_TRUE(file.Open(path.string(), CFile64::kSourceMode));
  const std::unique_ptr<NdbReader> reader = chooseReader(session, file, c.sourceFormat);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(dynamic_cast<UnicodeNdbReader*>(reader.get()) != nullptr, c.expected == LayoutKind::Unicode);
}

constexpr uint8_t kAuto = session::kFormatAutomatic;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderChoiceTest,
    ::testing::Values(
        ChoiceCase{"morePagesAnsi", 3, 2, false, true, kAuto, LayoutKind::Ansi},
        ChoiceCase{"morePagesUnicode", 2, 3, true, false, kAuto, LayoutKind::Unicode},
        ChoiceCase{"tieWithUnicodeHeader", 2, 2, true, true, kAuto, LayoutKind::Unicode},
        ChoiceCase{"tieWithoutUnicodeHeader", 2, 2, true, false, kAuto, LayoutKind::Ansi},
        ChoiceCase{"nothingValid", 0, 0, false, false, kAuto, LayoutKind::Ansi},
        ChoiceCase{"forcedAnsi", 0, 3, false, true, session::kFormatAnsi, LayoutKind::Ansi},
        ChoiceCase{"forcedUnicode", 3, 0, true, false, session::kFormatUnicode, LayoutKind::Unicode},
        ChoiceCase{"unknownValueMeansAnsi", 0, 3, false, true, 7, LayoutKind::Ansi}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace veltra::ndb
