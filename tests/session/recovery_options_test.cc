/*
 * Checks how one 64-bit option slot and a size limit unpack into the fields of RecoveryOptions. A
 * table pairs flag bits with pointers to the fields they set, and the tests that cover single
 * bits, ignored bits and all bits walk it. The others give literal slots for the format bytes, the
 * thread count and the size limit. The tests share only that constant table, so they can run in
 * any order.
 */
#include "engine/base/recovery_options.h"

#include <gtest/gtest.h>

#include "veltra/recovery.h"

namespace veltra::session {
namespace {

// Every flag field with the bit that sets it.
struct FlagField {
  // Doubles as the expected value: a set flag holds its mask, not 1, so bit 0x2000 reads back as
  // 0x2000.
  uint32_t mask;
  uint32_t base::RecoveryOptions::*field;
};

// Bit 0x80 has no row. A flag without a row here is not looked at by the loops below.
constexpr FlagField kFlags[] = {
    {0x1, &base::RecoveryOptions::fastScan},
    {0x2, &base::RecoveryOptions::recoverRootHeuristically},
    {0x4, &base::RecoveryOptions::recoverUnattachedAttachments},
    {0x8, &base::RecoveryOptions::splitOutput},
    {0x10, &base::RecoveryOptions::ignoreZeroBlocks},
    {0x20, &base::RecoveryOptions::alwaysUnderIpmSubtree},
    {0x40, &base::RecoveryOptions::offlineFolderSource},
    {0x100, &base::RecoveryOptions::advancedMethod1},
    {0x200, &base::RecoveryOptions::advancedMethod2},
    {0x400, &base::RecoveryOptions::advancedMethod3},
    {0x800, &base::RecoveryOptions::advancedMethod4},
    {0x1000, &base::RecoveryOptions::advancedMethod5},
    {0x2000, &base::RecoveryOptions::removeEmptyFolders},
    {0x4000, &base::RecoveryOptions::dryRun},
    {0x8000, &base::RecoveryOptions::keepRepeats},
};

TEST(RecoveryOptionsTest, EachBitSetsExactlyItsFieldToTheMaskValue) {
  for (const FlagField& flag : kFlags) {
    base::RecoveryOptions options = base::unpackOptions(flag.mask, 1000);
    // Crossing each bit with each field catches a bit that leaks into a neighbour: for 0x4 one
    // field must be 4 and the other fourteen 0.
    for (const FlagField& other : kFlags) {
      EXPECT_EQ(options.*(other.field), other.mask == flag.mask ? flag.mask : 0u)
          << "option word " << std::hex << flag.mask << ", field of bit " << other.mask;
    }
    EXPECT_EQ(options.sourceFormat, 0);
    EXPECT_EQ(options.outputFormat, 0);
  }
}

TEST(RecoveryOptionsTest, UnusedBitsChangeNothing) {
  base::RecoveryOptions plain = base::unpackOptions(VELTRA_OPT_OFFLINE_FOLDER_SOURCE, 1000);
  base::RecoveryOptions noisy = base::unpackOptions(VELTRA_OPT_OFFLINE_FOLDER_SOURCE | 0x80, 1000);
  for (const FlagField& flag : kFlags) EXPECT_EQ(plain.*(flag.field), noisy.*(flag.field));
  EXPECT_EQ(noisy.sourceFormat, 0);
  EXPECT_EQ(noisy.outputFormat, 0);
}

// Bits 16 to 23 hold the source format and bits 24 to 31 the output format, so 0x01020040 gives
// source 2 and output 1.
TEST(RecoveryOptionsTest, FormatsComeFromTheHighBytes) {
  struct Case {
    uint32_t word;
    uint8_t source;
    uint8_t output;
  } cases[] = {
      {0x00000040, 0, 0},
      {0x01020040, 2, 1},
      {0x02010000, 1, 2},
      {0xFF030000, 3, 0xFF},  // out-of-range indexes are kept; readers treat them as 1
  };
  for (const Case& c : cases) {
    base::RecoveryOptions options = base::unpackOptions(c.word, 1000);
    EXPECT_EQ(options.sourceFormat, c.source) << std::hex << c.word;
    EXPECT_EQ(options.outputFormat, c.output) << std::hex << c.word;
  }
}

// A zero byte counts as one thread, as in 0x1F75. In the last case 0xFF00 fills bits 40 to 47,
// which are dropped, leaving 4.
TEST(RecoveryOptionsTest, ThreadCountComesFromBits32To39OfTheSlot) {
  struct Case {
    uint64_t slot;
    uint32_t threads;
  } cases[] = {
      {0x1F75, 1},                   // callers that predate the field: one thread
      {uint64_t(1) << 32, 1},
      {uint64_t(8) << 32 | 0x1F75, 8},
      {uint64_t(255) << 32, 255},
      {uint64_t(0xFF00) << 32 | uint64_t(4) << 32, 4},  // bits above 39 are ignored
  };
  for (const Case& c : cases) {
    const base::RecoveryOptions options = base::unpackOptions(c.slot, 1000);
    EXPECT_EQ(options.threads, c.threads) << std::hex << c.slot;
    // The flags must still come from the low word beside a thread count: 8 << 32 | 0x1F75 has bit
    // 0 set, 255 << 32 has not.
    EXPECT_EQ(options.fastScan, uint32_t(c.slot & VELTRA_OPT_FAST_SCAN)) << std::hex << c.slot;
  }
}

TEST(RecoveryOptionsTest, SizeLimitIsKeptWhateverTheSplitBitSays) {
  EXPECT_EQ(base::unpackOptions(0, 1).sizeLimitMb, 1);
  EXPECT_EQ(base::unpackOptions(VELTRA_OPT_SPLIT_OUTPUT, 32767).sizeLimitMb, 32767);
  // The front end sign-extends its 16-bit control position.
  EXPECT_EQ(base::unpackOptions(VELTRA_OPT_SPLIT_OUTPUT, -1).sizeLimitMb, -1);
}

TEST(RecoveryOptionsTest, AllBitsSetFillsEveryField) {
  base::RecoveryOptions options = base::unpackOptions(0xFFFFFFFFu, 5);
  for (const FlagField& flag : kFlags) EXPECT_EQ(options.*(flag.field), flag.mask);
  EXPECT_EQ(options.sourceFormat, 0xFF);
  EXPECT_EQ(options.outputFormat, 0xFF);
}

}  // namespace
}  // namespace veltra::session
