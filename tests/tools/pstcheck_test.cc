// pstcheck as a user runs it: exit status 0 for a sound store, 1 with the
// problem named for a damaged copy, 2 for a file that is no store at all.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/attachment.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/node_database_writer.h"
#include "engine/pst/store.h"
#include "engine/pst/table_context_builder.h"
#include "engine/pst/table_templates.h"
#include "tests/support/corpus.h"

namespace {

struct RunResult {
  int status = -1;
  std::string output;
};

RunResult runPstcheck(const std::filesystem::path& file) {
  const std::string command = pelorin::test::toolPath("pstcheck").string() + " '" + file.string() + "' 2>&1";
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.output += buffer.data();
  const int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

void flipByte(const std::filesystem::path& file, uint64_t offset) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  stream.get(byte);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.put(static_cast<char>(byte ^ 0x5A));
}

TEST(Pstcheck, AcceptsStoresAsTheMailClientWritesThem) {
  for (const char* name : {"empty-outlook.pst", "contacts.pst"}) {
    PELORIN_CORPUS_FILE(store, name);
    const RunResult result = runPstcheck(store);
    EXPECT_EQ(result.status, 0) << name << "\n" << result.output;
    EXPECT_NE(result.output.find("0 problems found"), std::string::npos) << result.output;
  }
}

TEST(Pstcheck, NamesTheDamageInACorruptedCopy) {
  PELORIN_CORPUS_FILE(store, "empty-outlook.pst");
  pelorin::test::ScratchDir scratch;
  struct Case {
    uint64_t offset;
    const char* expected;
  };
  // 0x20 lies in the range of both header CRCs; 0x200 only in the full one's.
  const Case cases[] = {{0x20, "dwCRCPartial"}, {0x200, "dwCRCFull"}};
  for (const Case& c : cases) {
    const auto copy = scratch / "damaged.pst";
    std::filesystem::copy_file(store, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    flipByte(copy, c.offset);
    const RunResult result = runPstcheck(copy);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
  }
}

TEST(Pstcheck, FindsABlockWhoseBytesChanged) {
  PELORIN_CORPUS_FILE(store, "empty-outlook.pst");
  pelorin::test::ScratchDir scratch;
  const auto copy = scratch / "damaged.pst";
  std::filesystem::copy_file(store, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // The AMap is at 0x4400; the first block of the client's store follows the
  // map pages. Damage every 64-byte slot's first byte of one 4 KiB stretch.
  for (uint64_t offset = 0x6000; offset < 0x7000; offset += 64) flipByte(copy, offset);
  const RunResult result = runPstcheck(copy);
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("CRC"), std::string::npos) << result.output;
}

// The offline folder file of the 4096-byte-page layout: read whole, its
// compressed blocks inflated, every table checked. The only problems are the
// reference counts, which an offline folder file does not keep exact (blocks
// shared by many nodes, blocks left to the next synchronisation).
TEST(Pstcheck, ReadsTheFourKilobytePageLayout) {
  PELORIN_CORPUS_FILE(store, "outlook2013-4k.ost");
  const RunResult result = runPstcheck(store);
  EXPECT_NE(result.output.find("layout: unicode-4k (wVer 36)"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("tables checked: 51 folders, 214 messages"), std::string::npos) << result.output;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("problem:", 0) != 0) continue;
    EXPECT_TRUE(line.find("cRef") != std::string::npos || line.find("leaked") != std::string::npos) << line;
  }
}

// A compressed block of that file (stored 415 bytes at 0x23600, 1030 bytes
// inflated, one 512-byte unit): a changed stored byte fails the CRC, a changed
// inflated size in the trailer disagrees with the block B-tree.
TEST(Pstcheck, NamesTheDamageOfACompressedBlock) {
  PELORIN_CORPUS_FILE(store, "outlook2013-4k.ost");
  pelorin::test::ScratchDir scratch;
  struct Case {
    uint64_t offset;
    std::vector<const char*> expected;
  };
  constexpr uint64_t kBlock = 0x23600, kTrailer = kBlock + 512 - 24;
  const Case cases[] = {{kBlock + 100, {"0x23600: CRC mismatch"}},
                        {kTrailer + 18, {"trailer inflated size 1116, block B-tree says 1030"}}};
  for (const Case& c : cases) {
    const auto copy = scratch / "damaged.ost";
    std::filesystem::copy_file(store, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    flipByte(copy, c.offset);
    const RunResult result = runPstcheck(copy);
    EXPECT_EQ(result.status, 1);
    for (const char* expected : c.expected) {
      EXPECT_NE(result.output.find(expected), std::string::npos) << expected << "\n" << result.output;
    }
  }
}

TEST(Pstcheck, RefusesFilesThatAreNoStore) {
  pelorin::test::ScratchDir scratch;
  const auto text = scratch / "notes.txt";
  std::ofstream(text) << "not a personal folder file\n";
  EXPECT_EQ(runPstcheck(text).status, 2);
  EXPECT_EQ(runPstcheck(scratch / "missing.pst").status, 2);
  EXPECT_EQ(runPstcheck(scratch.path()).status, 2);
}

// The node database writer of a store, with one chance to change or drop
// each node on its way into the file: `alter` answers false to drop it.
class AlteringWriter final : public veltra::pst::NodeDatabaseWriter {
 public:
  using Alter = std::function<bool(uint32_t nid, veltra::pst::NodeContent& content)>;
  AlteringWriter(std::unique_ptr<NodeDatabaseWriter> inner, Alter alter)
      : inner_(std::move(inner)), alter_(std::move(alter)) {}

  veltra::ndb::LayoutKind format() const override { return inner_->format(); }
  void putNode(uint32_t nid, uint32_t parentNid, const veltra::pst::NodeContent& content) override {
    veltra::pst::NodeContent altered = content;
    if (alter_(nid, altered)) inner_->putNode(nid, parentNid, altered);
  }
  void deleteNode(uint32_t nid) override { inner_->deleteNode(nid); }
  bool hasNode(uint32_t nid) const override { return inner_->hasNode(nid); }
  uint32_t allocateNid(uint8_t nidType) override { return inner_->allocateNid(nidType); }
  uint64_t fileSize() const override { return inner_->fileSize(); }
  uint64_t sizeOnDisk() const override { return inner_->sizeOnDisk(); }
  void close() override { inner_->close(); }
  const std::string& writeFailure() const override { return inner_->writeFailure(); }

 private:
  std::unique_ptr<NodeDatabaseWriter> inner_;
  Alter alter_;
};

// The nodes of the store writeStore makes that the cases below break.
struct WrittenNids {
  uint32_t folder = 0;      // "Projects", below the IPM subtree, with a subfolder
  uint32_t subfolder = 0;   // "Archive"
  uint32_t unread = 0;      // an unread message of it with a recipient
  uint32_t withFile = 0;    // a read message of it with a file and a message attached
};

// Writes a store with a folder holding a subfolder, two messages (one unread,
// one with a file and a message with a file attached) and an associated
// message, through `alter`.
void writeStore(const std::filesystem::path& path, veltra::ndb::LayoutKind format, WrittenNids& nids,
                AlteringWriter::Alter alter) {
  using namespace veltra;
  std::string error;
  auto file = pst::NodeDatabaseWriter::create(
      path.string(), format, format == ndb::LayoutKind::Unicode ? ndb::NodeEncoding::Permute : ndb::NodeEncoding::None,
      &error);
  ASSERT_TRUE(file) << error;
  auto store = pst::PstStore::create(std::make_unique<AlteringWriter>(std::move(file), std::move(alter)), 0,
                                     "Table check", &error);
  ASSERT_TRUE(store) << error;
  pst::PstFolder* folder = store->ipmSubtree().createFolder("Projects", false);
  ASSERT_NE(folder, nullptr);
  nids.folder = folder->nid();
  pst::PstFolder* subfolder = folder->createFolder("Archive", false);
  ASSERT_NE(subfolder, nullptr);
  nids.subfolder = subfolder->nid();

  auto flags = [](uint32_t value) {
    prop::SPropValue v{};
    v.ulPropTag = prop::PR_MESSAGE_FLAGS;
    v.Value.ul = value;
    return v;
  };
  std::unique_ptr<pst::PstMessage> unread = folder->createMessage(false);
  nids.unread = unread->nid();
  unread->setProperty(*store->textValue(0x0037, "Unread").get());
  unread->setProperty(flags(0));
  const prop::MapiBuffer<prop::SPropValue> recipient = store->textValue(0x3001, "Ann");
  unread->addRecipient(recipient.get(), 1);
  ASSERT_EQ(unread->save(), prop::S_OK);

  std::unique_ptr<pst::PstMessage> withFile = folder->createMessage(false);
  nids.withFile = withFile->nid();
  withFile->setProperty(*store->textValue(0x0037, "With a file").get());
  withFile->setProperty(flags(prop::MSGFLAG_READ));
  pst::PstAttachment& attachment = withFile->createAttachment();
  std::vector<uint8_t> bytes(300, 0x5A);
  prop::SPropValue data{};
  data.ulPropTag = prop::PR_ATTACH_DATA_BIN;
  data.Value.bin = {static_cast<prop::ULONG>(bytes.size()), bytes.data()};
  ASSERT_EQ(attachment.setProperty(data), prop::S_OK);
  ASSERT_EQ(attachment.save(), prop::S_OK);
  pst::PstAttachment& forwarded = withFile->createAttachment();
  pst::PstMessage* inner = forwarded.embeddedMessage(true);
  ASSERT_NE(inner, nullptr);
  pst::PstAttachment& innerFile = inner->createAttachment();
  ASSERT_EQ(innerFile.setProperty(data), prop::S_OK);
  ASSERT_EQ(innerFile.save(), prop::S_OK);
  ASSERT_EQ(inner->save(), prop::S_OK);
  ASSERT_EQ(forwarded.save(), prop::S_OK);
  ASSERT_EQ(withFile->save(), prop::S_OK);

  ASSERT_EQ(folder->createMessage(true)->save(), prop::S_OK);
  ASSERT_TRUE(store->close()) << store->lastError();
}

// A table of the columns the writer gives tables of this kind, empty or with
// one row.
veltra::pst::NodeContent table(veltra::pst::TableTemplate kind, uint32_t rowId = 0,
                               const veltra::prop::SPropValue* row = nullptr, size_t cells = 0) {
  veltra::pst::SubnodeNidAllocator subnodes;
  const auto format = veltra::ndb::LayoutKind::Unicode;
  veltra::pst::TableContextBuilder builder(format, veltra::pst::tableColumns(kind, format));
  if (row != nullptr) builder.setRow(rowId, row, cells);
  return builder.build(subnodes);
}

TEST(PstcheckTables, AcceptsTheTablesTheWriterMakes) {
  for (auto format : {veltra::ndb::LayoutKind::Unicode, veltra::ndb::LayoutKind::Ansi}) {
    pelorin::test::ScratchDir scratch;
    WrittenNids nids;
    writeStore(scratch / "store.pst", format, nids, [](uint32_t, veltra::pst::NodeContent&) { return true; });
    const RunResult result = runPstcheck(scratch / "store.pst");
    EXPECT_EQ(result.status, 0) << result.output;
  }
}

TEST(PstcheckTables, NamesATableThatDisagreesWithTheNodes) {
  using veltra::pst::NodeContent;
  using veltra::pst::TableTemplate;
  struct Case {
    const char* name;
    std::function<bool(const WrittenNids&, uint32_t, NodeContent&)> alter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"contents table without rows",
       [](const WrittenNids& n, uint32_t nid, NodeContent& content) {
         if (nid == ((n.folder & ~0x1Fu) | 0x0E)) content = table(TableTemplate::Contents);
         return true;
       },
       {"contents table has no row for its message", "PidTagContentCount 2, but its contents table has 0 rows"}},
      {"hierarchy table without rows",
       [](const WrittenNids& n, uint32_t nid, NodeContent& content) {
         if (nid == ((n.folder & ~0x1Fu) | 0x0D)) content = table(TableTemplate::Hierarchy);
         return true;
       },
       {"hierarchy table has no row for its subfolder", "PidTagSubfolders is true, but its hierarchy table has 0 rows"}},
      {"subfolder listed under another name",
       [](const WrittenNids& n, uint32_t nid, NodeContent& content) {
         if (nid == ((n.folder & ~0x1Fu) | 0x0D)) {
           const char16_t name[] = u"Elsewhere";
           veltra::prop::SPropValue cell{};
           cell.ulPropTag = veltra::prop::makeTag(0x3001, veltra::prop::PT_UNICODE);
           cell.Value.lpszW = const_cast<char16_t*>(name);
           content = table(TableTemplate::Hierarchy, n.subfolder, &cell, 1);
         }
         return true;
       },
       {"hierarchy table row for 0x", "holds another value of property 0x3001001F than the node"}},
      {"message node dropped",
       [](const WrittenNids& n, uint32_t nid, NodeContent&) { return nid != n.unread; },
       {"which is no node", "PidTagContentUnreadCount 1, but 0 of its messages are unread"}},
      {"attachment table emptied",
       [](const WrittenNids& n, uint32_t nid, NodeContent& content) {
         if (nid != n.withFile) return true;
         for (auto& subnode : content.subnodes) {
           if (subnode.nid == 0x671) subnode.content = table(TableTemplate::Attachments);
         }
         return true;
       },
       {"problem: message 0x", "attachment table has no row for its attachment subnode"}},
      {"attachment table of an embedded message emptied",
       [](const WrittenNids& n, uint32_t nid, NodeContent& content) {
         if (nid != n.withFile) return true;
         for (auto& attachment : content.subnodes) {
           for (auto& embedded : attachment.content.subnodes) {
             for (auto& subnode : embedded.content.subnodes) {
               if (subnode.nid == 0x671) subnode.content = table(TableTemplate::Attachments);
             }
           }
         }
         return true;
       },
       {"problem: embedded message 0x", "attachment table has no row for its attachment subnode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelorin::test::ScratchDir scratch;
    WrittenNids nids;
    writeStore(scratch / "store.pst", veltra::ndb::LayoutKind::Unicode, nids,
               [&](uint32_t nid, NodeContent& content) { return c.alter(nids, nid, content); });
    const RunResult result = runPstcheck(scratch / "store.pst");
    EXPECT_EQ(result.status, 1) << result.output;
    for (const std::string& text : c.expected) EXPECT_NE(result.output.find(text), std::string::npos) << result.output;
  }
}

}  // namespace
