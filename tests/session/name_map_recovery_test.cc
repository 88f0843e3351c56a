// Stores whose name-to-ID map survives only in part, recovered through
// RunRecovery: every named value whose name some surviving record of the map
// still tells comes back under that name, and none under another.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/text_conversion.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/name_to_id_map.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = veltra::ndb;

constexpr GUID kFillerSet = {0x5A1D3C07, 0x2B44, 0x4E19, {0x9C, 0x61, 0x0D, 0x3E, 0x75, 0x18, 0xA2, 0x4F}};
// A set of the store's own that numbers a name as PidLidAppointmentStartWhole
// is numbered, with values of another type.
constexpr GUID kLookalikeSet = {0x7C0E5B21, 0x9D3A, 0x4F86, {0xB2, 0x17, 0x64, 0xE0, 0x3C, 0x58, 0x91, 0xAD}};
// Enough names that the entry stream (8 bytes a record) outgrows a heap
// allocation and lies in a value subnode of its own.
constexpr uint32_t kFillerNames = 300;
// And the string stream.
constexpr uint32_t kHeaderNames = 150;
constexpr uint64_t kFirstStart = 130'000'000'000'000'000;  // a FILETIME in 2012

// Contacts with an e-mail address and a "file under", appointments with
// start, end and busy status, mails with string-named headers and numeric
// names of two sets of the store's own, so that the map holds numeric and
// string names of several property sets.
void writeNamedStore(const fs::path& path) {
  std::string error;
  auto store = newStore(path.string(), true, "Named", &error);
  ASSERT_TRUE(store) << error;
  auto id = [&](const GUID& set, uint32_t lid) { return store->namedPropertyId({set, false, lid, {}}, true); };
  auto stringId = [&](const GUID& set, const std::u16string& name) {
    return store->namedPropertyId({set, true, 0, name}, true);
  };
  const uint16_t email = id(PSETID_Address, 0x8083), fileUnder = id(PSETID_Address, 0x8005);
  const uint16_t start = id(PSETID_Appointment, 0x820D), end = id(PSETID_Appointment, 0x820E);
  const uint16_t busy = id(PSETID_Appointment, 0x8205);
  const uint16_t keywords = stringId(PS_PUBLIC_STRINGS, u"Keywords");
  std::vector<uint16_t> headers, filler;
  for (uint32_t i = 0; i < kHeaderNames; ++i) {
    headers.push_back(stringId(PS_INTERNET_HEADERS, u"x-fixture-header-" + widen(std::to_string(1000 + i))));
  }
  for (uint32_t i = 0; i < kFillerNames; ++i) filler.push_back(id(kFillerSet, 0x100 + i));
  const uint16_t lookalike = id(kLookalikeSet, 0x820D);

  StoreWriter writer(true);
  PstFolder* contacts = writer.folder(&store->ipmSubtree(), "People");
  PstFolder* calendar = writer.folder(&store->ipmSubtree(), "Meetings");
  PstFolder* mail = writer.folder(&store->ipmSubtree(), "Mail");
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    PropertyList more(true);
    more.text(propId(PR_MESSAGE_CLASS), u"IPM.Contact");
    more.text(email, u"person" + widen(n) + u"@example.com");
    more.text(fileUnder, u"Person, " + widen(n));
    more.text(keywords, u"contact " + widen(n));
    EXPECT_EQ(writer.message(contacts, u"Contact " + widen(n), "A contact.", &more)->save(), S_OK);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    PropertyList more(true);
    more.text(propId(PR_MESSAGE_CLASS), u"IPM.Appointment");
    more.time(makeTag(start, PT_SYSTIME), kFirstStart + uint64_t(i) * 36'000'000'000);
    more.time(makeTag(end, PT_SYSTIME), kFirstStart + uint64_t(i) * 36'000'000'000 + 18'000'000'000);
    more.i4(makeTag(busy, PT_LONG), 2);
    EXPECT_EQ(writer.message(calendar, u"Meeting " + widen(n), "A meeting.", &more)->save(), S_OK);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    PropertyList more(true);
    more.text(headers[size_t(i) * 40], u"header " + widen(n));
    more.text(keywords, u"mail " + widen(n));
    more.i4(makeTag(filler[size_t(i) * 90], PT_LONG), 1000 + i);
    more.i4(makeTag(filler.back(), PT_LONG), 2000 + i);
    more.i4(makeTag(lookalike, PT_LONG), 3000 + i);
    EXPECT_EQ(writer.message(mail, u"Mail " + widen(n), "A mail.", &more)->save(), S_OK);
  }
  EXPECT_TRUE(store->close()) << store->lastError();
}

std::string valueText(const SPropValue& value) {
  switch (propType(value.ulPropTag)) {
    case PT_UNICODE: return veltra::prop::utf16ToUtf8(value.Value.lpszW, veltra::prop::unicodeLength(value.Value.lpszW));
    case PT_STRING8: return value.Value.lpszA;
    case PT_LONG: return std::to_string(value.Value.l);
    case PT_SYSTIME:
      return std::to_string(uint64_t(value.Value.ft.dwHighDateTime) << 32 | value.Value.ft.dwLowDateTime);
    default: return "type " + std::to_string(propType(value.ulPropTag));
  }
}

// Every named value of every message of `store` by the message's subject
// and the value's name ("?0x8123" where the store's map names no name).
std::map<std::string, std::map<std::string, std::string>> namedValues(const fs::path& store) {
  std::map<std::string, std::map<std::string, std::string>> found;
  veltra::ltp::test::ScannedStore scanned(store);
  ndb::NdbReader& reader = *scanned.reader();
  reader.scanFile(17, 2);
  const NameToIdMap map = NameToIdMap::read(reader);
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (ndb::nidType(nid) != ndb::kNidTypeNormalMessage || list.empty()) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    uint32_t count = 0;
    SPropValue* props = nullptr;
    veltra::ltp::readAllProperties(node, count, props);
    veltra::prop::MapiBuffer<SPropValue> owned(props);
    std::string subject = veltra::ltp::sourceStringProperty(node, propId(PR_SUBJECT));
    if (subject.size() > 1 && subject[0] == '\x01') subject.erase(0, 2);
    auto& values = found[subject];
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t id = propId(props[i].ulPropTag);
      if (id < 0x8000) continue;
      const auto name = map.nameOf(id);
      char unnamed[16];
      std::snprintf(unnamed, sizeof unnamed, "?0x%04x", id);
      values[name ? nameText(*name) : unnamed] = valueText(props[i]);
    }
  });
  return found;
}

class NameMapRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = scratch / "source.pst";
    writeNamedStore(source_);
    recover(source_, scratch / "intact.pst");
    expected_ = namedValues(scratch / "intact.pst");
    size_t values = 0;
    for (const auto& [subject, named] : expected_) values += named.size();
    ASSERT_EQ(values, 33u);
  }

  RecoveryHarness recover(const fs::path& source, const fs::path& output) {
    return recoverWithFirstStartOptions(source.string(), output.string());
  }

  fs::path damaged(const std::function<void(crafted::StoreImage&)>& damage) {
    const fs::path path = scratch / "damaged.pst";
    EXPECT_TRUE(crafted::writeDamagedCopy(source_.string(), path.string(), damage));
    return path;
  }

  ScratchDir scratch;
  fs::path source_;
  std::map<std::string, std::map<std::string, std::string>> expected_;
};

// The map's node entry, as the node B-tree holds it.
ndb::NbtEntry mapEntry(crafted::StoreImage& image) {
  ndb::NbtEntry found{};
  image.editNodes([&](ndb::NbtEntry& entry) {
    if (entry.nid == ndb::kNidNameToIdMap) found = entry;
    return false;
  });
  return found;
}

// The data BIDs of the value subnodes the map's subnode tree lists.
std::vector<uint64_t> mapValueBlocks(crafted::StoreImage& image) {
  const std::vector<uint8_t> block = image.blockData(mapEntry(image).bidSub);
  const ndb::NdbLayout& layout = image.layout();
  std::vector<uint64_t> bids;
  if (block.size() < ndb::InternalBlockHeader::kSize) return bids;
  const auto header = ndb::InternalBlockHeader::read(block.data());
  for (uint32_t k = 0; k < header.cEnt; ++k) {
    const uint8_t* entry = block.data() + layout.subnodeEntriesOffset + size_t(k) * layout.slEntrySize;
    bids.push_back(ndb::SlEntry::read(layout, entry).bidData);
  }
  return bids;
}

void zeroBytes(crafted::StoreImage& image, uint64_t offset, uint64_t size) {
  auto begin = image.bytes().begin() + std::ptrdiff_t(offset);
  std::fill(begin, begin + std::ptrdiff_t(size), uint8_t{0});
}

// Zeroes a block with its trailer, as a lost run of sectors does: the scan
// finds nothing of it.
void zeroBlock(crafted::StoreImage& image, uint64_t bid) {
  const auto [offset, size] = image.blockExtent(bid);
  zeroBytes(image, offset, size);
}

constexpr uint64_t kSector = 512;

// The stored offset of the one place where the decoded data of block `bid`
// holds `pattern`; 0 when none or several do.
uint64_t onlyPlaceOf(crafted::StoreImage& image, uint64_t bid, const std::vector<uint8_t>& pattern) {
  std::vector<uint8_t> data = image.blockData(bid);
  ndb::cryptPermute(data.data(), data.size(), false);
  uint64_t found = 0;
  for (auto at = data.begin(); (at = std::search(at, data.end(), pattern.begin(), pattern.end())) != data.end(); ++at) {
    if (found != 0) return 0;
    found = image.blockExtent(bid).first + uint64_t(at - data.begin());
  }
  return found;
}

bool anyName(const std::string&) { return true; }
bool onlyNumeric(const std::string& name) { return name.find('"') == std::string::npos; }
// Without the GUID stream: PS_PUBLIC_STRINGS needs none, and PSETID_Address
// and PSETID_Appointment are recognised from their numeric names and the
// types of their values. The headers' set has string names only, the
// filler's names lie below the range the well-known sets are known in, and
// the lookalike's value is no time.
bool withoutGuids(const std::string& name) {
  for (const char* set : {"{00020329-", "{00062004-", "{00062002-"}) {
    if (name.rfind(set, 0) == 0) return true;
  }
  return false;
}

TEST_F(NameMapRecoveryTest, EveryNameThatSurvivesIsKeptAndNoneIsGivenAnother) {
  const struct {
    const char* name;
    std::function<void(crafted::StoreImage&)> damage;
    std::function<bool(const std::string&)> named;  // the names whose values come back
    uint64_t foundByContent;
  } cases[] = {
      // The hash buckets repeat every record: numeric names whole, string
      // names as the CRC of a text the string stream holds.
      {"the entry stream lost with its block",
       [](crafted::StoreImage& image) {
         // The entry stream's subnode, then the string stream's.
         const std::vector<uint64_t> values = mapValueBlocks(image);
         ASSERT_EQ(values.size(), 2u);
         zeroBlock(image, values[0]);
       },
       anyName, 0},
      // The entry stream lies in a subnode whose block passes its CRC: it
      // needs no bucket to repeat it.
      {"one bit of the property block, in the bucket of a contact's e-mail address",
       [](crafted::StoreImage& image) {
         const uint64_t at = onlyPlaceOf(image, mapEntry(image).bidData, {0x83, 0x80, 0x00, 0x00});
         ASSERT_NE(at, 0u);
         image.bytes()[at] ^= 0x01;
       },
       anyName, 0},
      // The block goes with its trailer; the entry and string streams
      // survive in their subnodes, the GUIDs and the buckets not.
      {"the property block's last sector lost",
       [](crafted::StoreImage& image) {
         const auto [offset, size] = image.blockExtent(mapEntry(image).bidData);
         const uint64_t lastSector = std::max(offset, (offset + size - 1) / kSector * kSector);
         zeroBytes(image, lastSector, offset + size - lastSector);
       },
       withoutGuids, 0},
      {"the property block lost whole",
       [](crafted::StoreImage& image) { zeroBlock(image, mapEntry(image).bidData); }, withoutGuids, 0},
      // The property context is found by its content; its buckets tell the
      // numeric names, the string stream went with the subnode tree.
      {"the map's entry and its subnode tree lost",
       [](crafted::StoreImage& image) {
         zeroBlock(image, mapEntry(image).bidSub);
         const uint64_t gone = image.unusedInternalBid() & ~uint64_t(2);
         image.editNodes([gone](ndb::NbtEntry& entry) {
           if (entry.nid != ndb::kNidNameToIdMap) return false;
           entry.bidData = gone;
           entry.bidSub = 0;
           return true;
         });
       },
       onlyNumeric, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = scratch / (std::string(c.name) + ".pst");
    const RecoveryHarness harness = recover(damaged(c.damage), output);
    auto expected = expected_;
    size_t leftOut = 0;
    for (auto& [subject, values] : expected) {
      leftOut += std::erase_if(values, [&](const auto& value) { return !c.named(value.first); });
    }
    EXPECT_EQ(namedValues(output), expected);
    EXPECT_EQ(harness.runCounts().at("unmapped_named_values"), leftOut);
    EXPECT_EQ(harness.runCounts().at("name_maps_found_by_content"), c.foundByContent);
  }
}

}  // namespace
}  // namespace pelorin::test
