// Whole recoveries through RunRecovery of stores written by the project's
// own writer, read back with the project's reader: what reaches the output
// (folders, messages, recipients, attachments, attached messages, texts in
// their code pages), the options that shape it, the callback order of a run,
// and the guards that protect the source and report failures.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/table_context.h"
#include "engine/pst/compound_file.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "engine/prop/text_conversion.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/exported_store.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/shell_command.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
using veltra::ltp::test::ScannedStore;

// The desktop program's first-start options.
constexpr uint32_t kFirstStartOptions = 0x1F75;
constexpr uint32_t kAllAdvancedMethods = 0x1F00;
constexpr uint32_t kOutputAnsi = 1u << VELTRA_OPT_OUTPUT_FORMAT_SHIFT;
constexpr uint32_t kOutputUnicode = 2u << VELTRA_OPT_OUTPUT_FORMAT_SHIFT;

// What an output store holds, as the recovery's own reader finds it.
struct StoreContents {
  // Folder path (display names below the top-level folders, '/' separated)
  // of every folder, and the folder path of every message by subject.
  std::set<std::string> folders;
  std::multimap<std::string, std::string> messageFolders;
  // Subjects of messages and attached messages; attachment file names.
  std::multiset<std::string> subjects;
  std::multiset<std::string> attachments;
  std::map<std::string, std::vector<std::string>> recipientsBySubject;
};

StoreContents readStore(const fs::path& path) {
  StoreContents contents;
  ScannedStore store(path);
  EXPECT_NE(store.reader(), nullptr) << path;
  if (store.reader() == nullptr) return contents;
  veltra::ndb::NdbReader& reader = *store.reader();
  EXPECT_NE(reader.scanFile(17, 2), 0u) << path;
  veltra::ndb::NodeMap& index = reader.nodeIndex();

  std::map<uint32_t, std::pair<uint32_t, std::string>> folderNodes;  // NID -> parent, name
  index.forEach([&](uint32_t nid, veltra::ndb::NodeMap::List& list) {
    if (list.empty() || veltra::ltp::mapiObjectTypeOfNid(nid) != veltra::ltp::ObjectType::Folder) return;
    veltra::ndb::NodeRecord& node = *list.back();
    node.prepare(veltra::ndb::NodeEncoding::Unknown);
    folderNodes[nid] = {node.nidParent, veltra::ltp::sourceDisplayName(node)};
  });
  // Paths start below the folders that hang off the root (the IPM subtree and its siblings).
  auto pathOf = [&](uint32_t nid) {
    std::vector<std::string> names;
    for (unsigned guard = 0; guard < 64; ++guard) {
      auto found = folderNodes.find(nid);
      if (found == folderNodes.end() || found->second.first == nid) break;
      auto parent = folderNodes.find(found->second.first);
      if (parent == folderNodes.end() || parent->second.first == parent->first) break;
      names.push_back(found->second.second);
      nid = found->second.first;
    }
    std::string joined;
    for (auto name = names.rbegin(); name != names.rend(); ++name) joined += (joined.empty() ? "" : "/") + *name;
    return joined;
  };
  for (const auto& [nid, folder] : folderNodes) contents.folders.insert(pathOf(nid));

  uint32_t lastTop = 0;
  for (const auto& item : veltra::ltp::test::itemsOf(reader)) {
    if (item.kind == "attachment") {
      contents.attachments.insert(item.name);
    } else if (item.kind == "message") {
      contents.subjects.insert(item.name);
      if (item.nid == lastTop) continue;  // an attached message
      lastTop = item.nid;
      veltra::ndb::NodeRecord* node = index.find(item.nid);
      contents.messageFolders.emplace(item.name, pathOf(node->nidParent));
      node->prepare(veltra::ndb::NodeEncoding::Unknown);
      if (const veltra::ndb::NodeRecord* table = node->subnodes().find(0x692)) {
        std::vector<ULONG> columns;
        std::vector<SPropValue*> rows;
        veltra::ltp::readTable(*table, columns, rows);
        for (SPropValue* row : rows) {
          for (size_t c = 0; c < columns.size(); ++c) {
            if (propId(row[c].ulPropTag) == propId(PR_DISPLAY_NAME)) {
              contents.recipientsBySubject[item.name].push_back(textValueToUtf8(row[c], kDefaultCodePage));
            }
          }
        }
        veltra::ltp::freeRows(rows);
      }
    }
  }
  return contents;
}

// The subject of every message as stored: its type, and its bytes (8-bit
// text as it is, Unicode as UTF-8), the prefix marker (0x01 and the prefix
// length) included.
struct StoredSubject {
  ULONG type = 0;
  std::string bytes;
  bool operator==(const StoredSubject&) const = default;
};

std::vector<StoredSubject> storedSubjects(const fs::path& path) {
  std::vector<StoredSubject> subjects;
  ScannedStore store(path);
  if (store.reader() == nullptr || store.reader()->scanFile(17, 2) == 0) return subjects;
  store.reader()->nodeIndex().forEach([&](uint32_t nid, veltra::ndb::NodeMap::List& list) {
    if (list.empty() || (nid & 0x1F) != 0x04) return;
    veltra::ndb::NodeRecord& node = *list.back();
    node.prepare(veltra::ndb::NodeEncoding::Unknown);
    for (ULONG tag : {PR_SUBJECT_A, PR_SUBJECT_W}) {
      SPropValue* value = nullptr;
      if (!veltra::ltp::readProperty(node, tag, value)) continue;
      MapiBuffer<SPropValue> owned(value);
      subjects.push_back({propType(tag), tag == PR_SUBJECT_A ? std::string(value->Value.lpszA)
                                                              : textValueToUtf8(*value, kDefaultCodePage)});
    }
  });
  return subjects;
}

std::vector<uint8_t> bytePattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// A store with the shapes a recovery must carry over: nested folders, an
// empty folder, a folder named like the Inbox below another folder, messages
// with recipients, attachments by value, a compound file and an attached
// message that has an attachment of its own.
void writeSampleStore(const fs::path& path, bool unicode) {
  std::string error;
  auto created = newStore(path.string(), unicode, "Sample store", &error);
  ASSERT_TRUE(created) << error;
  StoreWriter writer(unicode);
  PstFolder* inbox = created->standardFolder(StandardFolder::Inbox, false);
  ASSERT_NE(inbox, nullptr);
  PstFolder* projects = writer.folder(&created->ipmSubtree(), "Projects");
  PstFolder* archive = writer.folder(projects, "Archive");
  writer.folder(&created->ipmSubtree(), "Empty");

  auto hello = writer.message(inbox, u"Hello inbox", "First body");
  writer.recipients(*hello, {"alice", "bob"});
  writer.attachBytes(*hello, {"report.txt", bytePattern(5000, 1)});
  writer.attachMessage(*hello, "Forwarded note", {"inner.bin", bytePattern(300, 2)});
  hello->save();

  auto ole = writer.message(projects, u"With a compound file", "Second body");
  writer.attachStorage(*ole, {"drawing.ole", veltra::pst::buildCompoundFile({{u"Contents", bytePattern(6000, 3)}})});
  ole->save();

  writer.message(archive, u"Old plan", "Third body")->save();
  writer.message(archive, u"\x01\x05Re: status", "Fourth body")->save();
  EXPECT_TRUE(created->close()) << created->lastError();
}

class RecoveryRunTest : public ::testing::Test {
 protected:
  RecoveryRequest request(const fs::path& source, uint32_t optionWord = kFirstStartOptions) const {
    RecoveryRequest r;
    r.source = source.string();
    r.output = (scratch / "out.pst").string();
    r.optionWord = optionWord;
    return r;
  }

  void expectFinalReports(uint32_t count) const {
    ASSERT_GE(harness.records.size(), 3u);
    EXPECT_EQ(harness.records[harness.records.size() - 3].code, VELTRA_CB_RUN_COUNTS);
    EXPECT_EQ(harness.records[harness.records.size() - 2].code, VELTRA_CB_RESULT_COUNT);
    EXPECT_EQ(harness.records[harness.records.size() - 2].number, count);
    EXPECT_EQ(harness.records.back().code, VELTRA_CB_PROGRESS);
    EXPECT_EQ(harness.records.back().number, 100);
  }

  uint32_t resultCount() const { return static_cast<uint32_t>(harness.records[harness.records.size() - 2].number); }

  // Every item counted is one log line: a message, an orphan attachment or a
  // folder that was kept.
  size_t loggedItems() const {
    size_t lines = 0;
    for (const std::string& line : harness.texts(VELTRA_CB_LOG_LINE)) {
      lines += line.rfind("Recover ", 0) == 0 ? 1 : 0;
    }
    return lines;
  }

  bool pstcheckPasses(const fs::path& store) const {
    const std::string command = toolPath("pstcheck").string() + " --quiet '" + store.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  ScratchDir scratch;
  RecoveryHarness harness;
};

// ---------------------------------------------------------------- content

struct LayoutCase {
  bool unicodeSource;
  uint32_t outputFormat;
  const char* name;
};

class RecoveryLayouts : public RecoveryRunTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(RecoveryLayouts, CarriesFoldersMessagesRecipientsAttachmentsAndAttachedMessagesOver) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, GetParam().unicodeSource);
  const std::string sourceBytes = fileBytes(source);

  EXPECT_EQ(harness.run(request(source, kFirstStartOptions | GetParam().outputFormat)), 1);
  const fs::path output = scratch / "out.pst";
  EXPECT_TRUE(pstcheckPasses(output));
  EXPECT_EQ(fileBytes(source), sourceBytes);

  const StoreContents contents = readStore(output);
  for (const char* folder : {"Inbox", "Projects", "Projects/Archive"}) {
    EXPECT_TRUE(contents.folders.count(folder)) << folder;
  }
  EXPECT_FALSE(contents.folders.count("Empty/Inbox")) << "one Inbox";
  const std::multimap<std::string, std::string> expectedFolders = {{"Hello inbox", "Inbox"},
                                                                   {"With a compound file", "Projects"},
                                                                   {"Old plan", "Projects/Archive"},
                                                                   {"Re: status", "Projects/Archive"}};
  EXPECT_EQ(contents.messageFolders, expectedFolders);
  EXPECT_EQ(contents.subjects, (std::multiset<std::string>{"Hello inbox", "Forwarded note", "With a compound file",
                                                           "Old plan", "Re: status"}));
  EXPECT_EQ(contents.attachments, (std::multiset<std::string>{"report.txt", "inner.bin", "drawing.ole"}));
  EXPECT_EQ(contents.recipientsBySubject.at("Hello inbox"), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(resultCount(), loggedItems());
}

INSTANTIATE_TEST_SUITE_P(SourceAndOutput, RecoveryLayouts,
                         ::testing::Values(LayoutCase{true, kOutputUnicode, "UnicodeToUnicode"},
                                           LayoutCase{true, kOutputAnsi, "UnicodeToAnsi"},
                                           LayoutCase{false, kOutputUnicode, "AnsiToUnicode"},
                                           LayoutCase{false, kOutputAnsi, "AnsiToAnsi"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(RecoveryRunTest, CompoundFileAttachmentArrivesByteForByteAndLeavesNoTemporaryFile) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, true);
  const fs::path temporary = scratch / "tmp";
  fs::create_directory(temporary);
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  harness.run(request(source));
  if (previous != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(temporary));

  // The output's compound file is the source's.
  auto storageOf = [](const fs::path& path) {
    std::vector<uint8_t> bytes;
    ScannedStore store(path);
    store.reader()->scanFile(17, 2);
    store.reader()->nodeIndex().forEach([&](uint32_t nid, veltra::ndb::NodeMap::List& list) {
      if (list.empty() || (nid & 0x1F) != 0x04) return;
      veltra::ndb::NodeRecord& message = *list.back();
      message.prepare(veltra::ndb::NodeEncoding::Unknown);
      message.subnodes().forEach([&](uint32_t, veltra::ndb::NodeMap::List& attachments) {
        SPropValue* object = nullptr;
        if (attachments.empty() || !veltra::ltp::readProperty(*attachments.back(), PR_ATTACH_DATA_OBJ, object)) return;
        MapiBuffer<SPropValue> owned(object);
        if (const auto* data = attachments.back()->subnodes().find(static_cast<uint32_t>(object->Value.li))) {
          data->readData(bytes);
        }
      });
    });
    return bytes;
  };
  const std::vector<uint8_t> original = storageOf(source);
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(storageOf(scratch / "out.pst"), original);
}

TEST_F(RecoveryRunTest, EightBitTextsAreConvertedInTheMessagesOwnCodePage) {
  // "Привет" in Windows-1251, on a message that names that code page.
  const std::string cyrillic1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string cyrillicUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  struct Case {
    bool unicodeSource;
    uint32_t outputFormat;
    ULONG codePageTag;
    ULONG expectedType;
    std::string expectedBytes;
  };
  const Case cases[] = {
      {false, kOutputUnicode, PR_MESSAGE_CODEPAGE, PT_UNICODE, cyrillicUtf8},
      {true, kOutputAnsi, PR_INTERNET_CPID, PT_STRING8, cyrillic1251},
      {true, kOutputAnsi, PR_MESSAGE_CODEPAGE, PT_STRING8, cyrillic1251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePageTag);
    const fs::path source = scratch / "codepage.pst";
    std::string error;
    auto created = newStore(source.string(), c.unicodeSource, "Code pages", &error);
    ASSERT_TRUE(created) << error;
    StoreWriter writer(c.unicodeSource);
    PropertyList more(c.unicodeSource, 1251);
    more.i4(c.codePageTag, 1251);
    if (c.unicodeSource) {
      more.unicodeText(PR_SUBJECT_W, u"\u041F\u0440\u0438\u0432\u0435\u0442");
    } else {
      more.string8(PR_SUBJECT_A, cyrillic1251);
    }
    writer.message(created->standardFolder(StandardFolder::Inbox, false), u"placeholder", "body", &more)->save();
    ASSERT_TRUE(created->close()) << created->lastError();

    harness.run(request(source, kFirstStartOptions | c.outputFormat));
    const auto subjects = storedSubjects(scratch / "out.pst");
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_EQ(subjects[0].type, c.expectedType);
    EXPECT_EQ(subjects[0].bytes.substr(subjects[0].bytes.find(c.expectedBytes)), c.expectedBytes);
    EXPECT_LE(subjects[0].bytes.size(), c.expectedBytes.size() + 2) << "at most a prefix marker besides";
    fs::remove(source);
  }
}

TEST_F(RecoveryRunTest, SubjectMarkerIsLeftOutOfTheLogLineOnly) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, true);
  harness.run(request(source));
  const auto lines = harness.texts(VELTRA_CB_LOG_LINE);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Recover message 'Re: status' ..."), lines.end());
  auto written = storedSubjects(scratch / "out.pst");
  auto original = storedSubjects(source);
  auto byBytes = [](const StoredSubject& a, const StoredSubject& b) { return a.bytes < b.bytes; };
  std::sort(written.begin(), written.end(), byBytes);
  std::sort(original.begin(), original.end(), byBytes);
  EXPECT_EQ(written, original);
}

// Flipped bits in the body text of a message's property block, a byte
// apart: the block fails its CRC and is the only copy.
void flipInBody(std::vector<uint8_t>& bytes, unsigned bits) {
  std::vector<uint8_t> body;
  for (char16_t c : std::u16string(u"Third body")) body.insert(body.end(), {uint8_t(c), uint8_t(c >> 8)});
  veltra::ndb::cryptPermute(body.data(), body.size(), true);
  const auto at = std::search(bytes.begin(), bytes.end(), body.begin(), body.end());
  ASSERT_NE(at, bytes.end()) << "the body is stored permute-encoded";
  for (unsigned k = 0; k < bits; ++k) at[4 + 2 * k] ^= 0x02;
}

// Flipped bits past the entries of every node B-tree leaf page, two bytes
// apart: each fails its CRC, and no page that passes lists its nodes.
void flipInNodeLeafPages(std::vector<uint8_t>& bytes, unsigned bits) {
  const veltra::ndb::NdbLayout& layout = veltra::ndb::unicodeLayout();
  size_t flipped = 0;
  for (size_t at = 0; at + layout.pageSize <= bytes.size(); at += layout.pageSize) {
    uint8_t* page = bytes.data() + at;
    const veltra::ndb::PageTail tail = veltra::ndb::PageTail::read(layout, page);
    if (tail.ptype != veltra::ndb::kPageTypeNbt || tail.ptypeRepeat != tail.ptype || tail.cLevel != 0 ||
        veltra::ndb::computeCrc(0, page, layout.pageCrcRange) != tail.crc) {
      continue;
    }
    ASSERT_LT(tail.cEnt * layout.nbtEntrySize, layout.pageEntryArea - 2 * bits) << "room past the entries";
    for (unsigned k = 1; k <= bits; ++k) page[layout.pageEntryArea + 1 - 2 * k] ^= 0x04;
    ++flipped;
  }
  ASSERT_GT(flipped, 0u);
}

struct FlipCase {
  const char* name;
  void (*flip)(std::vector<uint8_t>&, unsigned bits);
  unsigned bits;            // per block or page; one is repaired, three are more than a repair undoes
  const char* loggedPart;   // as the log names it, null for none
  bool onlyTheMessage;      // the one message of the body is the only item counted
};

// The message comes back whole. Repaired from its CRC, it is logged and
// reported "repaired: checksum" and its block counted repaired; read from a
// block or index page that fails its CRC, it is counted, logged and partial
// in the report for its checksum. A repaired index page leaves its items
// whole and is counted.
TEST_F(RecoveryRunTest, MessageWithFlippedBitsComesBackCountedAndLogged) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, true);
  harness.run(request(source));
  const uint32_t intactCount = resultCount();
  EXPECT_EQ(harness.runCounts().at("items_from_damaged_blocks"), 0u);
  EXPECT_EQ(harness.runCounts().at("blocks_repaired"), 0u);

  for (const FlipCase& c : {FlipCase{"body, one bit", flipInBody, 1, "properties", true},
                            FlipCase{"body, three bits", flipInBody, 3, "properties", true},
                            FlipCase{"index pages, one bit", flipInNodeLeafPages, 1, nullptr, false},
                            FlipCase{"index pages, three bits", flipInNodeLeafPages, 3, "index entry", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = fileData(source);
    c.flip(bytes, c.bits);
    if (HasFatalFailure()) return;
    const fs::path flipped = scratch / "flipped.pst";
    std::ofstream(flipped, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    harness.records.clear();
    harness.run(request(flipped));
    EXPECT_EQ(resultCount(), intactCount);
    const bool repaired = c.bits == 1;
    const uint64_t counted = harness.runCounts().at("items_from_damaged_blocks");
    const uint64_t blocksRepaired = harness.runCounts().at("blocks_repaired");
    const auto cells = harness.texts(VELTRA_CB_REPORT_CELL);
    const uint64_t partial = uint64_t(std::count(cells.begin(), cells.end(), "partial: checksum"));
    const uint64_t repairedRows = uint64_t(std::count(cells.begin(), cells.end(), "repaired: checksum"));
    if (repaired) {
      EXPECT_EQ(counted, 0u);
      EXPECT_EQ(partial, 0u);
      EXPECT_EQ(repairedRows, c.onlyTheMessage ? 1u : 0u);
      if (c.onlyTheMessage) {
        EXPECT_EQ(blocksRepaired, 1u);
      } else {
        EXPECT_GT(blocksRepaired, 1u);
      }
    } else {
      EXPECT_EQ(blocksRepaired, 0u);
      EXPECT_EQ(repairedRows, 0u);
      EXPECT_EQ(partial, counted);
      if (c.onlyTheMessage) {
        EXPECT_EQ(counted, 1u);
      } else {
        EXPECT_GT(counted, 1u);
      }
    }
    const auto lines = harness.texts(VELTRA_CB_LOG_LINE);
    const auto named = std::find(lines.begin(), lines.end(), "Recover message 'Old plan' ...");
    ASSERT_NE(named, lines.end());
    ASSERT_NE(named + 1, lines.end());
    if (c.loggedPart == nullptr) {
      EXPECT_EQ(named[1].find("  Read from blocks"), std::string::npos) << named[1];
      continue;
    }
    EXPECT_EQ(named[1], std::string(repaired ? "  Read from blocks repaired from their checksum: "
                                             : "  Read from blocks or index pages whose checksum fails, kept as they are: ") +
                            c.loggedPart);
  }
}

TEST_F(RecoveryRunTest, EmptyFoldersStayUnlessAskedToRemoveThem) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, true);
  struct Case {
    uint32_t extraOptions;
    bool emptyKept;
  };
  for (const Case& c : {Case{0, true}, Case{VELTRA_OPT_REMOVE_EMPTY_FOLDERS, false}}) {
    harness.run(request(source, kFirstStartOptions | c.extraOptions));
    const auto lines = harness.texts(VELTRA_CB_LOG_LINE);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Recover folder 'Empty' ..."), c.emptyKept ? 1 : 0);
    EXPECT_EQ(readStore(scratch / "out.pst").folders.count("Empty") == 1, c.emptyKept);
    EXPECT_EQ(resultCount(), loggedItems());
  }
}

TEST_F(RecoveryRunTest, AdvancedMethodsFindNothingInAHealthyStoreAndLeaveNoGroupFolder) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, false);
  harness.run(request(source, kFirstStartOptions | kAllAdvancedMethods));
  for (const std::string& folder : readStore(scratch / "out.pst").folders) {
    EXPECT_EQ(folder.find("Recovered_Group"), std::string::npos) << folder;
  }
  const auto lines = harness.texts(VELTRA_CB_LOG_LINE);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Recover message", 0) == 0; }),
            4);
}

// ---------------------------------------------------------------- the run

TEST_F(RecoveryRunTest, TypicalCallbackOrder) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, true);
  EXPECT_EQ(harness.run(request(source)), 1);
  const auto& records = harness.records;
  ASSERT_GE(records.size(), 8u);
  EXPECT_EQ(records[0].code, VELTRA_CB_PROGRESS);
  EXPECT_EQ(records[0].number, 0);
  EXPECT_EQ(records[1].code, VELTRA_CB_SOURCE_FILE);
  EXPECT_EQ(records[2].code, VELTRA_CB_LOG_LINE);
  EXPECT_EQ(records[2].text, "Analyzing the source file ...");
  // The analysis reports only progress and stop queries, ending with 70;
  // then comes the report's column count and caption row; the volume begins
  // with a stop query; while items are written come log lines, report cells,
  // stop queries between items and progress that stays below 100 and never
  // goes back; then the final reports.
  size_t i = 3;
  while (i < records.size() && (records[i].code == VELTRA_CB_STOP_QUERY ||
                                (records[i].code == VELTRA_CB_PROGRESS && records[i].number < 70))) {
    ++i;
  }
  ASSERT_LT(i + 1, records.size());
  EXPECT_EQ(records[i].code, VELTRA_CB_PROGRESS);
  EXPECT_EQ(records[i].number, 70);
  ASSERT_LT(i + VELTRA_REPORT_COLUMN_COUNT + 2, records.size());
  EXPECT_EQ(records[i + 1].code, VELTRA_CB_REPORT_COLUMNS);
  EXPECT_EQ(records[i + 1].number, VELTRA_REPORT_COLUMN_COUNT);
  for (size_t k = i + 2; k < i + 2 + VELTRA_REPORT_COLUMN_COUNT; ++k) EXPECT_EQ(records[k].code, VELTRA_CB_REPORT_CELL);
  i += 1 + VELTRA_REPORT_COLUMN_COUNT;
  EXPECT_EQ(records[i + 1].code, VELTRA_CB_STOP_QUERY);
  int64_t progress = 70;
  for (size_t k = i + 2; k + 3 < records.size(); ++k) {
    if (records[k].code == VELTRA_CB_PROGRESS) {
      EXPECT_GE(records[k].number, progress) << k;
      EXPECT_LT(records[k].number, 100) << k;
      progress = records[k].number;
      continue;
    }
    EXPECT_TRUE(records[k].code == VELTRA_CB_LOG_LINE || records[k].code == VELTRA_CB_STOP_QUERY ||
                records[k].code == VELTRA_CB_REPORT_CELL)
        << k;
  }
  expectFinalReports(static_cast<uint32_t>(loggedItems()));
}

TEST_F(RecoveryRunTest, StopAtTheFirstVolumeWritesNothing) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, true);
  harness.stopRule = [](const std::vector<CallbackRecord>& records) {
    // The query right after the report's caption row is the first volume's.
    const CallbackRecord& before = records[records.size() - 2];
    return before.code == VELTRA_CB_REPORT_CELL ? -1 : 0;
  };
  EXPECT_EQ(harness.run(request(source)), 0);
  EXPECT_FALSE(fs::exists(scratch / "out.pst"));
  expectFinalReports(0);
}

// An output that cannot be created fails before the source is scanned:
// the file and the system's reason first, then Error 5.
TEST_F(RecoveryRunTest, OutputThatCannotBeCreatedGivesItsReasonAndError5BeforeTheScan) {
  const fs::path source = scratch / "source.pst";
  writeSampleStore(source, true);
  fs::create_directory(scratch / "folder.pst");
  { std::ofstream(scratch / "plain") << "a file"; }
  const std::string longName = std::string(250, 'n') + ".pst";
  const struct {
    fs::path output;
    const char* reason;
  } cases[] = {{scratch / "missing" / "out.pst", "No such file or directory"},
               {scratch / "folder.pst", "Is a directory"},
               {scratch / "plain" / "out.pst", "Not a directory"},
               {scratch / longName, "File name too long"}};
  const std::string error5 =
      "Error 5: Cannot create destination file. Please make sure Outlook is installed in the Corporate or Workgroup "
      "mode. You may also refer to the faq in the help document for the detailed information.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.filename().string().substr(0, 20));
    harness.records.clear();
    RecoveryRequest r = request(source);
    r.output = c.output.string();
    EXPECT_EQ(harness.run(r), 0);
    const std::string why = "Cannot create the output file '" + r.output + "': " + c.reason + ".";
    EXPECT_EQ(harness.codes(), (std::vector<int32_t>{VELTRA_CB_PROGRESS, VELTRA_CB_SOURCE_FILE, VELTRA_CB_ERROR_TEXT,
                                                     VELTRA_CB_ERROR_TEXT, VELTRA_CB_MESSAGE_BOX, VELTRA_CB_RUN_COUNTS,
                                                     VELTRA_CB_RESULT_COUNT, VELTRA_CB_PROGRESS}));
    EXPECT_EQ(harness.texts(VELTRA_CB_ERROR_TEXT), (std::vector<std::string>{why, error5}));
    EXPECT_EQ(harness.texts(VELTRA_CB_MESSAGE_BOX), std::vector<std::string>{why + "\n\n" + error5});
    expectFinalReports(0);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), {}), 3) << "more than the source, folder and file";
}

// Every way an output volume can name the source: the run refuses before
// writing anything and the source stays as it was.
TEST_F(RecoveryRunTest, OutputThatWouldReplaceTheSourceIsRefused) {
  const fs::path source = scratch / "mail.pst";
  writeSampleStore(source, true);
  const std::string original = fileBytes(source);
  fs::create_symlink(source, scratch / "link.pst");
  fs::create_hard_link(source, scratch / "hard.pst");
  fs::create_hard_link(source, scratch / "split_2.pst");
  struct Case {
    std::string output;
    std::string reported;
  };
  const Case cases[] = {
      {source.string(), source.string()},
      {(scratch / "link.pst").string(), (scratch / "link.pst").string()},
      {(scratch / "hard.pst").string(), (scratch / "hard.pst").string()},
      {(scratch / "split.pst").string(), (scratch / "split.pst").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    RecoveryRequest r = request(source, kFirstStartOptions | VELTRA_OPT_SPLIT_OUTPUT);
    r.output = c.output;
    EXPECT_EQ(harness.run(r), 0);
    ASSERT_EQ(harness.texts(VELTRA_CB_ERROR_TEXT).size(), 1u);
    EXPECT_NE(harness.texts(VELTRA_CB_ERROR_TEXT)[0].find("is the file being repaired"), std::string::npos);
    EXPECT_EQ(harness.texts(VELTRA_CB_MESSAGE_BOX), harness.texts(VELTRA_CB_ERROR_TEXT));
    EXPECT_TRUE(harness.texts(VELTRA_CB_LOG_LINE).empty());
    expectFinalReports(0);
    EXPECT_EQ(fileBytes(source), original);
  }
  EXPECT_FALSE(fs::exists(scratch / "split.pst"));
}

// enron.pst in volumes of 1 MB: each volume is a valid store of its own, and
// together they hold every message of the source exactly once.
TEST_F(RecoveryRunTest, SplitOutputVolumesHoldEveryMessageOnce) {
  PELORIN_CORPUS_FILE(source, "enron.pst");
  RecoveryRequest r = request(source, kFirstStartOptions | VELTRA_OPT_SPLIT_OUTPUT | kOutputUnicode);
  r.output = (scratch / "x.pst").string();
  r.sizeLimitMb = 1;
  EXPECT_EQ(harness.run(r), 1);

  std::multiset<std::string> written;
  std::vector<fs::path> volumes = {scratch / "x.pst"};
  for (int n = 1; fs::exists(scratch / ("x_" + std::to_string(n) + ".pst")); ++n) {
    volumes.push_back(scratch / ("x_" + std::to_string(n) + ".pst"));
  }
  EXPECT_GE(volumes.size(), 3u);
  for (const fs::path& volume : volumes) {
    SCOPED_TRACE(volume.string());
    EXPECT_TRUE(pstcheckPasses(volume));
    for (const auto& [subject, folder] : readStore(volume).messageFolders) written.insert(subject);
  }
  std::multiset<std::string> original;
  for (const auto& [subject, folder] : readStore(source).messageFolders) original.insert(subject);
  EXPECT_EQ(written, original);
  // After the analysis the engine asks before each volume and before each
  // element it takes on, every message among them.
  size_t analysed = 0;
  while (analysed < harness.records.size() &&
         !(harness.records[analysed].code == VELTRA_CB_PROGRESS && harness.records[analysed].number == 70)) {
    ++analysed;
  }
  const auto queries = std::count_if(harness.records.begin() + static_cast<std::ptrdiff_t>(analysed),
                                     harness.records.end(),
                                     [](const CallbackRecord& record) { return record.code == VELTRA_CB_STOP_QUERY; });
  EXPECT_GE(static_cast<size_t>(queries), volumes.size() + original.size());
  expectFinalReports(resultCount());
}

// Every progress report of a corpus store's recovery: the bar never goes
// back, moves on past 70 while the output is written, and reaches 100 only
// with the last report.
TEST_F(RecoveryRunTest, ProgressMovesThroughTheWritingToTheEnd) {
  PELORIN_CORPUS_FILE(source, "enron.pst");
  EXPECT_EQ(harness.run(request(source, kFirstStartOptions)), 1);
  std::vector<int64_t> progress;
  size_t firstWriting = 0;  // the first report above 70
  for (const CallbackRecord& record : harness.records) {
    if (record.code != VELTRA_CB_PROGRESS) continue;
    progress.push_back(record.number);
    if (firstWriting == 0 && record.number > 70) firstWriting = progress.size() - 1;
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
  ASSERT_NE(firstWriting, 0u) << "no progress while the output was written";
  EXPECT_LT(progress[firstWriting], 100);
  EXPECT_EQ(progress[firstWriting - 1], 70);
}

// ---------------------------------------------------------------- stops

// The volumes of a split run into dir/x.pst: x.pst, x_1.pst, ... as long as
// they follow one another.
std::vector<fs::path> splitVolumes(const fs::path& dir) {
  std::vector<fs::path> volumes;
  for (fs::path volume = dir / "x.pst"; fs::exists(volume);
       volume = dir / ("x_" + std::to_string(volumes.size()) + ".pst")) {
    volumes.push_back(volume);
  }
  return volumes;
}

// A store that splits into several 1 MB volumes: messages with an
// attachment each, in the Inbox and two nested folders.
void writeSplittingStore(const fs::path& path) {
  std::string error;
  auto created = newStore(path.string(), true, "Splitting store", &error);
  ASSERT_TRUE(created) << error;
  StoreWriter writer(true);
  PstFolder* projects = writer.folder(&created->ipmSubtree(), "Projects");
  PstFolder* archive = writer.folder(projects, "Archive");
  PstFolder* targets[] = {created->standardFolder(StandardFolder::Inbox, false), projects, archive};
  ASSERT_NE(targets[0], nullptr);
  for (int i = 0; i < 300; ++i) {
    const std::string subject = "Message " + std::to_string(i);
    auto message = writer.message(targets[i % 3], widen(subject), "Body of " + subject);
    writer.attachBytes(*message, {"part" + std::to_string(i) + ".bin", bytePattern(8000, uint8_t(i))});
    if (i % 10 == 0) writer.recipients(*message, {"alice", "bob"});
    message->save();
  }
  EXPECT_TRUE(created->close()) << created->lastError();
}

// The written store, enron.pst, and enron.pst with half its B-tree pages
// zeroed, from which the lost-and-found sweeps recover items.
enum class StopStore { Written, Enron, DamagedEnron };

// Which stop query is answered with "stop" (and every later one, as the
// front ends do once the user asked): the n-th of the run, the one that
// begins volume n (counted from 1), the one before the first item of volume
// n, the one in the middle of the items of volume n, the one before the last
// item the lost-and-found sweeps write, or one drawn with seed n from all the
// queries an unstopped run asks.
enum class StopAt { Query, Volume, FirstItem, MiddleItem, LostAndFound, Drawn };

struct StopCase {
  const char* name;
  StopStore store;
  StopAt at;
  uint32_t n;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

// What an unstopped run of a store asks and writes, and what its source
// holds.
struct UnstoppedRun {
  fs::path source;
  // For each query, counted from 1: how many volumes the output had then
  // (-1 before the analysis ended). A volume takes its name once it is
  // complete, so the query that begins volume n and those of its items all
  // see n - 1.
  std::vector<int> volumesAtQuery{-1};
  size_t queries = 0;
  size_t volumes = 0;
  size_t lostAndFoundQuery = 0;  // the query before the last item of the sweeps; 0 when they wrote none
  std::multiset<std::string> sourceSubjects;

  // The queries asked while the output had `present` volumes.
  std::vector<size_t> queriesAt(int present) const {
    std::vector<size_t> ordinals;
    for (size_t q = 1; q < volumesAtQuery.size(); ++q) {
      if (volumesAtQuery[q] == present) ordinals.push_back(q);
    }
    return ordinals;
  }
};

// The query before the last message logged after the last folder: one the
// lost-and-found sweeps write (the folder walk logs each folder after its
// messages; a group folder is not logged).
size_t lostAndFoundQuery(const std::vector<CallbackRecord>& records) {
  size_t queries = 0;
  size_t lastFolder = 0;
  size_t queryBeforeMessage = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].code == VELTRA_CB_STOP_QUERY) ++queries;
    if (records[i].code != VELTRA_CB_LOG_LINE) continue;
    if (records[i].text.rfind("Recover folder", 0) == 0) lastFolder = i;
    if (records[i].text.rfind("Recover message", 0) == 0) queryBeforeMessage = i > lastFolder ? queries : 0;
  }
  return queryBeforeMessage;
}

// Splitting at 1 MB, empty folders removed: every folder counted then holds
// a message of the volume it is counted for, so the count can be read from
// the volumes.
constexpr uint32_t kStopOptions = kFirstStartOptions | VELTRA_OPT_SPLIT_OUTPUT | VELTRA_OPT_REMOVE_EMPTY_FOLDERS |
                                  kOutputUnicode;

RecoveryRequest splitRequest(const fs::path& source, const fs::path& outputDir) {
  RecoveryRequest r;
  r.source = source.string();
  r.output = (outputDir / "x.pst").string();
  r.optionWord = kStopOptions;
  r.sizeLimitMb = 1;
  return r;
}

std::multiset<std::string> subjectsOf(const ExportedStore& exported) {
  std::multiset<std::string> subjects;
  for (const ExportedItem& item : exported.items) subjects.insert(item.subject);
  return subjects;
}

// The items the engine counts in one volume: its messages and each folder
// that holds one, itself or below it, but for the lost-and-found group
// folders, which only hold what the sweeps count.
size_t countedItems(const ExportedStore& exported) {
  std::set<std::vector<std::string>> folders;
  for (const ExportedItem& item : exported.items) {
    for (size_t depth = 1; depth <= item.folder.size(); ++depth) {
      if (item.folder[depth - 1].rfind("Recovered_Group", 0) == 0) continue;
      folders.insert({item.folder.begin(), item.folder.begin() + static_cast<std::ptrdiff_t>(depth)});
    }
  }
  return exported.items.size() + folders.size();
}

class RecoveryStops : public RecoveryRunTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  static void SetUpTestSuite() { stores = std::make_unique<ScratchDir>(); }
  static void TearDownTestSuite() {
    runs.clear();
    stores.reset();
  }

  // The unstopped run of a store, made once for all the cases that use it.
  static const UnstoppedRun* unstopped(StopStore which) {
    if (auto known = runs.find(which); known != runs.end()) return &known->second;
    UnstoppedRun run;
    const std::string name = which == StopStore::Written ? "written" : which == StopStore::Enron ? "enron" : "damaged";
    if (which == StopStore::Written) {
      run.source = *stores / "written.pst";
      writeSplittingStore(run.source);
    } else {
      const fs::path enron = corpusFile("enron.pst");
      if (enron.empty()) return nullptr;
      run.source = enron;
      if (which == StopStore::DamagedEnron) {
        run.source = *stores / "damaged.pst";
        const CommandResult damaged = runCommand(shellQuoted(toolPath("pstdamage")) + " " + shellQuoted(enron) + " " +
                                                 shellQuoted(run.source) + " --zero-half-btree-pages");
        EXPECT_EQ(damaged.status, 0) << damaged.output;
      }
    }
    // What the damaged copy holds is what the intact store held.
    const fs::path intact = which == StopStore::Written ? run.source : corpusFile("enron.pst");
    const fs::path outputDir = *stores / (name + "-unstopped");
    fs::create_directories(outputDir);
    RecoveryHarness harness;
    harness.stopRule = [&run, &outputDir, analysed = false](const std::vector<CallbackRecord>& records) mutable {
      ++run.queries;
      const CallbackRecord& before = records[records.size() - 2];
      // The report's caption row follows the analysis.
      analysed = analysed || before.code == VELTRA_CB_REPORT_CELL;
      run.volumesAtQuery.push_back(analysed ? static_cast<int>(splitVolumes(outputDir).size()) : -1);
      return 0;
    };
    EXPECT_EQ(harness.run(splitRequest(run.source, outputDir)), 1);
    run.volumes = splitVolumes(outputDir).size();
    run.lostAndFoundQuery = lostAndFoundQuery(harness.records);
    run.sourceSubjects = subjectsOf(exportStore(intact, *stores / (name + "-export")));
    fs::remove_all(outputDir);
    return &runs.emplace(which, std::move(run)).first->second;
  }

  static size_t stopQuery(const StopCase& c, const UnstoppedRun& run) {
    // The query that begins volume n, then those of its items.
    const std::vector<size_t> volume = run.queriesAt(static_cast<int>(c.n) - 1);
    switch (c.at) {
      case StopAt::Query:
        return c.n;
      case StopAt::Volume:
        return volume.empty() ? 0 : volume.front();
      case StopAt::FirstItem:
        return volume.size() < 2 ? 0 : volume[1];
      case StopAt::MiddleItem:
        return volume.size() < 2 ? 0 : volume[1 + (volume.size() - 1) / 2];
      case StopAt::LostAndFound:
        return run.lostAndFoundQuery;
      case StopAt::Drawn:
        break;
    }
    std::mt19937 draw(c.n);
    return std::uniform_int_distribution<size_t>(1, run.queries)(draw);
  }

  static inline std::unique_ptr<ScratchDir> stores;
  static inline std::map<StopStore, UnstoppedRun> runs;
};

// Whenever the caller stops, the run ends with the final reports right after
// the stop, every volume written is a whole store, and the count is what
// those volumes hold, nothing twice.
TEST_P(RecoveryStops, EndAtOnceWithWholeVolumesAndTheirCount) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  const StopCase& c = GetParam();
  if (c.store != StopStore::Written && corpusFile("enron.pst").empty()) {
    if (underCi()) FAIL() << corpusAbsence("enron.pst");
    GTEST_SKIP() << corpusAbsence("enron.pst");
  }
  const UnstoppedRun* run = unstopped(c.store);
  ASSERT_NE(run, nullptr);
  ASSERT_GE(run->volumes, 3u) << "the store must split";
  const size_t stopAt = stopQuery(c, *run);
  ASSERT_GE(stopAt, 1u);
  ASSERT_LE(stopAt, run->queries);
  SCOPED_TRACE("stop at query " + std::to_string(stopAt) + " of " + std::to_string(run->queries));

  size_t queries = 0;
  size_t stopRecord = 0;  // the index of the record of the query answered with "stop"
  harness.stopRule = [&](const std::vector<CallbackRecord>& records) {
    if (++queries < stopAt) return 0;
    if (stopRecord == 0) stopRecord = records.size() - 1;
    return -1;
  };
  const int32_t result = harness.run(splitRequest(run->source, scratch.path()));
  const auto& records = harness.records;
  ASSERT_NE(stopRecord, 0u) << "the stop query was not asked";

  // After the stop only the log lines of folders written before it (the
  // folder walk logs a folder once it has left it), then the run's counts,
  // the count and progress 100, and nothing after them.
  std::vector<int32_t> after;
  for (size_t i = stopRecord + 1; i < records.size(); ++i) {
    if (records[i].code == VELTRA_CB_LOG_LINE && after.empty()) {
      EXPECT_EQ(records[i].text.rfind("Recover folder", 0), 0u) << records[i].text;
      continue;
    }
    after.push_back(records[i].code);
  }
  EXPECT_EQ(after, (std::vector<int32_t>{VELTRA_CB_RUN_COUNTS, VELTRA_CB_RESULT_COUNT, VELTRA_CB_PROGRESS}));

  // Every file written is one of the volumes, and every volume is whole.
  const std::vector<fs::path> volumes = splitVolumes(scratch.path());
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator())),
            volumes.size());
  EXPECT_LE(volumes.size(), run->volumes);
  // A stop between items ends the run in the volume being written; a stop
  // before its first item leaves it holding nothing, and it is given up.
  if (c.at == StopAt::FirstItem) {
    EXPECT_EQ(volumes.size(), c.n - 1);
  } else if (c.at == StopAt::MiddleItem) {
    EXPECT_EQ(volumes.size(), c.n);
  }
  size_t present = 0;
  std::multiset<std::string> written;
  for (const fs::path& volume : volumes) {
    SCOPED_TRACE(volume.filename().string());
    EXPECT_TRUE(pstcheckPasses(volume));
    const ExportedStore exported = exportStore(volume, scratch / ("export-" + volume.stem().string()));
    EXPECT_TRUE(exported.opened);
    present += countedItems(exported);
    written.merge(subjectsOf(exported));
  }
  expectFinalReports(static_cast<uint32_t>(present));
  EXPECT_EQ(result, present != 0 ? 1 : 0);
  // Nothing twice: no message comes out more often than the source has it.
  for (const std::string& subject : std::set<std::string>(written.begin(), written.end())) {
    EXPECT_LE(written.count(subject), run->sourceSubjects.count(subject)) << subject;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, RecoveryStops,
    ::testing::Values(StopCase{"FirstQuery", StopStore::Written, StopAt::Query, 1},
                      StopCase{"TenthQuery", StopStore::Written, StopAt::Query, 10},
                      StopCase{"ThousandthQuery", StopStore::Written, StopAt::Query, 1000},
                      StopCase{"FirstVolume", StopStore::Written, StopAt::Volume, 1},
                      StopCase{"SecondVolume", StopStore::Written, StopAt::Volume, 2},
                      StopCase{"ThirdVolume", StopStore::Written, StopAt::Volume, 3},
                      StopCase{"FirstItem", StopStore::Written, StopAt::FirstItem, 1},
                      StopCase{"MiddleItem", StopStore::Written, StopAt::MiddleItem, 1},
                      StopCase{"FirstItemOfTheSecondVolume", StopStore::Written, StopAt::FirstItem, 2},
                      StopCase{"MiddleItemOfTheSecondVolume", StopStore::Written, StopAt::MiddleItem, 2},
                      StopCase{"LostAndFound", StopStore::DamagedEnron, StopAt::LostAndFound, 0},
                      StopCase{"Drawn1", StopStore::Written, StopAt::Drawn, 1},
                      StopCase{"Drawn2", StopStore::Written, StopAt::Drawn, 2},
                      StopCase{"Drawn3", StopStore::Written, StopAt::Drawn, 3},
                      StopCase{"Drawn4", StopStore::Written, StopAt::Drawn, 4},
                      StopCase{"Drawn5", StopStore::Written, StopAt::Drawn, 5},
                      StopCase{"EnronDrawn", StopStore::Enron, StopAt::Drawn, 1},
                      StopCase{"EnronThirdVolume", StopStore::Enron, StopAt::Volume, 3}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace pelorin::test
