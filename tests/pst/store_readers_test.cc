// Stores written through the store API and read back by the independent
// readers pffexport (pff-tools), readpst and lspst (pst-utils), which must
// open the file without an error and export exactly what was written: nested
// folders, non-Latin text, recipients, attachments by value, compound files,
// attached messages, large values and thousands of messages in one folder.
// Values of every property type and named properties are read back by the
// project's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/property_context.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_list.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/pst/attachment.h"
#include "engine/pst/compound_file.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/property_value_match.h"

namespace veltra::pst {
namespace {

namespace fs = std::filesystem;
using prop::PropertyList;

// Describes stores as plain sample data, writes them through the store API and compares what
// several readers extract with that same data. writeStore() creates the store, lets StoreWriter
// turn each SampleMessage into API calls and closes the file; only then may a reader open path_.
// The fixture keeps the samples in messages_ and the typed values in allTypes_, so the checks use
// exactly what was written as their expectation. The tests run once per layout, and the samples
// stay within what the layout's text can hold.
struct SampleAttachment {
  std::string fileName;
  std::vector<uint8_t> bytes;
  bool compoundFile = false;  // stored as an OLE object rather than by value
};

// Subjects, embedded ones included, must be unique within one store, because the pffexport check
// finds messages by subject and compares the number of different subjects with the number of
// messages.
struct SampleMessage {
  std::string folder;  // path below the IPM subtree, '/'-separated
  std::string subject;
  std::string body;
  std::vector<std::pair<std::string, std::string>> recipients;  // display name, address
  std::vector<SampleAttachment> attachments;
  // An attached message (subject, body) with the attachments above as its own.
  bool attachmentsInEmbeddedMessage = false;
  // Used only when attachmentsInEmbeddedMessage is set.
  std::string embeddedSubject;
  // Carries the values of every property type (see fillAllTypes).
  bool allTypes = false;
};

// Gives the same bytes for the same size and seed, so a failure can be repeated. The state wraps
// at 32 bits, and the byte is taken from bits 16 to 23 because the low bits of such a generator
// repeat after short periods.
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

// Sets the common fields only; the flags keep their defaults, and callers change them on the
// result where needed.
SampleMessage sample(std::string folder, std::string subject, std::string body,
                     std::vector<std::pair<std::string, std::string>> recipients,
                     std::vector<SampleAttachment> attachments) {
  SampleMessage message;
  message.folder = std::move(folder);
  message.subject = std::move(subject);
  message.body = std::move(body);
  message.recipients = std::move(recipients);
  message.attachments = std::move(attachments);
  return message;
}

// The line numbers make a lost, repeated or swapped piece of a long body show up in a comparison.
std::string asciiText(size_t size, char seed) {
  std::string text;
  // The last line may run past size before the text is cut. A line with a six-digit number is
  // under 50 characters, so the 64 spare ones prevent a reallocation.
  text.reserve(size + 64);
  for (size_t line = 0; text.size() < size; ++line) {
    text += "Line " + std::to_string(line) + " of body " + seed + " with some words in it.\r\n";
  }
  // Cuts to the exact size, possibly in the middle of a line.
  text.resize(size);
  return text;
}

std::vector<SampleMessage> sampleMessages(LayoutKind format) {
  const bool unicode = format == LayoutKind::Unicode;
  std::vector<SampleMessage> messages;
  // Covers both ways to store an attachment: a file by value, and a compound file with two streams
  // that is stored as an object.
  messages.push_back(sample("Inbox", "Quarterly figures", "Hello Ann,\r\nthe figures are attached.\r\nBob",
                      {{"Ann Example", "ann@example.com"}, {"Carl Copy", "carl@example.org"}},
                      {{"figures.csv", {'a', ',', 'b', '\n', '1', ',', '2', '\n'}},
                       {"drawing.ole",
                        buildCompoundFile({{u"CONTENTS", patternBytes(5000, 4)}, {u"\u0001Ole", patternBytes(20, 5)}}),
                        true}}));
  // Every character here exists in code page 1252, so the same text serves both layouts. The
  // literals are split after \x9F because the following e would be read as another hex digit.
  messages.push_back(sample("Projects", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
                      "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA0 bient\xC3\xB4t \xE2\x82\xAC 5",
                      {{"J\xC3\xBCrgen M\xC3\xBCller", "juergen@example.de"}}, {}));
  // The Cyrillic and Chinese text is used for the Unicode layout only, since code page 1252 has no
  // such characters. The attachments cover a value of 100 KiB and an empty one.
  messages.push_back(sample("Projects/Alpha/Beta",
                      unicode ? "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE7\xAC\xAC\xE4\xB8\x89\xE5\xAD\xA3\xE5\xBA\xA6"
                              : "Deep report",
                      unicode ? "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE4\xB8\x96\xE7\x95\x8C" : "Deep body",
                      {{"Dee Deep", "dee@example.net"}},
                      {{"large.bin", patternBytes(100 * 1024, 7)}, {"empty.dat", {}}}));
  // The inner.txt attachment goes to the embedded message; the carrier itself gets only the
  // attachment that holds that message.
  SampleMessage carrier = sample("Projects/Alpha", "Forwarded mail", "See the attached message.", {}, {});
  carrier.attachmentsInEmbeddedMessage = true;
  carrier.embeddedSubject = "Original mail";
  carrier.attachments = {{"inner.txt", {'i', 'n', 'n', 'e', 'r'}}};
  messages.push_back(carrier);
  for (int i = 0; i < 120; ++i) {
    messages.push_back(sample("Bulk", "Bulk message " + std::to_string(i), "Bulk body " + std::to_string(i) + ".",
                              {{"Bulk Reader", "bulk@example.com"}}, {}));
  }
  SampleMessage types = sample("Types", "All property types", "Values of every type.", {}, {});
  types.allTypes = true;
  messages.push_back(types);
  return messages;
}

// Values of every type the engine copies, multi-valued ones included, and
// two named properties (a string name and a numeric one).
void fillAllTypes(PstStore& store, PropertyList& list) {
  // The id of a named property is assigned by the store, so the list can be filled only once the
  // store exists, and its ids are valid for that store. An id of 0 is treated as failure.
  const uint16_t byName = store.namedPropertyId({prop::PS_PUBLIC_STRINGS, true, 0, u"RoundTripName"}, true);
  const uint16_t byNumber = store.namedPropertyId({prop::PS_PUBLIC_STRINGS, false, 0x8123, {}}, true);
  ASSERT_NE(byName, 0);
  ASSERT_NE(byNumber, 0);
  using namespace prop;
  GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // Each id occurs once in this list, because the check with the project's reader pairs written
  // and read values by id alone.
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
      .binary(makeTag(0x690C, PT_BINARY), patternBytes(300, 7))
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
      .multiBinary(makeTag(0x691B, PT_MV_BINARY), {patternBytes(5, 1), {}, patternBytes(70, 2)})
      .text(byName, u"named by string")
      .i4(makeTag(byNumber, PT_LONG), 0x8123);
}

// Carries out the API calls for one sample message at a time. Its methods use ASSERT, which leaves
// only the method it stands in, so the caller of write() has to ask for a fatal failure before it
// goes on.
class StoreWriter {
 public:
  explicit StoreWriter(PstStore& store) : store_(store) {}

  // Walks the path one part at a time: "Projects/Alpha/Beta" asks for Projects, then Alpha below
  // it, then Beta. The flag true makes createFolder() accept a folder that is already there, which
  // is needed as many samples share a folder.
  PstFolder* folder(const std::string& path) {
    PstFolder* folder = &store_.ipmSubtree();
    // The Inbox is one of the store's standard folders and is requested as such, not created by
    // name.
    if (path == "Inbox") return store_.standardFolder(StandardFolder::Inbox, true);
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) folder = folder->createFolder(part, true);
    return folder;
  }

  void text(PstMessage& message, uint16_t id, const std::string& value) {
    ASSERT_EQ(message.setProperty(*store_.textValue(id, value).get()), prop::S_OK);
  }

  // Sets the data, then the names, then saves the attachment. The caller saves the owning message
  // afterwards, so that its save includes the finished attachment.
  void attach(PstMessage& message, const SampleAttachment& sample) {
    PstAttachment& attachment = message.createAttachment();
    if (sample.compoundFile) {
      attachment.setStorageData(sample.bytes);
    } else {
      prop::SPropValue data{};
      data.ulPropTag = prop::PR_ATTACH_DATA_BIN;
      // The value only points to the sample's bytes, which outlive the call. The cast is needed
      // because the structure has no const pointer.
      data.Value.bin = {static_cast<prop::ULONG>(sample.bytes.size()), const_cast<uint8_t*>(sample.bytes.data())};
      ASSERT_EQ(attachment.setProperty(data), prop::S_OK);
    }
    attachment.setProperty(*store_.textValue(prop::propId(prop::PR_ATTACH_FILENAME), sample.fileName).get());
    attachment.setProperty(*store_.textValue(prop::propId(prop::PR_ATTACH_LONG_FILENAME), sample.fileName).get());
    ASSERT_EQ(attachment.save(), prop::S_OK);
  }

  // `extra`: values set on the message as well.
  void write(const SampleMessage& sample, const PropertyList* extra) {
    std::unique_ptr<PstMessage> message = folder(sample.folder)->createMessage(false);
    text(*message, prop::propId(prop::PR_SUBJECT), sample.subject);
    text(*message, prop::propId(prop::PR_BODY), sample.body);
    // A null list means that the sample has no extra values.
    for (size_t i = 0; extra != nullptr && i < extra->size(); ++i) {
      ASSERT_EQ(message->setProperty(extra->data()[i]), prop::S_OK) << std::hex << extra->data()[i].ulPropTag;
    }
    // Messages carry the code page of their 8-bit text, as the mail client's do.
    prop::SPropValue codePage{};
    codePage.ulPropTag = prop::PR_INTERNET_CPID;
    // 65001 is UTF-8 and 1252 is Western European. The readpst check expects the body in this same
    // code page, so the two places must change together.
    codePage.Value.ul = store_.unicode() ? 65001 : 1252;
    ASSERT_EQ(message->setProperty(codePage), prop::S_OK);
    for (const auto& [name, address] : sample.recipients) {
      // The three buffers are kept in named variables because the row below copies only the value
      // structures, whose pointers still lead into these buffers. As temporaries they would be
      // gone before addRecipient() runs.
      prop::MapiBuffer<prop::SPropValue> n = store_.textValue(prop::propId(prop::PR_DISPLAY_NAME), name);
      prop::MapiBuffer<prop::SPropValue> a = store_.textValue(prop::propId(prop::PR_EMAIL_ADDRESS), address);
      prop::MapiBuffer<prop::SPropValue> t = store_.textValue(prop::propId(prop::PR_ADDRTYPE), "SMTP");
      prop::SPropValue type{};
      type.ulPropTag = prop::PR_RECIPIENT_TYPE;
      type.Value.ul = prop::MAPI_TO;
      const prop::SPropValue row[] = {*n.get(), *a.get(), *t.get(), type};
      message->addRecipient(row, 4);
    }
    if (sample.attachmentsInEmbeddedMessage) {
      // Nested items are saved from the inside out: the inner message's attachments, the inner
      // message, the attachment that holds it, and at the end the outer message. A save takes only
      // what is there at that moment, so another order would leave the inner content out.
      PstAttachment& holder = message->createAttachment();
      holder.setProperty(*store_.textValue(prop::propId(prop::PR_DISPLAY_NAME), sample.embeddedSubject).get());
      PstMessage* inner = holder.embeddedMessage(true);
      ASSERT_NE(inner, nullptr);
      text(*inner, prop::propId(prop::PR_SUBJECT), sample.embeddedSubject);
      text(*inner, prop::propId(prop::PR_BODY), "Inner body");
      for (const SampleAttachment& a : sample.attachments) attach(*inner, a);
      ASSERT_EQ(inner->save(), prop::S_OK);
      ASSERT_EQ(holder.save(), prop::S_OK);
    } else {
      for (const SampleAttachment& a : sample.attachments) attach(*message, a);
    }
    ASSERT_EQ(message->save(), prop::S_OK) << store_.lastError();
  }

 private:
  PstStore& store_;
};

using pelorin::test::fileBytes;
using pelorin::test::fileData;

// Goes through the shell, which is what makes the redirection work; a result of 0 means that the
// program ran and reported success.
int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

// Single quotes keep spaces and other special characters from the shell; the path itself must not
// contain a single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Turns three bytes into four digits of six bits each: "Man" is 4D 61 6E, which splits into 19,
// 22, 5 and 46 and gives "TWFu".
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(digits[(n >> (6 * k)) & 63]);
  }
  // One or two bytes remain; the missing bits are zero and '=' fills the group. "M" gives "TQ=="
  // and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(digits[(n >> 18) & 63]);
    out.push_back(digits[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// The subject line readpst writes: plain ASCII, or UTF-8 in RFC 2047 form.
std::string readpstSubjectLine(const std::string& subject) {
  // Tests the top bit instead of comparing with zero, so the result does not depend on whether
  // char is signed.
  const bool ascii = std::all_of(subject.begin(), subject.end(), [](char c) { return (c & 0x80) == 0; });
  // An é, bytes C3 A9, becomes "=?utf-8?B?w6k=?=". The line feed belongs to the search text:
  // without it "Bulk message 1" would also match "Bulk message 12".
  return "Subject: " + (ascii ? subject : "=?utf-8?B?" + base64(subject) + "?=") + "\n";
}

// SetUp writes the whole sample store anew for each test and layout. The two expect functions
// compare against messages_, so they work for any store made by writeStore(), and the derived
// fixture uses them with its own messages.
class StoreReadersTest : public ::testing::TestWithParam<LayoutKind> {
 protected:
  void SetUp() override { writeStore(sampleMessages(GetParam())); }

  // Writes `messages` into a new store at path_.
  void writeStore(std::vector<SampleMessage> messages) {
    messages_ = std::move(messages);
    path_ = scratch_ / "store.pst";
    std::string error;
    // The two layouts also differ in encoding: Unicode is written permuted, Ansi without encoding,
    // so the readers meet both forms.
    std::unique_ptr<PstStore> store =
        PstStore::create(path_.string(), GetParam(),
                         GetParam() == LayoutKind::Unicode ? NodeEncoding::Permute : NodeEncoding::None,
                         "Reader check", &error);
    ASSERT_TRUE(store) << error;
    uint32_t mask = 0;
    store->validateIpmSubtree(&mask);
    // Kept in the fixture after the writing, because it later serves as the expected values for
    // the project's own reader.
    allTypes_ = std::make_unique<PropertyList>(store->unicode());
    fillAllTypes(*store, *allTypes_);
    StoreWriter writer(*store);
    for (const SampleMessage& message : messages_) {
      writer.write(message, message.allTypes ? allTypes_.get() : nullptr);
      // An ASSERT inside the writer does not stop this loop, so the failure is asked for here.
      if (HasFatalFailure()) return;
    }
    // The store takes its path only once it is complete.
    EXPECT_FALSE(fs::exists(path_));
    ASSERT_TRUE(store->close()) << store->lastError();
  }

  // pffexport: one directory per message (MessageNNNNN) in its folder's
  // directory, OutlookHeaders.txt with the subject, Message.txt with the
  // body, Recipients.txt, and Attachments/N_name files (compound files as
  // they are) or AttachmentNNNNN/ directories for attached messages.
  void expectPffexportExportsWhatWasWritten() {
    const fs::path target = scratch_ / "pff";
    ASSERT_EQ(run("pffexport -q -f all -m items -t " + quoted(target) + " " + quoted(path_)), 0);
    // pffexport adds ".export" to the target it is given; the directory below it stands for the
    // IPM subtree.
    const fs::path top = scratch_ / "pff.export" / "Top of Outlook data file";
    ASSERT_TRUE(fs::is_directory(top));

    std::map<std::string, fs::path> bySubject;
    // The search goes through all levels, so it finds the embedded message inside its carrier's
    // attachments as well.
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.path().filename() != "OutlookHeaders.txt") continue;
      const std::string headers = fileBytes(entry.path());
      const size_t at = headers.find("Subject:\t\t\t\t");
      if (at == std::string::npos) continue;
      const size_t end = headers.find('\n', at);
      // 12 is the length of the label, eight characters of "Subject:" and four tabs; the subject
      // runs from there to the end of the line.
      bySubject[headers.substr(at + 12, end - at - 12)] = entry.path().parent_path();
    }
    size_t attachedMessages = 0;
    for (const SampleMessage& sample : messages_) {
      SCOPED_TRACE(sample.subject);
      ASSERT_TRUE(bySubject.count(sample.subject));
      const fs::path dir = bySubject[sample.subject];
      // For a message directory Projects/Alpha/Beta/Message00001 below top, the parent's relative
      // path is Projects/Alpha/Beta, the form the sample uses.
      EXPECT_EQ(fs::relative(dir.parent_path(), top).string(), sample.folder);
      EXPECT_EQ(fileBytes(dir / "Message.txt"), sample.body);
      const std::string recipients = fileBytes(dir / "Recipients.txt");
      for (const auto& [name, address] : sample.recipients) {
        // The line feed at the end makes sure that the whole name is compared and not just its
        // beginning.
        EXPECT_NE(recipients.find("Display name:\t\t" + name + "\n"), std::string::npos) << recipients;
        EXPECT_NE(recipients.find("Email address:\t\t" + address + "\n"), std::string::npos) << recipients;
      }
      fs::path attachments = dir / "Attachments";
      if (sample.attachmentsInEmbeddedMessage) {
        ++attachedMessages;
        const fs::path inner = attachments / "Attachment00001" / "Message00001";
        EXPECT_NE(fileBytes(inner / "OutlookHeaders.txt").find("Subject:\t\t\t\t" + sample.embeddedSubject + "\n"),
                  std::string::npos);
        EXPECT_EQ(fileBytes(inner / "Message.txt"), "Inner body");
        // From here on the shared loop below checks the attachments of the inner message instead
        // of the outer one's.
        attachments = inner / "Attachments";
      }
      for (size_t i = 0; i < sample.attachments.size(); ++i) {
        // Numbers start at 1 and follow the order of creation, so the second attachment of the
        // first sample is "2_drawing.ole".
        const fs::path file = attachments / (std::to_string(i + 1) + "_" + sample.attachments[i].fileName);
        EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fileData(file), sample.attachments[i].bytes) << file;
      }
    }
    // Catches messages that were exported but never written. Each embedded message adds one
    // subject of its own.
    EXPECT_EQ(bySubject.size(), messages_.size() + attachedMessages);
  }

  // readpst -D -S: a directory per folder below one named after the store,
  // one file per message (N) and one per attachment (N-name); it exports no
  // compound files. -j 0: its parallel jobs race for the numbered file names
  // and sometimes lose a message.
  void expectReadpstExportsWhatWasWritten() {
    const fs::path target = scratch_ / "readpst";
    // readpst expects its output directory to exist, while pffexport creates its own.
    fs::create_directories(target);
    ASSERT_EQ(run("readpst -j 0 -D -S -o " + quoted(target) + " " + quoted(path_)), 0);
    // This directory bears the display name that writeStore() gave the store; both strings must
    // stay equal.
    const fs::path top = target / "Reader check";
    ASSERT_TRUE(fs::is_directory(top));

    // Grouping by folder confines the search to the files of the sample's own folder, so a message
    // exported into another folder counts as missing.
    std::map<std::string, std::vector<fs::path>> filesByFolder;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.is_regular_file()) {
        filesByFolder[fs::relative(entry.path().parent_path(), top).string()].push_back(entry.path());
      }
    }
    for (const SampleMessage& sample : messages_) {
      SCOPED_TRACE(sample.subject);
      fs::path found;
      // A folder without files yields an empty list here, found stays empty and the assertion
      // below fails.
      for (const fs::path& file : filesByFolder[sample.folder]) {
        // Message files are named by a number alone; a hyphen marks an attachment, whose content
        // must not be searched for subjects.
        if (file.filename().string().find('-') != std::string::npos) continue;
        if (fileBytes(file).find(readpstSubjectLine(sample.subject)) != std::string::npos) found = file;
      }
      ASSERT_FALSE(found.empty());
      const std::string text = fileBytes(found);
      // The body comes in the message's own code page, with bare line feeds.
      const std::string body =
          GetParam() == LayoutKind::Unicode ? sample.body : prop::utf8ToCodePage(sample.body, prop::kDefaultCodePage);
      // The empty line before the body is the end of a header block, so the body must begin right
      // after it.
      EXPECT_NE(text.find("\n\n" + withoutCarriageReturns(body) + "\n"), std::string::npos);
      // readpst puts the embedded message into the carrier's own file, so its subject and body are
      // searched there. The loop below does not apply, because the sample's attachments are not
      // the carrier's.
      if (sample.attachmentsInEmbeddedMessage) {
        EXPECT_NE(text.find(readpstSubjectLine(sample.embeddedSubject)), std::string::npos);
        EXPECT_NE(text.find("Inner body"), std::string::npos);
        continue;
      }
      for (const SampleAttachment& attachment : sample.attachments) {
        if (attachment.bytes.empty() || attachment.compoundFile) continue;  // readpst writes no file for these
        // For message file 3 and large.bin this is "3-large.bin", next to the message.
        const fs::path file = found.parent_path() / (found.filename().string() + "-" + attachment.fileName);
        EXPECT_EQ(fileData(file), attachment.bytes) << file;
      }
    }
  }

  pelorin::test::ScratchDir scratch_;
  fs::path path_;
  std::vector<SampleMessage> messages_;
  std::unique_ptr<PropertyList> allTypes_;
};

TEST_P(StoreReadersTest, PstcheckFindsNothingWrong) {
  const fs::path pstcheck = pelorin::test::toolPath("pstcheck");
  ASSERT_TRUE(fs::exists(pstcheck));
  // Drops only the standard output, so what the program writes to its error output stays visible
  // in the test log.
  EXPECT_EQ(std::system((pstcheck.string() + " " + quoted(path_) + " > /dev/null").c_str()), 0);
}

TEST_P(StoreReadersTest, PffexportExportsWhatWasWritten) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  expectPffexportExportsWhatWasWritten();
}

TEST_P(StoreReadersTest, ReadpstExportsWhatWasWritten) {
  PELORIN_REQUIRE_PROGRAM("readpst");
  expectReadpstExportsWhatWasWritten();
}

// The project's own reader, scanning the store as the recovery scans a
// source, finds every value of the message with all property types unchanged.
TEST_P(StoreReadersTest, OwnReaderReadsEveryPropertyTypeUnchanged) {
  ltp::test::ScannedStore scanned(path_);
  ASSERT_NE(scanned.reader(), nullptr);
  ndb::NdbReader& reader = *scanned.reader();
  reader.scanFile(17, 2);
  bool found = false;
  reader.nodeIndex().forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    // The low five bits of a nid are its type, and 4 marks a message; folders, tables and other
    // nodes are passed over.
    if (list.empty() || (nid & 0x1F) != 0x04) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    const ltp::NodeRecordSource source(node);
    // Inside the callback a return only ends the visit to this node; the search goes on with the
    // next one.
    if (ltp::test::subjectOf(source) != "All property types") return;
    found = true;
    uint32_t count = 0;
    prop::SPropValue* read = nullptr;
    ASSERT_TRUE(ltp::readAllProperties(source, count, read));
    // Takes over the array, so it is freed even when an assertion leaves the callback early.
    prop::MapiBuffer<prop::SPropValue> owned(read);
    for (const prop::SPropValue& value : allTypes_->values()) {
      const prop::SPropValue* match = nullptr;
      for (uint32_t i = 0; i < count; ++i) {
        // Compares ids and not whole tags, so a value that came back with another type is reported
        // as changed, with both tags, and not as missing.
        if (prop::propId(read[i].ulPropTag) == prop::propId(value.ulPropTag)) match = &read[i];
      }
      ASSERT_NE(match, nullptr) << "missing 0x" << std::hex << value.ulPropTag;
      EXPECT_TRUE(pelorin::test::sameValue(value, *match))
          << "changed 0x" << std::hex << value.ulPropTag << " read as 0x" << match->ulPropTag;
    }
  });
  // Without this check the test would pass without a single comparison if the message were not
  // found.
  EXPECT_TRUE(found);
}

// Stores of their own for what the sample store leaves out.
class LargeStoreReadersTest : public StoreReadersTest {
 protected:
  // Overrides the base version so that the sample store is not written first; each test here calls
  // writeStore() with its own messages.
  void SetUp() override {}
};

// A body over 8 MiB and a 20 MiB attachment.
TEST_P(LargeStoreReadersTest, LargeValues) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  PELORIN_REQUIRE_PROGRAM("readpst");
  // The body is 8,400,953 characters long, the attachment 20,971,520 bytes.
  writeStore({sample("Big", "Big body", asciiText(8 * 1024 * 1024 + 12345, 'b'), {}, {}),
              sample("Big", "Big attachment", "Carries 20 MiB.", {}, {{"large.bin", patternBytes(20 << 20, 3)}})});
  // An ASSERT in writeStore() ends only that function, so the test stops here before it runs
  // readers on an incomplete store.
  ASSERT_FALSE(HasFailure());
  expectPffexportExportsWhatWasWritten();
  expectReadpstExportsWhatWasWritten();
}

// Thousands of messages in one folder. readpst takes too long on thousands
// of items; lspst, of the same package, lists them.
TEST_P(LargeStoreReadersTest, ThousandsOfMessagesInOneFolder) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  PELORIN_REQUIRE_PROGRAM("lspst");
  std::vector<SampleMessage> messages;
  std::set<std::string> subjects;
  for (int i = 0; i < 2000; ++i) {
    char subject[32];
    // Padding to five digits gives all subjects the same length, such as "Bulk 00042", so none is
    // the beginning of another.
    std::snprintf(subject, sizeof subject, "Bulk %05d", i);
    subjects.insert(subject);
    messages.push_back(sample("Bulk", subject, std::string("Body of ") + subject, {}, {}));
  }
  writeStore(std::move(messages));
  ASSERT_FALSE(HasFailure());
  expectPffexportExportsWhatWasWritten();

  const fs::path listing = scratch_ / "lspst.txt";
  ASSERT_EQ(std::system(("lspst " + quoted(path_) + " > " + quoted(listing) + " 2>&1").c_str()), 0);
  std::istringstream lines(fileBytes(listing));
  std::set<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Subject: ");
    // 9 is the length of "Subject: "; the rest of the line is taken as the subject, and lines
    // without the label are ignored.
    if (at != std::string::npos) listed.insert(line.substr(at + 9));
  }
  EXPECT_EQ(listed, subjects);
}

// Supplies the last part of the test names, so a failure shows its layout by name and not by
// number.
const auto kLayoutName = [](const ::testing::TestParamInfo<LayoutKind>& param) {
  return param.param == LayoutKind::Ansi ? "Ansi" : "Unicode";
};
INSTANTIATE_TEST_SUITE_P(BothLayouts, StoreReadersTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode),
                         kLayoutName);
INSTANTIATE_TEST_SUITE_P(BothLayouts, LargeStoreReadersTest,
                         ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode), kLayoutName);

}  // namespace
}  // namespace veltra::pst
