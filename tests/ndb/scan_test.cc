// The fast scan against a plain implementation of the position-by-position
// scan: on intact and damaged files of every layout, with and without fast
// scanning and zero-block suppression, both must find the same block
// candidates, pages and header, and report the same progress and stop
// queries.
#include <algorithm>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/file_scanner.h"
#include "engine/ndb/structure_tests.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/synthetic_store.h"

namespace veltra::ndb {
namespace {

using testing::OpenReader;
using testing::Reports;
using pelorin::test::SyntheticStore;

// bid, offset, aligned size, cb, wSig, zero block, damaged copy, repaired copy
using CandidateTuple = std::tuple<uint64_t, uint64_t, uint32_t, uint16_t, uint16_t, bool, bool, bool>;

struct LiteralResult {
  std::vector<CandidateTuple> blocks;
  std::vector<uint64_t> bbtPages, nbtPages;
  std::vector<std::pair<uint64_t, BitFlips>> pageRepairs;
  std::vector<uint8_t> header;
};

// The progress reports (at most every 64 KiB of position) and the stop
// queries (at most every 4 KiB of position) after the steps of a literal walk
// over the file.
class LiteralProgress {
 public:
  LiteralProgress(NdbReader& reader, uint8_t base, uint8_t divisor)
      : reader_(reader), length_(reader.file().GetLength()), base_(base), divisor_(divisor) {}

  // True when the walk must stop.
  bool advancedTo(uint64_t position) {
    if (length_ != 0 && position - lastReport_ >= 0x10000) {
      reader_.session().reportProgress(
          uint8_t(base_ + uint64_t(double(position) * 100.0 / double(length_) / divisor_)));
      lastReport_ = position;
    }
    if (position - lastQuery_ < 0x1000) return false;
    lastQuery_ = position;
    return reader_.session().stopRequested();
  }

 private:
  NdbReader& reader_;
  uint64_t length_;
  uint64_t lastReport_ = 0;
  uint64_t lastQuery_ = 0;
  uint8_t base_;
  uint8_t divisor_;
};

// The scan as written down: at every position visited, take the largest
// block's worth of bytes, try every block size, the page and the header, then
// step. The file is read once into memory; a position's bytes are a slice.
LiteralResult literalScan(NdbReader& reader, bool fastScan, bool ignoreZeroBlocks, uint8_t base, uint8_t divisor) {
  LiteralResult result;
  const NdbLayout& layout = reader.layout();
  if (reader.session().stopRequested()) return result;
  std::vector<uint8_t> file(reader.file().GetLength());
  file.resize(reader.readAt(0, file.data(), file.size()));
  const uint32_t alignment = layout.blockAlignment;
  LiteralProgress progress(reader, base, divisor);
  uint64_t position = 0;
  for (;;) {
    uint64_t step = 1;
    const size_t delivered = std::min<size_t>(layout.maxBlockSize, file.size() - std::min<size_t>(position, file.size()));
    if (delivered < 64) break;
    const uint8_t* buffer = file.data() + position;
    for (uint32_t size = alignment; size <= delivered / alignment * alignment; size += alignment) {
      const BlockTrailer t = BlockTrailer::read(layout, buffer + size - layout.trailerSize);
      const uint32_t needed = t.cb + layout.trailerSize;
      if (!(size >= needed && size - alignment < needed)) continue;
      if (t.cb == 0 || t.bid == 0 || (t.bid & 1)) continue;
      if (t.cbInflated == 0 || t.cbInflated > layout.maxBlockDataSize) continue;
      const bool compressed = t.cbInflated != t.cb;
      if (compressed && (t.cb < 2 || (buffer[0] & 0x0F) != 8 || buffer[0] >> 4 > 7 || (buffer[0] * 256 + buffer[1]) % 31 != 0 ||
                         (buffer[1] & 0x20) != 0)) {
        continue;
      }
      if ((t.bid & 2) && (t.cb < 4 || (!compressed && buffer[0] != 1 && buffer[0] != 2))) continue;
      // A block whose CRC fails is repaired, kept damaged or dropped by its
      // judgement; its bytes as repaired decide whether it is a zero block.
      const uint32_t crc = computeCrc(0, buffer, t.cb);
      const FailingBlock failing = crc == t.crc ? FailingBlock{} : judgeFailingBlock(buffer, t, position, crc ^ t.crc);
      if (crc != t.crc && failing.kept == FailingBlock::Kept::No) continue;
      std::vector<uint8_t> data(buffer, buffer + t.cb);
      failing.flips.apply(data.data(), data.size());
      const bool repaired = failing.kept == FailingBlock::Kept::Repaired;
      const bool isZero = (repaired || t.crc == 0) && std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
      if (isZero && ignoreZeroBlocks) continue;
      result.blocks.emplace_back(t.bid & ~1ull, position, size, t.cb, t.wSig, isZero,
                                 failing.kept == FailingBlock::Kept::Damaged, repaired);
      if (fastScan && crc == t.crc) step = std::max<uint64_t>(1, nonZeroExtent(buffer, t.cb));
    }
    const uint8_t ptype = delivered >= layout.pageSize ? buffer[layout.pagePtype.offset] : 0;
    if (ptype == kPageTypeBbt || ptype == kPageTypeNbt) {
      const PageVerdict page = judgePage(layout, buffer, position);
      std::vector<uint8_t> bytes(buffer, buffer + layout.pageSize);
      page.flips.apply(bytes.data(), bytes.size());
      if (page.kept == PageVerdict::Kept::Valid || page.kept == PageVerdict::Kept::Repaired) {
        (bytes[layout.pagePtype.offset] == kPageTypeBbt ? result.bbtPages : result.nbtPages).push_back(position);
      }
      if (page.kept == PageVerdict::Kept::Repaired) result.pageRepairs.emplace_back(position, page.flips);
      if (fastScan && page.kept == PageVerdict::Kept::Valid) {
        step = std::max<uint64_t>(1, nonZeroExtent(buffer, layout.pageCrcRange));
      }
    }
    if (result.header.empty() && delivered >= layout.header.keptSize && isValidHeader(layout, buffer)) {
      result.header.assign(buffer, buffer + layout.header.keptSize);
      if (fastScan) step = std::max<uint64_t>(1, nonZeroExtent(buffer, layout.header.scanExtent));
    }
    position += step;
    if (progress.advancedTo(position)) break;
  }
  return result;
}

// Format detection as written down: at every position visited, read up to
// the layout's detection size, count a valid page and step past it, take
// the first valid header (when all its kept bytes came) and step past it.
struct LiteralDetection {
  bool headerFound = false;
  uint64_t validPages = 0;
};

LiteralDetection literalDetect(NdbReader& reader, uint8_t base, uint8_t divisor) {
  LiteralDetection result;
  const NdbLayout& layout = reader.layout();
  if (reader.session().stopRequested()) return result;
  std::vector<uint8_t> buffer(layout.detectReadSize);
  LiteralProgress progress(reader, base, divisor);
  uint64_t position = 0;
  for (;;) {
    const size_t delivered = reader.readAt(position, buffer.data(), buffer.size());
    if (delivered < layout.detectMinSize) break;
    uint64_t step = 1;
    if (delivered >= layout.pageSize && isValidPage(layout, buffer.data())) {
      ++result.validPages;
      step = layout.pageSize;
    }
    if (!result.headerFound && delivered >= layout.header.keptSize && isValidHeader(layout, buffer.data())) {
      result.headerFound = true;
      step = layout.header.keptSize;
    }
    position += step;
    if (progress.advancedTo(position)) break;
  }
  return result;
}

// A store of both kinds of structures and their damage: blocks of all sizes
// (data, internal, zero), leaf and intermediate pages, header copies, then
// shifted, duplicated, zeroed and torn regions.
std::vector<uint8_t> damagedStore(const NdbLayout& layout, uint32_t seed) {
  std::mt19937 rng(seed);
  SyntheticStore store(layout);
  store.zeros(layout.header.fullSize);
  // Repairable ones first, before the insertion moves them from where their
  // signatures put them: a data block and a zero block with a flipped bit, a
  // block whose stored CRC has one, a leaf page with a flipped bit past its
  // entries, and one whose page type's repeat has one.
  const auto flipAt = [&](uint64_t at, uint8_t mask) { store.bytes()[at] ^= mask; };
  flipAt(store.addBlock(0x3000, SyntheticStore::heapData(rng, 700, false)) + 99, 0x08);
  flipAt(store.addBlock(0x3004, std::vector<uint8_t>(200, 0)) + 7, 0x80);
  const uint64_t crcFlipped = store.addBlock(0x3008, SyntheticStore::heapData(rng, 90, false));
  flipAt(crcFlipped + layout.alignedBlockSize(90) - layout.trailerSize + layout.trailerCrc.offset + 2, 0x01);
  flipAt(store.addPage(kPageTypeNbt, 0, 0x3100, {store.nbtEntry(0x3344, 0x3000, 0, 0x122)}) + layout.pageEntryArea - 2,
         0x10);
  flipAt(store.addPage(kPageTypeBbt, 0, 0x3104, {}) + layout.pagePtypeRepeat.offset, 0x01);
  std::vector<std::vector<uint8_t>> bbt, nbt;
  uint64_t bid = 4;
  for (int i = 0; i < 48; ++i) {
    const size_t size = (i % 3 == 0) ? 1 + rng() % 40 : (i % 8 == 1) ? layout.maxBlockDataSize - rng() % 8 : 1 + rng() % 2000;
    std::vector<uint8_t> data = SyntheticStore::heapData(rng, size, i % 2 == 0);
    if (i % 5 == 0) std::fill(data.end() - std::ptrdiff_t(size / 3), data.end(), 0);  // trailing zeros
    const uint64_t offset = store.addBlock(bid, data);
    bbt.push_back(store.bbtEntry(bid, offset, uint16_t(size)));
    if (bbt.size() == layout.pageEntryArea / layout.bbtEntrySize) {
      store.addPage(kPageTypeBbt, 0, 0x1000 + bid, bbt);
      bbt.clear();
    }
    if (i % 3 == 0) nbt.push_back(store.nbtEntry(0x20 + 32 * i, bid, 0, 0x122));
    bid += 4;
  }
  // Internal blocks: an XBLOCK, an SLBLOCK, and ones that fail the type test.
  std::vector<uint8_t> xblock(8 + 2 * layout.idSize, 0);
  xblock[0] = 1, xblock[1] = 1, xblock[2] = 2;
  store.addBlock(0x1002, xblock);
  std::vector<uint8_t> badType = xblock;
  badType[0] = 3;
  store.addBlock(0x1006, badType);
  store.addBlock(0x100A, std::vector<uint8_t>{1, 1, 0});  // cb below 4
  if (layout.compressesBlocks()) {
    // Compressed blocks: data, an XBLOCK, and ones that fail the test: a
    // stream without a zlib header, an inflated size beyond the largest.
    for (int i = 0; i < 6; ++i) {
      const std::vector<uint8_t> data = SyntheticStore::heapData(rng, 100 + rng() % 30000, false);
      uint16_t stored = 0;
      const uint64_t offset = store.addCompressedBlock(bid, data, &stored);
      bbt.push_back(store.bbtEntry(bid, offset, stored, 2, uint16_t(data.size())));
      bid += 4;
    }
    store.addCompressedBlock(0x100E, xblock);
    std::vector<uint8_t> stream = deflateBlock(xblock.data(), xblock.size());
    stream[0] = 0x79;  // method 9
    store.align(layout.blockAlignment);
    store.writeBlock(store.size(), 0x1010, stream, std::nullopt, std::nullopt, uint16_t(xblock.size()));
    store.align(layout.blockAlignment);
    store.writeBlock(store.size(), 0x1014, deflateBlock(xblock.data(), xblock.size()), std::nullopt, std::nullopt,
                     uint16_t(layout.maxBlockDataSize + 1));
  }
  // Zero blocks (CRC 0, data all zero) and a CRC-0 block with data.
  store.addBlock(0x2000, std::vector<uint8_t>(300, 0));
  store.addBlock(4, std::vector<uint8_t>(100, 0));
  std::vector<uint8_t> crcZeroData(64, 0);
  crcZeroData[10] = 1;
  store.align(64);
  store.writeBlock(store.size(), 0x2004, crcZeroData, std::nullopt, 0u);
  store.addPage(kPageTypeBbt, 0, 0x5000, bbt);
  const uint64_t nbtPage = store.addPage(kPageTypeNbt, 0, 0x5004, nbt);
  const uint64_t rootPage = store.addPage(kPageTypeNbt, 1, 0x5008, {store.btEntry(0x20, 0x5004, nbtPage)});
  // A page whose ptypeRepeat disagrees.
  const uint64_t badPage = store.addPage(kPageTypeBbt, 0, 0x500C, {});
  store.bytes()[badPage + layout.pagePtypeRepeat.offset] = kPageTypeNbt;
  // An AMap-like page of 0xFF and a zero gap.
  store.align(512);
  store.bytes().resize(store.size() + 512, 0xFF);
  store.zeros(3000);
  // Header: a damaged copy first, the valid one later; a second valid one after.
  store.writeHeader(0, {0x5008, rootPage}, {0x5000, 0});
  std::vector<uint8_t>& bytes = store.bytes();
  bytes[layout.header.crcStart + 5] ^= 0x40;  // damaged copy at 0
  store.align(64);
  const uint64_t headerAt = store.size() + 4096 - store.size() % 4096;
  store.writeHeader(headerAt, {0x5008, rootPage}, {0x5000, 0});
  store.writeHeader(headerAt + 8192, {0x1, 0}, {0x1, 0});

  // Damage: copies of blocks at odd offsets, an insertion that misaligns the
  // rest, torn pages and zeroed sectors.
  const std::vector<uint8_t> copy(bytes.begin() + 4096, bytes.begin() + 4096 + 12000);
  bytes.insert(bytes.begin() + std::ptrdiff_t(bytes.size() / 2), 13, 0x5A);
  bytes.insert(bytes.end(), copy.begin(), copy.end());
  bytes.insert(bytes.begin() + 3 * std::ptrdiff_t(bytes.size()) / 4, copy.begin(), copy.begin() + 5000);
  for (uint64_t page : {nbtPage}) std::fill(bytes.begin() + std::ptrdiff_t(page) + 200, bytes.begin() + std::ptrdiff_t(page) + 260, 0);
  std::fill(bytes.begin() + 20480, bytes.begin() + 24576, 0);
  return bytes;
}

constexpr LayoutKind kEveryLayout[] = {LayoutKind::Ansi, LayoutKind::Unicode, LayoutKind::Unicode4k};

// damagedStore of the layout, seed 5, written into dir; answers its path.
std::filesystem::path writeDamagedStore(const pelorin::test::ScratchDir& dir, LayoutKind written) {
  const auto path = dir / testing::layoutOf(written).name;
  testing::writeFile(path, damagedStore(testing::layoutOf(written), 5));
  return path;
}

std::vector<CandidateTuple> candidateTuples(const BlockIndex& index, const NdbLayout& layout) {
  std::vector<CandidateTuple> blocks;
  for (const BlockCandidate& c : index.candidates()) {
    blocks.emplace_back(c.bid, c.offset(), c.alignedSize(layout), c.cb, c.wSig, c.isZero, c.damaged, c.repaired);
  }
  return blocks;
}

class ScanEquality : public ::testing::TestWithParam<std::tuple<LayoutKind, bool, bool>> {};

TEST_P(ScanEquality, FastScanFindsWhatTheLiteralScanFinds) {
  const auto [kind, fastScan, ignoreZero] = GetParam();
  const NdbLayout& layout = testing::layoutOf(kind);
  pelorin::test::ScratchDir dir;
  for (uint32_t seed : {1u, 2u}) {
    const auto path = dir / ("store" + std::to_string(seed));
    testing::writeFile(path, damagedStore(layout, seed));

    Reports literalReports;
    OpenReader literal(path, kind, fastScan, ignoreZero, &literalReports);
    const LiteralResult expected = literalScan(*literal.reader, fastScan, ignoreZero, 17, 2);

    Reports fastReports;
    OpenReader fast(path, kind, fastScan, ignoreZero, &fastReports);
    BlockIndex index;
    const ScanResult found = FileScanner(*fast.reader).scan(17, 2, fastScan, ignoreZero, index);
    EXPECT_GT(expected.blocks.size(), 40u);
    EXPECT_EQ(candidateTuples(index, fast.reader->layout()), expected.blocks);
    EXPECT_EQ(found.bbtPages, expected.bbtPages);
    EXPECT_EQ(found.nbtPages, expected.nbtPages);
    EXPECT_EQ(found.pageRepairs, expected.pageRepairs);
    EXPECT_GE(std::count_if(expected.blocks.begin(), expected.blocks.end(), [](const CandidateTuple& t) {
                return std::get<7>(t);
              }), 2);
    EXPECT_EQ(expected.pageRepairs.size(), 2u);
    EXPECT_FALSE(expected.header.empty());
    EXPECT_EQ(found.header, expected.header);
    EXPECT_EQ(fastReports.progress, literalReports.progress);
    EXPECT_EQ(fastReports.stopQueries, literalReports.stopQueries);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, ScanEquality,
                         ::testing::Combine(::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode,
                                                              LayoutKind::Unicode4k),
                                            ::testing::Bool(), ::testing::Bool()));

// Windows of a few KiB put many window edges into a small store, at odd
// offsets, so that trailers, pages and headers straddle them; the store is
// also cut at lengths that end inside a trailer, just after one and at odd
// places, so that the last window ends the file. Every combination finds
// what the literal scan finds.
TEST(Scan, WindowEdgesAndFileEndsChangeNothing) {
  pelorin::test::ScratchDir dir;
  for (LayoutKind kind : {LayoutKind::Ansi, LayoutKind::Unicode, LayoutKind::Unicode4k}) {
    const NdbLayout& layout = testing::layoutOf(kind);
    const std::vector<uint8_t> whole = damagedStore(layout, 4);
    for (size_t cut : {size_t(0), size_t(7), size_t(8193)}) {
      const auto path = dir / ("store" + std::to_string(cut));
      testing::writeFile(path, std::vector<uint8_t>(whole.begin(), whole.end() - std::ptrdiff_t(cut)));
      for (bool fastScan : {false, true}) {
        OpenReader literal(path, kind, fastScan, true);
        const LiteralResult expected = literalScan(*literal.reader, fastScan, true, 17, 2);
        for (size_t window : {size_t(97), size_t(5003)}) {
          Reports reports;
          OpenReader fast(path, kind, fastScan, true, &reports);
          BlockIndex index;
          const ScanResult found = FileScanner(*fast.reader, window).scan(17, 2, fastScan, true, index);
          const std::string what = "cut " + std::to_string(cut) + " window " + std::to_string(window) +
                                   (fastScan ? " fast" : "");
          EXPECT_EQ(candidateTuples(index, fast.reader->layout()), expected.blocks) << what;
          EXPECT_EQ(found.bbtPages, expected.bbtPages) << what;
          EXPECT_EQ(found.nbtPages, expected.nbtPages) << what;
          EXPECT_EQ(found.pageRepairs, expected.pageRepairs) << what;
          EXPECT_EQ(found.header, expected.header) << what;
        }
      }
    }
  }
}

// A stop request answered after a number of positions ends both scans at the
// same place with the same findings.
TEST(Scan, StopEndsWhereTheLiteralScanEnds) {
  pelorin::test::ScratchDir dir;
  const auto path = dir / "store";
  testing::writeFile(path, damagedStore(unicodeLayout(), 3));
  for (bool fastScan : {false, true}) {
    for (uint64_t stopAfter : {1ull, 2ull, 3ull, 7ull, 20ull, 100000ull}) {
      Reports literalReports;
      literalReports.stopAfter = stopAfter;
      OpenReader literal(path, LayoutKind::Unicode, fastScan, false, &literalReports);
      const LiteralResult expected = literalScan(*literal.reader, fastScan, false, 17, 2);
      Reports fastReports;
      fastReports.stopAfter = stopAfter;
      OpenReader fast(path, LayoutKind::Unicode, fastScan, false, &fastReports);
      BlockIndex index;
      const ScanResult found = FileScanner(*fast.reader).scan(17, 2, fastScan, false, index);
      EXPECT_EQ(candidateTuples(index, fast.reader->layout()), expected.blocks) << stopAfter;
      EXPECT_EQ(found.bbtPages, expected.bbtPages);
      EXPECT_EQ(fastReports.stopQueries, literalReports.stopQueries);
      EXPECT_EQ(fastReports.progress, literalReports.progress);
    }
  }
}

// Format detection passes over the same positions as the literal one: the
// same pages counted, header found, progress and stop queries, for every
// layout read as any, with small windows and stops along the way.
TEST(Scan, DetectionEqualsLiteralDetection) {
  pelorin::test::ScratchDir dir;
  for (LayoutKind written : kEveryLayout) {
    const auto path = writeDamagedStore(dir, written);
    for (LayoutKind read : kEveryLayout) {
      for (uint64_t stopAfter : {UINT64_MAX, uint64_t(3), uint64_t(12)}) {
        Reports literalReports;
        literalReports.stopAfter = stopAfter;
        OpenReader literal(path, read, false, false, &literalReports);
        const LiteralDetection expected = literalDetect(*literal.reader, 3, 1);
        if (written == read && stopAfter == UINT64_MAX) {
          EXPECT_TRUE(expected.headerFound);
          EXPECT_GT(expected.validPages, 2u);
        }
        for (size_t window : {size_t(4099), FileScanner::kDefaultWindow}) {
          Reports reports;
          reports.stopAfter = stopAfter;
          OpenReader open(path, read, false, false, &reports);
          bool headerFound = false;
          uint64_t validPages = 0;
          FileScanner(*open.reader, window).detect(3, 1, headerFound, validPages);
          EXPECT_EQ(headerFound, expected.headerFound) << window << " " << stopAfter;
          EXPECT_EQ(validPages, expected.validPages) << window << " " << stopAfter;
          EXPECT_EQ(reports.progress, literalReports.progress) << window << " " << stopAfter;
          EXPECT_EQ(reports.stopQueries, literalReports.stopQueries) << window << " " << stopAfter;
        }
        if (stopAfter == UINT64_MAX) {  // nobody listening: positions are passed over at once
          OpenReader silent(path, read);
          bool headerFound = false;
          uint64_t validPages = 0;
          FileScanner(*silent.reader, 4099).detect(3, 1, headerFound, validPages);
          EXPECT_EQ(headerFound, expected.headerFound);
          EXPECT_EQ(validPages, expected.validPages);
        }
      }
    }
  }
}

// One pass detecting all three layouts finds for each what its own literal
// pass finds, and reports progress and stop queries as the first one does.
TEST(Scan, OnePassDetectsEachLayoutAsItsOwnPassWould) {
  pelorin::test::ScratchDir dir;
  for (LayoutKind written : kEveryLayout) {
    const auto path = writeDamagedStore(dir, written);
    for (size_t window : {size_t(4099), FileScanner::kDefaultWindow}) {
      SCOPED_TRACE(std::string(testing::layoutOf(written).name) + " " + std::to_string(window));
      Reports literalReports, reports;
      std::vector<LiteralDetection> expected;
      std::vector<std::unique_ptr<OpenReader>> opened;
      for (LayoutKind read : kEveryLayout) {
        OpenReader literal(path, read, false, false, expected.empty() ? &literalReports : nullptr);
        expected.push_back(literalDetect(*literal.reader, 3, 1));
        opened.push_back(std::make_unique<OpenReader>(path, read, false, false, opened.empty() ? &reports : nullptr));
      }
      std::vector<NdbReader*> readers;
      for (const auto& open : opened) readers.push_back(open->reader.get());
      const std::vector<FileScanner::Detection> found = FileScanner::detect(readers, 3, 1, window);
      ASSERT_EQ(found.size(), expected.size());
      for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].headerFound, expected[i].headerFound) << i;
        EXPECT_EQ(found[i].validPages, expected[i].validPages) << i;
      }
      EXPECT_EQ(reports.progress, literalReports.progress);
      EXPECT_EQ(reports.stopQueries, literalReports.stopQueries);
    }
  }
}

// The samples: scanning byte by byte and with fast scanning both find the
// same as the literal scan. Of the 4096-byte-page sample its first 1.5 MiB
// (compressed and stored blocks, both B-trees' pages) keep the literal scan
// quick.
TEST(Scan, SampleStoreEqualsLiteralScan) {
  struct Sample {
    const char* name;
    LayoutKind kind;
    size_t prefix;  // 0: the whole file
  };
  for (const Sample& sample : {Sample{"contacts.pst", LayoutKind::Unicode, 0},
                               Sample{"outlook2013-4k.ost", LayoutKind::Unicode4k, size_t(3) << 19}}) {
    PELORIN_CORPUS_FILE(store, sample.name);
    pelorin::test::ScratchDir dir;
    std::filesystem::path path = store;
    if (sample.prefix != 0) {
      std::vector<uint8_t> bytes = pelorin::test::fileData(store);
      bytes.resize(std::min(bytes.size(), sample.prefix));
      path = dir / "prefix";
      testing::writeFile(path, bytes);
    }
    for (bool fastScan : {false, true}) {
      SCOPED_TRACE(std::string(sample.name) + (fastScan ? " fast" : ""));
      OpenReader literal(path, sample.kind, fastScan);
      const LiteralResult expected = literalScan(*literal.reader, fastScan, false, 17, 2);
      OpenReader fast(path, sample.kind, fastScan);
      BlockIndex index;
      const ScanResult found = FileScanner(*fast.reader).scan(17, 2, fastScan, false, index);
      EXPECT_GT(expected.blocks.size(), 50u);
      EXPECT_FALSE(expected.bbtPages.empty());
      EXPECT_FALSE(expected.nbtPages.empty());
      EXPECT_EQ(candidateTuples(index, fast.reader->layout()), expected.blocks);
      EXPECT_EQ(found.bbtPages, expected.bbtPages);
      EXPECT_EQ(found.nbtPages, expected.nbtPages);
      EXPECT_EQ(found.header, expected.header);
    }
  }
}

TEST(Scan, FileShorterThan64BytesFindsNothing) {
  pelorin::test::ScratchDir dir;
  const auto path = dir / "tiny";
  testing::writeFile(path, std::vector<uint8_t>(63, 0x41));
  Reports reports;
  OpenReader open(path, LayoutKind::Unicode, false, false, &reports);
  EXPECT_EQ(open.reader->scanFile(17, 2), 0u);
  EXPECT_EQ(reports.stopQueries, 1u);  // only the one before the loop
  EXPECT_TRUE(reports.progress.empty());
}

// Over free space the stop query comes once per 4 KiB of positions: often
// enough that a stop ends the scan within a few KiB, seldom enough that a
// front end's callback does not slow the scan down.
TEST(Scan, StopQueriesComeOncePerFewKiBOfFreeSpace) {
  constexpr uint64_t kLength = uint64_t(16) << 20;
  constexpr uint64_t kInterval = 0x1000;
  pelorin::test::ScratchDir dir;
  const auto path = dir / "free";
  testing::writeFile(path, {});
  std::filesystem::resize_file(path, kLength);
  for (bool detection : {false, true}) {
    Reports all;
    OpenReader whole(path, LayoutKind::Unicode, true, false, &all);
    Reports stopped;
    stopped.stopAfter = 100;
    OpenReader early(path, LayoutKind::Unicode, true, false, &stopped);
    if (detection) {
      bool headerFound = false;
      uint64_t validPages = 0;
      FileScanner(*whole.reader).detect(0, 1, headerFound, validPages);
      FileScanner(*early.reader).detect(0, 1, headerFound, validPages);
    } else {
      BlockIndex index;
      FileScanner(*whole.reader).scan(0, 1, true, false, index);
      FileScanner(*early.reader).scan(0, 1, true, false, index);
    }
    EXPECT_LE(all.stopQueries, 1 + kLength / kInterval) << detection;
    EXPECT_GE(all.stopQueries, kLength / kInterval - 2) << detection;
    // The 100th query (the first one comes before the walk) falls at 99 * 4 KiB,
    // before the seventh progress report at 7 * 64 KiB.
    EXPECT_EQ(stopped.stopQueries, 100u) << detection;
    EXPECT_LE(stopped.progress.size(), 6u) << detection;
  }
}

TEST(Scan, FastScanStepsPastTheLastNonZeroDataByte) {
  // A block of cb 100 whose last 20 bytes are zero: the next position tried
  // is the block's start + 80, so a block starting there is found even though
  // it overlaps the first block's aligned size.
  const NdbLayout& layout = unicodeLayout();
  SyntheticStore store(layout);
  std::vector<uint8_t> first(100, 0x11);
  std::fill(first.begin() + 80, first.end(), 0);
  store.writeBlock(0, 8, first);
  std::vector<uint8_t> second(20, 0x22);
  store.writeBlock(80, 12, second);
  store.zeros(200);
  pelorin::test::ScratchDir dir;
  const auto path = dir / "steps";
  testing::writeFile(path, store.bytes());
  OpenReader open(path, LayoutKind::Unicode, true);
  BlockIndex index;
  FileScanner(*open.reader).scan(17, 2, true, false, index);
  std::vector<uint64_t> offsets;
  for (const auto& c : index.candidates()) offsets.push_back(c.offset());
  // The first block's trailer was overwritten by the second block (written
  // later at 80), so only the second is whole.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{80}));
}

}  // namespace
}  // namespace veltra::ndb
