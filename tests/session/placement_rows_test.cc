// Stores that lost the entries of a folder's messages while the folder's
// contents table still lists them, recovered through RunRecovery, where the
// table itself is not as the placement by rows expects: its row index lost
// with its rows intact, an older search folder's table listing some of the
// same messages beside it, a column whose cells the writer did not keep in
// step with the messages, the table loose with nothing to say whose it is.
// Every message must come back in its own folder where the file tells it,
// and none in a folder that is not its own.
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ltp/ltp_format.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/little_endian.h"
#include "engine/pst/table_context_builder.h"
#include "engine/pst/table_templates.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/internal_blocks.h"
#include "tests/support/report_placements.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
namespace ltp = veltra::ltp;
namespace ndb = veltra::ndb;
namespace pst = veltra::pst;

constexpr int kReports = 8;
constexpr int kOthers = 12;  // written first, so that the reports' entries lie on leaves of their own
constexpr uint64_t kFirstDelivery = 130'000'000'000'000'000;  // a FILETIME in 2012

uint32_t tableOf(uint32_t folder, uint8_t type) { return (folder & ~0x1Fu) | type; }

std::string reportSubject(int i) { return "Report " + std::to_string(i); }
std::string otherSubject(int i) { return "Other " + std::to_string(i); }

struct ReportStore {
  uint32_t reports = 0, other = 0;
  std::set<uint32_t> reportNids;
};

// Folders "Other" and "Reports" below the IPM subtree, with messages "Other n"
// and then `reports` messages "Report n", each with a delivery time and a
// sender's name.
ReportStore writeReportStore(const fs::path& path, int reports = kReports) {
  ReportStore written;
  std::string error;
  auto store = newStore(path.string(), true, "Rows", &error);
  EXPECT_TRUE(store) << error;
  if (!store) return written;
  StoreWriter writer(true);
  PstFolder* other = writer.folder(&store->ipmSubtree(), "Other");
  PstFolder* reportsFolder = writer.folder(&store->ipmSubtree(), "Reports");
  written.reports = reportsFolder->nid();
  written.other = other->nid();
  int number = 0;
  const auto add = [&](PstFolder* folder, const std::string& subject) {
    PropertyList more(true);
    more.time(PR_MESSAGE_DELIVERY_TIME, kFirstDelivery + uint64_t(number++) * 36'000'000'000);
    more.text(propId(PR_SENT_REPRESENTING_NAME), u"Sender of " + widen(subject));
    auto message = writer.message(folder, widen(subject), "The body of " + subject + ".", &more);
    EXPECT_EQ(message->save(), S_OK);
    return message->nid();
  };
  for (int i = 0; i < kOthers; ++i) add(other, otherSubject(i));
  for (int i = 0; i < reports; ++i) written.reportNids.insert(add(reportsFolder, reportSubject(i)));
  EXPECT_TRUE(store->close()) << store->lastError();
  return written;
}

bool holdsAny(const std::vector<ndb::NbtEntry>& entries, const std::set<uint32_t>& nids) {
  for (const ndb::NbtEntry& entry : entries) {
    if (nids.count(entry.nid)) return true;
  }
  return false;
}

bool onlyMessages(const std::vector<ndb::NbtEntry>& entries) {
  for (const ndb::NbtEntry& entry : entries) {
    if (ndb::nidType(entry.nid) != ndb::kNidTypeNormalMessage) return false;
  }
  return !entries.empty();
}

// The written store encodes every data block by NDB_CRYPT_PERMUTE.
std::vector<uint8_t> decodedBlock(crafted::StoreImage& image, uint64_t bid) {
  std::vector<uint8_t> data = image.blockData(bid);
  ndb::cryptPermute(data.data(), data.size(), false);
  return data;
}

void rewriteEncoded(crafted::StoreImage& image, uint64_t bid, std::vector<uint8_t> data) {
  ndb::cryptPermute(data.data(), data.size(), true);
  image.rewriteBlock(bid, data);
}

void appendEncoded(crafted::StoreImage& image, uint64_t bid, std::vector<uint8_t> data) {
  ndb::cryptPermute(data.data(), data.size(), true);
  image.appendBlock(bid, data);
}

// Where the allocation `hid` of block 0 of a heap lies in the block.
size_t allocationOffset(const std::vector<uint8_t>& heap, uint32_t hid) {
  const ltp::HeapHeader header = ltp::HeapHeader::read(heap.data());
  return ndb::loadU16(heap.data() + header.ibHnpm + ltp::kPageMapHeaderSize +
                      2 * (ltp::hidAllocationIndex(hid) - 1));
}

// The node's table heap (block 0 decoded) and where its TCINFO lies in it.
struct TableHeap {
  uint64_t bid = 0, subnodeTree = 0;
  std::vector<uint8_t> data;
  size_t tcinfo = 0;
  ltp::TcInfo info;

  // The column's cell offset in a row.
  uint16_t cellOffset(uint32_t tag) const {
    for (size_t i = 0; i < info.cCols; ++i) {
      const auto column = ltp::TcColumn::read(data.data() + tcinfo + ltp::TcInfo::kHeaderSize + i * ltp::TcColumn::kSize);
      if (column.tag == tag) return column.ibData;
    }
    ADD_FAILURE() << "no column 0x" << std::hex << tag;
    return 0;
  }
};

TableHeap tableHeap(crafted::StoreImage& image, uint32_t tableNid) {
  TableHeap table;
  const auto entry = image.nodeEntry(tableNid);
  EXPECT_TRUE(entry);
  if (!entry) return table;
  table.bid = entry->bidData;
  table.subnodeTree = entry->bidSub;
  table.data = decodedBlock(image, table.bid);
  table.tcinfo = allocationOffset(table.data, ltp::HeapHeader::read(table.data.data()).hidUserRoot);
  table.info = ltp::TcInfo::read(table.data.data() + table.tcinfo);
  return table;
}

// The row index of the folder's contents table lost (its allocation named
// by nothing that the heap holds), its rows intact in their subnode.
void loseRowIndex(crafted::StoreImage& image, uint32_t folder) {
  TableHeap table = tableHeap(image, tableOf(folder, ndb::kNidTypeContentsTable));
  table.info.hidRowIndex = ltp::makeHid(0, ltp::kMaxHeapAllocationsPerBlock);
  table.info.write(table.data.data() + table.tcinfo);
  rewriteEncoded(image, table.bid, table.data);
}

// Every row of the folder's contents table names, for the sender's name,
// the allocation of the row's message class, as one writer leaves its rows.
void senderCellsNameTheClass(crafted::StoreImage& image, uint32_t folder) {
  const TableHeap table = tableHeap(image, tableOf(folder, ndb::kNidTypeContentsTable));
  const std::vector<uint8_t> tree = image.blockData(table.subnodeTree);
  ASSERT_GE(tree.size(), ndb::InternalBlockHeader::kSize);
  const auto header = ndb::InternalBlockHeader::read(tree.data());
  uint64_t matrix = 0;
  for (uint32_t k = 0; k < header.cEnt; ++k) {
    const auto sub = ndb::SlEntry::read(image.layout(), tree.data() + image.layout().subnodeEntriesOffset +
                                                            size_t(k) * image.layout().slEntrySize);
    if (sub.nid == table.info.hnidRows) matrix = sub.bidData;
  }
  ASSERT_NE(matrix, 0u);
  std::vector<uint8_t> rows = decodedBlock(image, matrix);
  const uint16_t sender = table.cellOffset(PR_SENT_REPRESENTING_NAME_W);
  const uint16_t messageClass = table.cellOffset(PR_MESSAGE_CLASS_W);
  const size_t rowSize = table.info.rgib[ltp::TCI_bm];
  ASSERT_GT(rowSize, 0u);
  for (size_t row = 0; row + rowSize <= rows.size(); row += rowSize) {
    std::memcpy(rows.data() + row + sender, rows.data() + row + messageClass, 4);
  }
  rewriteEncoded(image, matrix, rows);
}

// A search folder's table, newer by its BIDs than every block of the file
// and found loose: it lists the first `listed` reports with their subjects
// and the folder they were found in.
void appendSearchResults(crafted::StoreImage& image, const ReportStore& store, int listed) {
  const auto format = ndb::LayoutKind::Unicode;
  pst::TableContextBuilder builder(format, pst::tableColumns(pst::TableTemplate::SearchContents, format));
  int i = 0;
  for (uint32_t nid : store.reportNids) {
    if (i == listed) break;
    PropertyList row(true);
    row.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
    row.text(propId(PR_SUBJECT), widen(reportSubject(i++)));
    row.text(propId(PR_PARENT_DISPLAY), u"Reports");
    builder.setRow(nid, row.data(), row.size());
  }
  pst::SubnodeNidAllocator nids;
  const pst::NodeContent table = builder.build(nids);
  ASSERT_EQ(table.subnodes.size(), 1u);
  std::vector<ndb::SlEntry> subnodes;
  const uint64_t matrix = image.unusedInternalBid() & ~uint64_t(2);
  appendEncoded(image, matrix, table.subnodes[0].content.data);
  const uint64_t tree = image.unusedInternalBid();
  image.appendBlock(tree, ndb::testing::slBlock(image.layout(), {{table.subnodes[0].nid, matrix, 0}}));
  appendEncoded(image, image.unusedInternalBid() & ~uint64_t(2), table.data);
}

// The folder's entry names an older copy of its properties: from the store
// at `older`, written before the folder got its messages.
void nameOlderFolderCopy(crafted::StoreImage& image, uint32_t folder, const fs::path& older) {
  crafted::StoreImage before(older.string());
  const auto entry = before.nodeEntry(folder);
  ASSERT_TRUE(entry);
  const auto copy = image.appendNodeCopy(before, *entry);
  ASSERT_TRUE(copy);
  image.editNodes([&](ndb::NbtEntry& named) {
    if (named.nid != folder) return false;
    named.bidData = copy->first;
    named.bidSub = copy->second;
    return true;
  });
}

class PlacementRowsTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

TEST_F(PlacementRowsTest, MessagesComeBackToTheFolderWhoseTableListsThem) {
  const fs::path source = scratch / "source.pst";
  const fs::path older = scratch / "older.pst";
  const ReportStore store = writeReportStore(source);
  ASSERT_EQ(store.reportNids.size(), size_t(kReports));
  ASSERT_EQ(writeReportStore(older, 0).reports, store.reports);
  const std::set<uint32_t> contentsTables = {tableOf(store.reports, ndb::kNidTypeContentsTable),
                                             tableOf(store.other, ndb::kNidTypeContentsTable)};
  const auto reportsAlone = [&](const auto& entries) { return onlyMessages(entries) && holdsAny(entries, store.reportNids); };
  const struct {
    const char* name;
    std::function<void(crafted::StoreImage&)> damage;
    std::string reportsIn = "Reports";
  } cases[] = {
      {"the reports' entries lent by a leaf the tree no longer reaches, their table's row index lost",
       [&](crafted::StoreImage& image) {
         const auto copies = image.rewriteNodeLeaves(reportsAlone, [](ndb::NbtEntry&) { return false; });
         ASSERT_FALSE(copies.empty());
         for (uint64_t page : copies) {
           std::fill_n(image.bytes().begin() + std::ptrdiff_t(page), image.layout().pageSize, uint8_t{0});
         }
         loseRowIndex(image, store.reports);
       }},
      {"the reports' entries and the root lost, a newer search folder's table lists two of them",
       [&](crafted::StoreImage& image) {
         EXPECT_GT(image.zeroNodeLeaves(reportsAlone), 0u);
         EXPECT_GT(image.zeroNodeIndexPages(), 0u);
         appendSearchResults(image, store, 2);
       }},
      {"the reports' entries and the root lost, the tables' rows name the class for the sender",
       [&](crafted::StoreImage& image) {
         EXPECT_GT(image.zeroNodeLeaves(reportsAlone), 0u);
         EXPECT_GT(image.zeroNodeIndexPages(), 0u);
         senderCellsNameTheClass(image, store.reports);
         senderCellsNameTheClass(image, store.other);
       }},
      // Reports' loose table: no row's node says where it belongs, and
      // Reports' properties say it holds no messages. Other lacks its
      // indexed table too but owns its loose one by its rows: the table of
      // Reports is not its own, and the reports stay in lost-and-found.
      {"both contents tables loose, the reports' entries lost, Reports' properties from before its messages",
       [&](crafted::StoreImage& image) {
         EXPECT_GT(image.zeroNodeLeaves(reportsAlone), 0u);
         EXPECT_EQ(image.removeNodes([&](const ndb::NbtEntry& entry) { return contentsTables.count(entry.nid) != 0; }),
                   contentsTables.size());
         nameOlderFolderCopy(image, store.reports, older);
       },
       kLostAndFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path damaged = scratch / "damaged.pst";
    ASSERT_TRUE(crafted::writeDamagedCopy(source.string(), damaged.string(), c.damage));
    const Placements placed = recoverPlacements(damaged, scratch / "out.pst");
    for (int i = 0; i < kReports; ++i) EXPECT_EQ(folderOf(placed, reportSubject(i)), c.reportsIn) << reportSubject(i);
    for (int i = 0; i < kOthers; ++i) EXPECT_EQ(folderOf(placed, otherSubject(i)), "Other") << otherSubject(i);
  }
}

}  // namespace
}  // namespace pelorin::test
