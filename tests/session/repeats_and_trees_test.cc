// Stores that lost the node entries of messages alike in everything the
// lost-and-found sweeps compare, recovered through RunRecovery: copies of one
// contact are each written once the file shows them live, an older version
// nothing vouches for stays left out, and recipient tables go back to their
// messages where BID order leaves one choice, never to another message.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/text_conversion.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/crafted_store.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = veltra::ndb;
namespace ltp = veltra::ltp;

constexpr uint64_t kWritten = 130'000'000'000'000'000;  // a FILETIME in 2012

RecoveryHarness recover(const fs::path& source, const fs::path& output) {
  return recoverWithFirstStartOptions(source.string(), output.string());
}

fs::path damaged(const fs::path& source, const fs::path& target, const std::function<void(crafted::StoreImage&)>& damage) {
  EXPECT_TRUE(crafted::writeDamagedCopy(source.string(), target.string(), damage));
  return target;
}

bool onlyMessages(const std::vector<ndb::NbtEntry>& entries) {
  for (const ndb::NbtEntry& entry : entries) {
    if (ndb::nidType(entry.nid) != ndb::kNidTypeNormalMessage) return false;
  }
  return !entries.empty();
}

// The data BIDs of the node entries `choose` picks.
std::vector<uint64_t> dataOf(crafted::StoreImage& image, const std::function<bool(const ndb::NbtEntry&)>& choose) {
  std::vector<uint64_t> bids;
  image.editNodes([&](ndb::NbtEntry& entry) {
    if (choose(entry)) bids.push_back(ndb::normalizeBid(entry.bidData));
    return false;
  });
  return bids;
}

struct FoundMessage {
  std::string folder, subject;
  std::string recipients;  // "name <address>" of each row, in the table's order
};

std::string rowText(const SPropValue* row, size_t columns, ULONG id) {
  for (size_t c = 0; c < columns; ++c) {
    if (propId(row[c].ulPropTag) == id) return textValueToUtf8(row[c], kDefaultCodePage);
  }
  return {};
}

// Every normal message of `store` as the project's reader finds it, with the
// display name of its folder and its recipients.
std::vector<FoundMessage> messagesOf(const fs::path& store) {
  std::vector<FoundMessage> found;
  ltp::test::ScannedStore scanned(store);
  ndb::NdbReader& reader = *scanned.reader();
  reader.scanFile(17, 2);
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (ndb::nidType(nid) != ndb::kNidTypeNormalMessage || list.empty()) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    FoundMessage message;
    message.subject = ltp::test::subjectOf(ltp::NodeRecordSource(node));
    if (ndb::NodeRecord* folder = reader.nodeIndex().find(node.nidParent)) {
      folder->prepare(ndb::NodeEncoding::Unknown);
      message.folder = ltp::sourceDisplayName(*folder);
    }
    if (ndb::NodeRecord* table = node.subnodes().find(ndb::kNidRecipientTable)) {
      table->prepare(ndb::NodeEncoding::Unknown);
      std::vector<ULONG> columns;
      std::vector<SPropValue*> rows;
      ltp::readTable(*table, columns, rows);
      for (const SPropValue* row : rows) {
        if (!message.recipients.empty()) message.recipients += "; ";
        message.recipients += rowText(row, columns.size(), propId(PR_DISPLAY_NAME)) + " <" +
                              rowText(row, columns.size(), propId(PR_EMAIL_ADDRESS)) + ">";
      }
      ltp::freeRows(rows);
    }
    node.releaseSubnodes();
    found.push_back(std::move(message));
  });
  return found;
}

size_t countSubject(const std::vector<FoundMessage>& messages, const std::string& subject) {
  size_t count = 0;
  for (const FoundMessage& message : messages) count += message.subject == subject ? 1 : 0;
  return count;
}

// ---- copies of one contact

constexpr int kCopies = 20;
const std::string kContact = "Ann Example";

class RepeatedContactsTest : public ::testing::Test {
 protected:
  // Two folders of copies of one contact, alike in every value but their
  // NIDs, made in turns; the first copy is saved a second time with its
  // read mark changed, which frees its first version.
  void SetUp() override {
    const fs::path written = scratch_ / "written.pst";
    std::string error;
    auto store = newStore(written.string(), true, "Contacts", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    PstFolder* folders[] = {writer.folder(&store->ipmSubtree(), "People"),
                            writer.folder(&store->ipmSubtree(), "People copy")};
    std::unique_ptr<PstMessage> first;
    for (int i = 0; i < kCopies; ++i) {
      PropertyList same(true);
      same.text(propId(PR_MESSAGE_CLASS), u"IPM.Contact");
      same.text(propId(PR_DISPLAY_NAME), widen(kContact));
      same.time(PR_CREATION_TIME, kWritten);
      same.time(PR_LAST_MODIFICATION_TIME, kWritten);
      same.binary(PR_SEARCH_KEY, std::vector<uint8_t>(16, 0x5A));
      auto message = writer.message(folders[i % 2], widen(kContact), "Met at the fair.", &same);
      EXPECT_EQ(message->save(), S_OK);
      if (!first) first = std::move(message);
    }
    firstNid_ = first->nid();
    PropertyList unread(true);
    unread.i4(PR_MESSAGE_FLAGS, 0);
    setAll(*first, unread);
    EXPECT_EQ(first->save(), S_OK);
    first.reset();
    ASSERT_TRUE(store->close()) << store->lastError();

    // The writer reused the freed space; a store that did not still holds
    // the first version there, under the BID that the block B-tree no
    // longer lists.
    source_ = damaged(written, scratch_ / "contacts.pst", [&](crafted::StoreImage& image) {
      const std::vector<uint64_t> listed = image.blockIds();
      uint64_t freed = 4;
      while (std::binary_search(listed.begin(), listed.end(), freed) ||
             std::binary_search(listed.begin(), listed.end(), freed | 2)) {
        freed += 4;
      }
      const uint32_t nid = firstNid_;
      image.appendBlock(freed, image.blockData(dataOf(image, [nid](const ndb::NbtEntry& e) { return e.nid == nid; }).at(0)));
    });
  }

  ScratchDir scratch_;
  fs::path source_;
  uint32_t firstNid_ = 0;
};

// Leaf pages holding only the copies' node entries are lost, and each copy
// agrees equally with rows of both folders, so none is placed. The sweep
// for loose data writes every copy that the current block B-tree or a row of
// a lost node shows live, and leaves out the first version and whatever
// nothing vouches for.
TEST_F(RepeatedContactsTest, LiveCopiesAreWrittenAndOnlyUnvouchedOnesLeftOut) {
  const RecoveryHarness intact = recover(source_, scratch_ / "intact.pst");
  ASSERT_EQ(countSubject(messagesOf(scratch_ / "intact.pst"), kContact), size_t(kCopies));
  ASSERT_EQ(intact.runCounts().at("repeats_left_out"), 1u);

  const auto loseContentsTables = [](crafted::StoreImage& image) {
    for (uint64_t bid : dataOf(image, [](const ndb::NbtEntry& e) { return ndb::nidType(e.nid) == ndb::kNidTypeContentsTable; })) {
      image.rewriteBlock(bid, std::vector<uint8_t>(image.blockData(bid).size(), 0));
    }
  };
  const auto forgetContacts = [](crafted::StoreImage& image) {
    const std::vector<uint64_t> data =
        dataOf(image, [](const ndb::NbtEntry& e) { return ndb::nidType(e.nid) == ndb::kNidTypeNormalMessage; });
    const std::set<uint64_t> contacts(data.begin(), data.end());
    image.forgetBlocks([&](uint64_t bid) { return contacts.count(bid) != 0; });
  };
  const struct {
    const char* name;
    std::function<void(crafted::StoreImage&)> alsoLost;
    bool vouched;
  } cases[] = {
      {"the block B-tree lists them", loseContentsTables, true},
      {"rows of lost nodes agree with them", forgetContacts, true},
      {"nothing vouches for them",
       [&](crafted::StoreImage& image) {
         forgetContacts(image);
         loseContentsTables(image);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t lost = 0;
    const fs::path source = damaged(source_, scratch_ / (std::string(c.name) + ".source.pst"), [&](crafted::StoreImage& image) {
      c.alsoLost(image);
      image.zeroNodeLeaves([&](const std::vector<ndb::NbtEntry>& entries) {
        if (!onlyMessages(entries)) return false;
        lost += entries.size();
        return true;
      });
    });
    ASSERT_GT(lost, 2u);
    ASSERT_LT(lost, size_t(kCopies));
    const fs::path output = scratch_ / (std::string(c.name) + ".pst");
    const RecoveryHarness harness = recover(source, output);
    EXPECT_EQ(countSubject(messagesOf(output), kContact), c.vouched ? size_t(kCopies) : kCopies - lost);
    EXPECT_EQ(harness.runCounts().at("repeats_left_out"), c.vouched ? 1u : lost + 1);
  }
}

// ---- recipient tables alike in their names

constexpr int kKept = 16;
constexpr int kRewritten[] = {3, 8, 13};
constexpr int kSavedAgain = kKept - 1;

std::string mailSubject(int i) { return "Note " + std::to_string(i); }
std::string mailRecipients(int i) {
  return "alice <alice" + std::to_string(i) + "@example.com>; bob <bob" + std::to_string(i) + "@example.com>";
}

void addRecipient(PstMessage& message, const std::string& name, const std::string& address, int32_t type) {
  PropertyList row(true);
  row.text(propId(PR_DISPLAY_NAME), widen(name));
  row.text(propId(PR_EMAIL_ADDRESS), widen(address));
  row.text(propId(PR_ADDRTYPE), u"SMTP");
  row.i4(PR_RECIPIENT_TYPE, type);
  message.addRecipient(row.data(), row.size());
}

class SharedRecipientNamesTest : public ::testing::Test {
 protected:
  // "Kept" holds messages to "carol", "Mail" messages without value
  // subnodes to "alice" and "bob" (their addresses differ), each showing
  // the names as a mail client does. Kept messages are made first, so that
  // the Mail messages' node entries lie on leaf pages of their own. The
  // messages are saved in turns, Mail first, so that each Mail message's
  // blocks lie between two Kept messages, but for the last two Mail
  // messages, saved first, one after the other.
  void SetUp() override {
    source_ = scratch_ / "mail.pst";
    std::string error;
    auto store = newStore(source_.string(), true, "Mail", &error);
    ASSERT_TRUE(store) << error;
    StoreWriter writer(true);
    PstFolder* mail = writer.folder(&store->ipmSubtree(), "Mail");
    PstFolder* kept = writer.folder(&store->ipmSubtree(), "Kept");
    std::vector<std::unique_ptr<PstMessage>> mails, keeps;
    for (int i = 0; i < kKept; ++i) {
      PropertyList shown(true);
      shown.text(propId(PR_DISPLAY_TO), u"carol");
      keeps.push_back(writer.message(kept, u"Kept " + widen(std::to_string(i)), "Kept.", &shown));
      addRecipient(*keeps.back(), "carol", "carol" + std::to_string(i) + "@example.com", MAPI_TO);
    }
    for (int i = 0; i < kKept + 2; ++i) {
      PropertyList shown(true);
      shown.time(PR_MESSAGE_DELIVERY_TIME, kWritten + uint64_t(i) * 36'000'000'000);
      shown.text(propId(PR_DISPLAY_TO), u"alice");
      shown.text(propId(PR_DISPLAY_CC), u"bob");
      mails.push_back(writer.message(mail, widen(mailSubject(i)), "Short.", &shown));
      const std::string n = std::to_string(i);
      addRecipient(*mails.back(), "alice", "alice" + n + "@example.com", MAPI_TO);
      addRecipient(*mails.back(), "bob", "bob" + n + "@example.com", MAPI_CC);
    }
    for (int i : {kKept, kKept + 1}) EXPECT_EQ(mails[i]->save(), S_OK);
    for (int i = 0; i < kKept; ++i) {
      EXPECT_EQ(mails[i]->save(), S_OK);
      EXPECT_EQ(keeps[i]->save(), S_OK);
    }
    for (const auto& message : mails) mailNids_.push_back(message->nid());
    for (const auto& message : keeps) keptNids_.push_back(message->nid());
    mails.clear();
    keeps.clear();
    ASSERT_TRUE(store->close()) << store->lastError();
  }

  // Some Kept messages get their property context anew above every other
  // block, as a later save of them writes it (their first one freed), so
  // that the entries that survive no longer agree on which side of its
  // context a writer puts a subnode tree; so does one Mail message, whose
  // tree then lies beside its first version only. The subnode tree of the second of
  // the two Mail messages saved side by side is lost, and so are the leaf
  // pages holding only Mail messages; `lost` receives the NIDs of the Mail
  // messages there.
  fs::path damagedStore(std::set<uint32_t>& lost) {
    return damaged(source_, scratch_ / "damaged.pst", [&](crafted::StoreImage& image) {
      const auto savedAgain = [&](uint32_t nid) {
        const uint64_t old = dataOf(image, [nid](const ndb::NbtEntry& e) { return e.nid == nid; }).at(0);
        const uint64_t later = image.unusedInternalBid() & ~uint64_t(2);
        image.appendBlock(later, image.blockData(old));
        image.editNodes([&](ndb::NbtEntry& entry) {
          if (entry.nid != nid) return false;
          entry.bidData = later;
          return true;
        });
        image.forgetBlocks([old](uint64_t bid) { return bid == old; });
      };
      for (int k : kRewritten) savedAgain(keptNids_[k]);
      savedAgain(mailNids_[kSavedAgain]);
      uint64_t secondTree = 0;
      const uint32_t second = mailNids_[kKept + 1];
      image.editNodes([&](ndb::NbtEntry& entry) {
        if (entry.nid == second) secondTree = ndb::normalizeBid(entry.bidSub);
        return false;
      });
      image.rewriteBlock(secondTree, std::vector<uint8_t>(image.blockData(secondTree).size(), 0));
      const std::set<uint32_t> mail(mailNids_.begin(), mailNids_.end());
      ASSERT_GT(image.zeroNodeLeaves([&](const std::vector<ndb::NbtEntry>& entries) {
        for (const ndb::NbtEntry& entry : entries) {
          if (ndb::nidType(entry.nid) == ndb::kNidTypeNormalMessage && !mail.count(entry.nid)) return false;
        }
        if (!onlyMessages(entries)) return false;
        for (const ndb::NbtEntry& entry : entries) lost.insert(entry.nid);
        return true;
      }), 0u);
    });
  }

  ScratchDir scratch_;
  fs::path source_;
  std::vector<uint32_t> mailNids_, keptNids_;
};

// Names do not tell the Mail messages' recipient tables apart and the side
// vote does not decide, but each interleaved message has one fitting tree
// beside it that no other waiting message could claim: it gets it back (the
// one saved again from beside its first version). Of the two saved side by
// side, the first one's tree lies beside both, nearer to the second one,
// whose own tree is lost: neither gets it.
TEST_F(SharedRecipientNamesTest, BidOrderGivesEachTreeToItsOwnMessageOnly) {
  std::set<uint32_t> lost;
  const fs::path output = scratch_ / "recovered.pst";
  recover(damagedStore(lost), output);
  for (int i : {kSavedAgain, kKept, kKept + 1}) ASSERT_TRUE(lost.count(mailNids_[i])) << mailSubject(i);
  ASSERT_GE(lost.size(), 8u);
  std::map<std::string, std::string> recipients;
  for (const FoundMessage& message : messagesOf(output)) {
    if (message.folder == "Mail") recipients[message.subject] = message.recipients;
  }
  ASSERT_EQ(recipients.size(), mailNids_.size());
  for (size_t i = 0; i < mailNids_.size(); ++i) {
    SCOPED_TRACE(mailSubject(int(i)));
    EXPECT_EQ(recipients[mailSubject(int(i))], i >= size_t(kKept) ? "" : mailRecipients(int(i)));
  }
}

}  // namespace
}  // namespace pelorin::test
