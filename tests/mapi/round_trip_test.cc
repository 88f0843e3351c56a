// Round trips through the messaging layer, in both layouts: stores written
// with nested folders, many messages in one folder, recipients, attachments
// of every kind, large values and every property type are read back by the
// independent readers (pffexport, readpst, lspst), which must export exactly
// what was written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/property_context.h"
#include "engine/pst/compound_file.h"
#include "engine/mapi/mapi.h"
#include "engine/mapi/new_pst_store.h"
#include "engine/prop/property_list.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/reader_choice.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/session/recovery_session.h"
#include "tests/support/corpus.h"
#include "tests/support/property_value_match.h"
#include "tests/support/store_writer.h"

namespace veltra::mapi {
using prop::PropertyList;
namespace {

using pelorin::test::Attachment;
using pelorin::test::StoreWriter;
using pelorin::test::sameValue;
using pelorin::test::setAll;
using pelorin::test::widen;

namespace fs = std::filesystem;

// Repeatable pseudo-random bytes: the same size and seed give the same content, and other seeds
// give other content. The arithmetic wraps at 32 bits by design. The top byte is taken because the
// low bits of such a generator repeat after short periods.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// Numbered lines make a lost, doubled or moved piece of a long body visible. Whole lines are added
// until the size is reached and the excess is cut off, hence the 64 spare bytes; the text may end
// in the middle of a line.
std::string asciiText(size_t size, char seed) {
  std::string text;
  text.reserve(size + 64);
  for (size_t line = 0; text.size() < size; ++line) {
    text += "Line " + std::to_string(line) + " of body " + seed + " with some words in it.\r\n";
  }
  text.resize(size);
  return text;
}


using pelorin::test::fileBytes;

bool sameBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
  // The cast is needed where char is signed: a byte 0xFF would be -1 there and never equal 255.
  // The sizes are compared first, so std::equal does not run past the end of `bytes`.
  return file.size() == bytes.size() && std::equal(file.begin(), file.end(), bytes.begin(), [](char a, uint8_t b) {
           return static_cast<uint8_t>(a) == b;
         });
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Converts each UTF-16 unit by itself, so the text must have no surrogate pairs; the subjects
// passed in have none. U+00F6 becomes C3 B6 and U+65E5 becomes E6 97 A5.
std::string toUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The directory below `root` whose path ends with `suffix`.
fs::path findDirectory(const fs::path& root, const std::string& suffix) {
  // The directory iterator throws on a missing root. An empty path lets the caller report the
  // missing folder instead.
  if (!fs::exists(root)) return {};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The slash in front makes the suffix match whole names: "Big" does not match a directory
    // "NotBig". A suffix may span several levels, as "Projects/2024/Q1" does.
    if (entry.is_directory() && endsWith(entry.path().generic_string(), "/" + suffix)) return entry.path();
  }
  return {};
}

// A field of pffexport's OutlookHeaders.txt ("Subject:<tabs>value").
std::string headerValue(const std::string& text, const std::string& name) {
  // The line feed in front ties the name to the start of a line, so the same words inside another
  // value do not match.
  size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return {};
  // Skips the line feed, the name and the colon, then the tabs. In "\nSubject:\t\tHi\n" the match
  // is at 0, the search starts at 0 + 7 + 2 = 9, and the value runs from 11 up to 13.
  size_t start = text.find_first_not_of('\t', at + name.size() + 2);
  size_t end = text.find('\n', start);
  return text.substr(start, end - start);
}

// What a message must look like in the exports.
struct ExpectedMessage {
  std::string folder;  // path below the IPM subtree, '/' separated
  std::string subjectUtf8;
  // checkReadpst recognises a message by its body, so two equal bodies in one folder could not be
  // told apart.
  std::string body;  // ASCII, unique among the messages of a store
  std::vector<std::string> recipients;
  std::vector<Attachment> attachments;  // by value or compound files
  std::string embeddedSubject;          // of an attached message, if any
  Attachment embeddedAttachment;        // of the attached message
};

// Values of every type the engine copies, multi-valued ones included, and
// two named properties (a string name and a numeric one).
void fillAllTypes(IMsgStore* store, PropertyList& list) {
  GUID set = PS_PUBLIC_STRINGS;
  std::u16string name = u"RoundTripName";
  MAPINAMEID byName{&set, MNID_STRING, {}};
  byName.Kind.lpwstrName = name.data();
  MAPINAMEID byNumber{&set, MNID_ID, {}};
  byNumber.Kind.lID = 0x8123;
  MAPINAMEID* names[2] = {&byName, &byNumber};
  SPropTagArray* ids = nullptr;
  // A failure here leaves just this function, with the list still empty. The HasFailure check in
  // the test stops before the readers run.
  ASSERT_EQ(store->GetIDsFromNames(2, names, MAPI_CREATE, &ids), S_OK);
  // The store assigns these IDs, so they are not known in advance. They are copied before the
  // array is freed.
  uint16_t named[2] = {propId(ids->aulPropTag[0]), propId(ids->aulPropTag[1])};
  MAPIFreeBuffer(ids);
  GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // Each value has a property ID of its own, because checkOwnReader pairs written and read values
  // by ID alone. Among them are cases that are easily lost: a surrogate pair, an empty string at
  // the end of a list, an empty binary between two filled ones and a 64-bit number beyond 32 bits.
  list.i2(makeTag(0x6900, PT_I2), -1234)
      .i4(makeTag(0x6901, PT_LONG), -123456789)
      .r4(makeTag(0x6902, PT_R4), 3.25f)
      .r8(makeTag(0x6903, PT_DOUBLE), -2.5e300)
      .currency(makeTag(0x6904, PT_CURRENCY), 123456789012345)
      .r8(makeTag(0x6905, PT_APPTIME), 45000.75)
      .boolean(makeTag(0x6906, PT_BOOLEAN), true)
      .i8(makeTag(0x6907, PT_I8), -9000000000000000000LL)
      .string8(makeTag(0x6908, PT_STRING8), "8-bit \xC4\xD6\xDC \xE9\xE8 \x80")
      .unicodeText(makeTag(0x6909, PT_UNICODE), u"\u041F\u0440\u0438\u0432\u0435\u0442 \u4E16\u754C \U0001F600")
      .time(makeTag(0x690A, PT_SYSTIME), 132000000000000000ull)
      .guid(makeTag(0x690B, PT_CLSID), guid)
      .binary(makeTag(0x690C, PT_BINARY), pattern(300, 7))
      .multi<int16_t>(makeTag(0x6910, PT_MV_I2), {1, -2, 3})
      .multi<int32_t>(makeTag(0x6911, PT_MV_LONG), {100000, -7})
      .multi<float>(makeTag(0x6912, PT_MV_R4), {0.5f, -1.25f})
      .multi<double>(makeTag(0x6913, PT_MV_DOUBLE), {1e-10, 2.0, 3.5})
      .multi<CURRENCY>(makeTag(0x6914, PT_MV_CURRENCY), {CURRENCY{1}, CURRENCY{-20000}})
      .multi<double>(makeTag(0x6915, PT_MV_APPTIME), {40000.5})
      .multi<int64_t>(makeTag(0x6916, PT_MV_I8), {1, -1, int64_t{1} << 40})
      .multiString8(makeTag(0x6917, PT_MV_STRING8), {"one", "tw\xF6", ""})
      .multiUnicode(makeTag(0x6918, PT_MV_UNICODE), {u"\u0391\u03B2\u03B3", u"\u65E5\u672C"})
      .multi<FILETIME>(makeTag(0x6919, PT_MV_SYSTIME), {FILETIME{1, 2}, FILETIME{3, 4}})
      .multi<GUID>(makeTag(0x691A, PT_MV_CLSID), {guid, PS_MAPI})
      .multiBinary(makeTag(0x691B, PT_MV_BINARY), {pattern(5, 1), {}, pattern(70, 2)})
      .text(named[0], u"named by string")
      .i4(makeTag(named[1], PT_LONG), 0x8123);
}

// Reads the store with the project's own reader, the way the recovery scans
// a source, and checks that the normal message with `subject` holds every
// value of `written` unchanged.
void checkOwnReader(const fs::path& path, const std::string& subject, const PropertyList& written) {
  session::RecoverySession session;
  session.options.fastScan = 1;
  ndb::CFile64Ex file;
  ASSERT_TRUE(file.Open(path.string(), ndb::CFile64::kSourceMode));
  const std::unique_ptr<ndb::NdbReader> chosen = ndb::chooseReader(session, file, base::kFormatAutomatic);
  ndb::NdbReader& reader = *chosen;
  reader.scanFile(17, 2);
  bool found = false;
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    // The low five bits of a node ID give the node's type, and 0x04 is a normal message. Folders,
    // tables and other nodes are passed over.
    if (list.empty() || (nid & 0x1F) != 0x04) return;
    // There can be several records for one node ID; the last in the list is the one examined.
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    const ltp::NodeRecordSource source(node);
    // The store keeps subjects with the 0x01 marker of an empty prefix.
    std::string stored = ltp::sourceStringProperty(source, propId(PR_SUBJECT));
    // The marker is followed by one more character that belongs to it, so two are removed before
    // the comparison.
    if (stored.size() >= 2 && stored[0] == '\x01') stored.erase(0, 2);
    // Leaves the callback, not the search: the remaining nodes are still visited. The same holds
    // for the fatal assertions below.
    if (stored != subject) return;
    found = true;
    uint32_t count = 0;
    SPropValue* read = nullptr;
    ASSERT_TRUE(ltp::readAllProperties(source, count, read));
    MapiBuffer<SPropValue> owned(read);
    for (const SPropValue& value : written.values()) {
      const SPropValue* match = nullptr;
      for (uint32_t i = 0; i < count; ++i) {
        // Compared by ID without the type. A value that came back in another type is then reported
        // as changed, with both tags, rather than as missing.
        if (propId(read[i].ulPropTag) == propId(value.ulPropTag)) match = &read[i];
      }
      ASSERT_NE(match, nullptr) << "missing 0x" << std::hex << value.ulPropTag;
      EXPECT_TRUE(sameValue(value, *match)) << "changed 0x" << std::hex << value.ulPropTag << " read as 0x"
                                            << match->ulPropTag;
    }
  });
  // Without this a store in which the message was not found at all would pass, since none of the
  // comparisons would have run.
  EXPECT_TRUE(found) << subject;
}

// Each test writes a store in an inner block, closes it there, and then gives the finished file to
// the readers. The expected content is kept outside that block. Store, logs and exports share one
// scratch directory.
class RoundTrip : public ::testing::TestWithParam<bool> {
 protected:
  bool unicode() const { return GetParam(); }
  fs::path pst() const { return dir_ / "store.pst"; }

  std::unique_ptr<NewPstStore> create() {
    std::string error;
    std::unique_ptr<NewPstStore> store = NewPstStore::create(pst().string(), unicode(), "Round Trip", &error);
    // Not fatal, because the function returns a value. The tests themselves assert that the
    // pointer is set before they use it.
    EXPECT_TRUE(store) << error;
    return store;
  }

  // Runs a reader; its output goes to NAME.log in the scratch directory.
  void run(const std::string& name, const std::string& command) {
    fs::path log = dir_ / (name + ".log");
    std::string line = command + " > '" + log.string() + "' 2>&1";
    // Output and errors both go to the log, so a failing command shows its own messages here.
    ASSERT_EQ(std::system(line.c_str()), 0) << fileBytes(log);
    std::string output = fileBytes(log);
    // The readers go on after what they cannot read; what they report counts.
    EXPECT_EQ(output.find("unable"), std::string::npos) << output;
    // Without its first letter the word matches both "Error" and "error".
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
  }

  fs::path exportWithPffexport() {
    run("pffexport", "pffexport -q -f all -m items -t '" + (dir_ / "pff").string() + "' '" + pst().string() + "'");
    // The reader adds ".export" to the target name it was given.
    return dir_ / "pff.export";
  }

  fs::path exportWithReadpst() {
    // The output directory has to be there before readpst starts, as it is told to write into it.
    fs::create_directories(dir_ / "readpst");
    run("readpst", "readpst -j 0 -q -S -D -o '" + (dir_ / "readpst").string() + "' '" + pst().string() + "'");
    return dir_ / "readpst";
  }

  // pffexport: one directory per message with its headers, body, recipients
  // and attachments ("N_name" files; attached messages as directories).
  static void checkPffexport(const fs::path& root, const std::vector<ExpectedMessage>& expected) {
    for (const ExpectedMessage& m : expected) {
      // Adds the subject to failures reported in this round, which otherwise would not tell which
      // message they belong to.
      SCOPED_TRACE(m.subjectUtf8);
      fs::path folder = findDirectory(root, m.folder);
      ASSERT_FALSE(folder.empty()) << "no folder " << m.folder;
      fs::path item;
      for (const auto& entry : fs::directory_iterator(folder)) {
        // The directory names are the reader's own, so the message is recognised by the subject in
        // its headers. Subjects must therefore differ within a folder.
        if (headerValue(fileBytes(entry.path() / "OutlookHeaders.txt"), "Subject") == m.subjectUtf8) item = entry.path();
      }
      ASSERT_FALSE(item.empty()) << "no message in " << m.folder;
      EXPECT_EQ(fileBytes(item / "Message.txt"), m.body);
      std::string recipients = fileBytes(item / "Recipients.txt");
      for (const std::string& name : m.recipients) {
        // The line feed at the end belongs to the search, so that "Bob" is not found in a longer
        // name that begins with it.
        EXPECT_NE(recipients.find("Display name:\t\t" + name + "\n"), std::string::npos) << recipients;
      }
      for (const Attachment& attachment : m.attachments) {
        bool seen = false;
        for (const auto& file : fs::directory_iterator(item / "Attachments")) {
          // The number in front of the name is left open. Only the part from the underscore on is
          // compared, then the content byte by byte.
          if (file.is_regular_file() && endsWith(file.path().filename().string(), "_" + attachment.name)) {
            EXPECT_TRUE(sameBytes(fileBytes(file.path()), attachment.bytes)) << attachment.name;
            seen = true;
          }
        }
        EXPECT_TRUE(seen) << "no attachment " << attachment.name;
      }
      if (m.embeddedSubject.empty()) continue;
      bool seen = false;
      // An attached message is a directory below "Attachments" with headers of its own. The search
      // goes through all levels and picks it by its subject.
      for (const auto& entry : fs::recursive_directory_iterator(item / "Attachments")) {
        if (entry.path().filename() == "OutlookHeaders.txt" &&
            headerValue(fileBytes(entry.path()), "Subject") == m.embeddedSubject) {
          seen = true;
          // The attached message was given a single attachment, so its number is 1.
          fs::path inner = entry.path().parent_path() / "Attachments" / ("1_" + m.embeddedAttachment.name);
          EXPECT_TRUE(sameBytes(fileBytes(inner), m.embeddedAttachment.bytes)) << inner;
        }
      }
      EXPECT_TRUE(seen) << "no attached message " << m.embeddedSubject;
    }
  }

  // readpst -S: per folder one file per message ("N") and one per
  // attachment ("N-name"); bodies have bare line feeds.
  static void checkReadpst(const fs::path& root, const std::vector<ExpectedMessage>& expected) {
    for (const ExpectedMessage& m : expected) {
      SCOPED_TRACE(m.subjectUtf8);
      fs::path folder = findDirectory(root, m.folder);
      ASSERT_FALSE(folder.empty()) << "no folder " << m.folder;
      // The expected body is converted, not the export, so the comparison stays exact apart from
      // the line ends.
      std::string body = withoutCarriageReturns(m.body);
      std::string number;
      for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // Message files are named by digits alone. Attachments have a hyphen and a name as well
        // and are left out here.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The file holds headers before the text, so the body is searched for inside it. The
        // file's name is the number that also begins the names of the attachments.
        if (fileBytes(entry.path()).find(body) != std::string::npos) number = name;
      }
      ASSERT_FALSE(number.empty()) << "no message with the body in " << m.folder;
      for (const Attachment& attachment : m.attachments) {
        EXPECT_TRUE(sameBytes(fileBytes(folder / (number + "-" + attachment.name)), attachment.bytes))
            << attachment.name;
      }
    }
  }

  pelorin::test::ScratchDir dir_;
};

// Nested folders; a message with non-Latin text, recipients, attachments by
// value, a compound file and an attached message with its own attachment;
// every property type the engine copies and named properties.
TEST_P(RoundTrip, FoldersMessagesRecipientsAndAttachments) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  PELORIN_REQUIRE_PROGRAM("readpst");
  std::vector<ExpectedMessage> expected;
  // Filled while the store is open, since it needs the store's named property IDs, and compared
  // after the store has been closed.
  PropertyList values(unicode());
  {
    std::unique_ptr<NewPstStore> store = create();
    ASSERT_TRUE(store);
    StoreWriter writer(unicode(), dir_.path());
    IMAPIFolder* top = store->ipmSubtree();
    ComPtr<IMAPIFolder> projects = writer.folder(top, "Projects");
    ComPtr<IMAPIFolder> year = writer.folder(projects.get(), "2024");
    ComPtr<IMAPIFolder> quarter = writer.folder(year.get(), "Q1");
    expected.push_back({"Projects/2024/Q1", "Nested message", "Deep inside the folder tree.", {}, {}, {}, {}});
    writer.message(quarter.get(), u"Nested message", expected.back().body)->SaveChanges(0);

    // pffexport drops the first character of a subject whose first byte is
    // below 0x20 (it takes it for a prefix marker), so the subject starts
    // with a letter that is safe in UTF-16.
    std::u16string subject = unicode() ? u"\u0422\u0435\u0441\u0442 \u65E5\u672C\u8A9E \u0395\u03BB\u03BB\u03AC\u03B4\u03B1"
                                       : u"Gr\u00F6\u00DFe caf\u00E9 \u00C5ngstr\u00F6m";
    ExpectedMessage rich{"Inbox", toUtf8(subject), asciiText(3000, 'r'), {"Alice", "Bob", "Carol"}, {}, {}, {}};
    // Ten bytes fit into one data block. 100 KiB do not, as a block of the format holds less than
    // 8 KiB, so the value is spread over at least 13 of them.
    rich.attachments = {{"small.txt", pattern(10, 1)}, {"medium.bin", pattern(100 * 1024, 2)}};
    // The two streams lie on either side of the compound file's limit of 4096 bytes: 5000 bytes
    // use regular sectors, 20 bytes the mini stream. The file is kept apart from
    // `rich.attachments` because it is attached as a storage and not as bytes.
    Attachment ole{"drawing.ole", veltra::pst::buildCompoundFile({{u"CONTENTS", pattern(5000, 4)}, {u"\u0001Ole", pattern(20, 5)}})};
    rich.embeddedSubject = "Inner message";
    rich.embeddedAttachment = {"inner.txt", pattern(777, 6)};
    ComPtr<IMessage> message = writer.message(store->folder(PR_IPM_INBOX_ENTRYID), subject, rich.body);
    writer.recipients(message.get(), rich.recipients);
    for (const Attachment& attachment : rich.attachments) writer.attachBytes(message.get(), attachment);
    writer.attachStorage(message.get(), ole);
    writer.attachMessage(message.get(), rich.embeddedSubject, rich.embeddedAttachment);
    // Saved after recipients and attachments have been added, since a message takes no more
    // changes after its last save.
    EXPECT_EQ(message->SaveChanges(MAPI_DEFERRED_ERRORS), S_OK);
    expected.push_back(rich);
    expected.back().attachments.push_back(ole);  // pffexport writes compound files as they are

    ComPtr<IMAPIFolder> types = writer.folder(top, "Types");
    // Has to come before the message is written: the named properties in `values` carry the IDs
    // this store has just assigned.
    fillAllTypes(store->store(), values);
    expected.push_back({"Types", "All property types", "Values of every type.", {}, {}, {}, {}});
    writer.message(types.get(), u"All property types", expected.back().body, &values)->SaveChanges(0);
    ASSERT_EQ(store->close(), S_OK);
  }
  // Fatal assertions in helper functions return from the helper alone, and EXPECT does not stop at
  // all. This keeps the readers from running on a store that was not written as intended.
  ASSERT_FALSE(HasFailure());
  checkPffexport(exportWithPffexport(), expected);
  // Index 1 is the message in the inbox, after the nested one at 0, and its last attachment is the
  // compound file added at the end.
  expected[1].attachments.pop_back();  // readpst does not export compound files
  checkReadpst(exportWithReadpst(), expected);
  checkOwnReader(pst(), "All property types", values);
}

// A 20 MiB attachment and a body over 8 MiB.
TEST_P(RoundTrip, LargeValues) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  PELORIN_REQUIRE_PROGRAM("readpst");
  std::vector<ExpectedMessage> expected;
  {
    std::unique_ptr<NewPstStore> store = create();
    ASSERT_TRUE(store);
    StoreWriter writer(unicode(), dir_.path());
    ComPtr<IMAPIFolder> big = writer.folder(store->ipmSubtree(), "Big");
    // 8 MiB and 12345 bytes are 8400953 characters. Even at one byte each this is more than one
    // list of data blocks can address in the Unicode layout, 1021 blocks of 8176 bytes or 8347696.
    expected.push_back({"Big", "Big body", asciiText(8 * 1024 * 1024 + 12345, 'b'), {}, {}, {}, {}});
    writer.message(big.get(), u"Big body", expected.back().body)->SaveChanges(0);
    // 20 << 20 is 20971520 bytes. One list of blocks reaches 2043 times 8180, or 16711740 bytes,
    // in the ANSI layout and about half that in the Unicode one, so both need a list of lists.
    expected.push_back({"Big", "Big attachment", "Carries 20 MiB.", {}, {{"large.bin", pattern(20 << 20, 3)}}, {}, {}});
    ComPtr<IMessage> message = writer.message(big.get(), u"Big attachment", expected.back().body);
    writer.attachBytes(message.get(), expected.back().attachments[0]);
    EXPECT_EQ(message->SaveChanges(MAPI_DEFERRED_ERRORS), S_OK);
    ASSERT_EQ(store->close(), S_OK);
  }
  ASSERT_FALSE(HasFailure());
  checkPffexport(exportWithPffexport(), expected);
  checkReadpst(exportWithReadpst(), expected);
}

// Thousands of messages in one folder. readpst takes too long on thousands
// of items; lspst, of the same package, lists them.
TEST_P(RoundTrip, ThousandsOfMessagesInOneFolder) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  PELORIN_REQUIRE_PROGRAM("lspst");
  constexpr int kMessages = 2000;
  std::set<std::string> subjects;
  {
    std::unique_ptr<NewPstStore> store = create();
    ASSERT_TRUE(store);
    StoreWriter writer(unicode(), dir_.path());
    ComPtr<IMAPIFolder> bulk = writer.folder(store->ipmSubtree(), "Bulk");
    for (int i = 0; i < kMessages; ++i) {
      char subject[32];
      // Five digits with leading zeros make subjects of equal length, from "Bulk 00000" to "Bulk
      // 01999", each of them different.
      std::snprintf(subject, sizeof subject, "Bulk %05d", i);
      subjects.insert(subject);
      // The body repeats the subject, so the export can be checked for a body that ended up with
      // another message.
      writer.message(bulk.get(), widen(subject), std::string("Body of ") + subject)->SaveChanges(0);
    }
    ASSERT_EQ(store->close(), S_OK);
  }
  ASSERT_FALSE(HasFailure());

  fs::path folder = findDirectory(exportWithPffexport(), "Bulk");
  ASSERT_FALSE(folder.empty());
  std::set<std::string> exported;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string subject = headerValue(fileBytes(entry.path() / "OutlookHeaders.txt"), "Subject");
    EXPECT_EQ(fileBytes(entry.path() / "Message.txt"), "Body of " + subject);
    exported.insert(subject);
  }
  // The comparison of the sets reports missing subjects as well as ones that were never written.
  EXPECT_EQ(exported, subjects);

  run("lspst", "lspst '" + pst().string() + "'");
  // Reads what run() has put into the log, since lspst prints its list instead of writing files.
  std::istringstream listing(fileBytes(dir_ / "lspst.log"));
  std::set<std::string> listed;
  for (std::string line; std::getline(listing, line);) {
    size_t at = line.find("Subject: ");
    // Nine is the length of "Subject: ". The rest of the line is taken as the subject, so nothing
    // may follow it there.
    if (at != std::string::npos) listed.insert(line.substr(at + 9));
  }
  EXPECT_EQ(listed, subjects);
}

// The parameter is the answer of unicode(), false for the first run and true for the second. Its
// name ends the test's name, so a failure shows its layout.
INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Unicode" : "Ansi"; });

}  // namespace
}  // namespace veltra::mapi
