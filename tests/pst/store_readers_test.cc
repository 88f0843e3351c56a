// Stores written through the store API and read back by the independent
// readers pffexport (pff-tools) and readpst (pst-utils): both must open the
// file without an error and export exactly what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mapi/mapi_defs.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/pst/attachment.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

namespace fs = std::filesystem;

struct SampleAttachment {
  std::string fileName;
  std::vector<uint8_t> bytes;
};

struct SampleMessage {
  std::string folder;  // path below the IPM subtree, '/'-separated
  std::string subject;
  std::string body;
  std::vector<std::pair<std::string, std::string>> recipients;  // display name, address
  std::vector<SampleAttachment> attachments;
  // An attached message (subject, body) with the attachments above as its own.
  bool attachmentsInEmbeddedMessage = false;
  std::string embeddedSubject;
};

std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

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

std::vector<SampleMessage> sampleMessages(LayoutKind format) {
  const bool unicode = format == LayoutKind::Unicode;
  std::vector<SampleMessage> messages;
  messages.push_back(sample("Inbox", "Quarterly figures", "Hello Ann,\r\nthe figures are attached.\r\nBob",
                      {{"Ann Example", "ann@example.com"}, {"Carl Copy", "carl@example.org"}},
                      {{"figures.csv", {'a', ',', 'b', '\n', '1', ',', '2', '\n'}}}));
  messages.push_back(sample("Projects", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
                      "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA0 bient\xC3\xB4t \xE2\x82\xAC 5",
                      {{"J\xC3\xBCrgen M\xC3\xBCller", "juergen@example.de"}}, {}));
  messages.push_back(sample("Projects/Alpha/Beta",
                      unicode ? "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE7\xAC\xAC\xE4\xB8\x89\xE5\xAD\xA3\xE5\xBA\xA6"
                              : "Deep report",
                      unicode ? "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE4\xB8\x96\xE7\x95\x8C" : "Deep body",
                      {{"Dee Deep", "dee@example.net"}},
                      {{"large.bin", patternBytes(100 * 1024, 7)}, {"empty.dat", {}}}));
  SampleMessage carrier = sample("Projects/Alpha", "Forwarded mail", "See the attached message.", {}, {});
  carrier.attachmentsInEmbeddedMessage = true;
  carrier.embeddedSubject = "Original mail";
  carrier.attachments = {{"inner.txt", {'i', 'n', 'n', 'e', 'r'}}};
  messages.push_back(carrier);
  for (int i = 0; i < 120; ++i) {
    messages.push_back(sample("Bulk", "Bulk message " + std::to_string(i), "Bulk body " + std::to_string(i) + ".",
                              {{"Bulk Reader", "bulk@example.com"}}, {}));
  }
  return messages;
}

class StoreWriter {
 public:
  explicit StoreWriter(PstStore& store) : store_(store) {}

  PstFolder* folder(const std::string& path) {
    PstFolder* folder = &store_.ipmSubtree();
    if (path == "Inbox") return store_.standardFolder(StandardFolder::Inbox, true);
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) folder = folder->createFolder(part, true);
    return folder;
  }

  void text(PstMessage& message, uint16_t id, const std::string& value) {
    ASSERT_EQ(message.setProperty(*store_.textValue(id, value).get()), prop::S_OK);
  }

  void attach(PstMessage& message, const SampleAttachment& sample) {
    PstAttachment& attachment = message.createAttachment();
    prop::SPropValue data{};
    data.ulPropTag = prop::PR_ATTACH_DATA_BIN;
    data.Value.bin = {static_cast<prop::ULONG>(sample.bytes.size()), const_cast<uint8_t*>(sample.bytes.data())};
    ASSERT_EQ(attachment.setProperty(data), prop::S_OK);
    attachment.setProperty(*store_.textValue(prop::propId(prop::PR_ATTACH_FILENAME), sample.fileName).get());
    attachment.setProperty(*store_.textValue(prop::propId(prop::PR_ATTACH_LONG_FILENAME), sample.fileName).get());
    ASSERT_EQ(attachment.save(), prop::S_OK);
  }

  void write(const SampleMessage& sample) {
    std::unique_ptr<PstMessage> message = folder(sample.folder)->createMessage(false);
    text(*message, prop::propId(prop::PR_SUBJECT), sample.subject);
    text(*message, prop::propId(prop::PR_BODY), sample.body);
    // Messages carry the code page of their 8-bit text, as the mail client's do.
    prop::SPropValue codePage{};
    codePage.ulPropTag = prop::PR_INTERNET_CPID;
    codePage.Value.ul = store_.unicode() ? 65001 : 1252;
    ASSERT_EQ(message->setProperty(codePage), prop::S_OK);
    for (const auto& [name, address] : sample.recipients) {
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

int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(digits[(n >> (6 * k)) & 63]);
  }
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
  const bool ascii = std::all_of(subject.begin(), subject.end(), [](char c) { return (c & 0x80) == 0; });
  return "Subject: " + (ascii ? subject : "=?utf-8?B?" + base64(subject) + "?=") + "\n";
}

class StoreReadersTest : public ::testing::TestWithParam<LayoutKind> {
 protected:
  void SetUp() override {
    path_ = scratch_ / "store.pst";
    std::string error;
    std::unique_ptr<PstStore> store =
        PstStore::create(path_.string(), GetParam(),
                         GetParam() == LayoutKind::Unicode ? NodeEncoding::Permute : NodeEncoding::None,
                         "Reader check", &error);
    ASSERT_TRUE(store) << error;
    uint32_t mask = 0;
    store->validateIpmSubtree(&mask);
    StoreWriter writer(*store);
    messages_ = sampleMessages(GetParam());
    for (const SampleMessage& message : messages_) {
      writer.write(message);
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(store->close()) << store->lastError();
  }

  pelorin::test::ScratchDir scratch_;
  fs::path path_;
  std::vector<SampleMessage> messages_;
};

TEST_P(StoreReadersTest, PstcheckFindsNothingWrong) {
  const fs::path pstcheck = pelorin::test::toolPath("pstcheck");
  ASSERT_TRUE(fs::exists(pstcheck));
  EXPECT_EQ(std::system((pstcheck.string() + " " + quoted(path_) + " > /dev/null").c_str()), 0);
}

// pffexport: one directory per message (MessageNNNNN) in its folder's
// directory, OutlookHeaders.txt with the subject, Message.txt with the body,
// Recipients.txt, and Attachments/N_name files or AttachmentNNNNN/ directories
// for attached messages.
TEST_P(StoreReadersTest, PffexportExportsWhatWasWritten) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  const fs::path target = scratch_ / "pff";
  ASSERT_EQ(run("pffexport -q -f all -m items -t " + quoted(target) + " " + quoted(path_)), 0);
  const fs::path top = scratch_ / "pff.export" / "Top of Outlook data file";
  ASSERT_TRUE(fs::is_directory(top));

  std::map<std::string, fs::path> bySubject;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.path().filename() != "OutlookHeaders.txt") continue;
    const std::string headers = fileBytes(entry.path());
    const size_t at = headers.find("Subject:\t\t\t\t");
    if (at == std::string::npos) continue;
    const size_t end = headers.find('\n', at);
    bySubject[headers.substr(at + 12, end - at - 12)] = entry.path().parent_path();
  }
  for (const SampleMessage& sample : messages_) {
    SCOPED_TRACE(sample.subject);
    ASSERT_TRUE(bySubject.count(sample.subject));
    const fs::path dir = bySubject[sample.subject];
    EXPECT_EQ(fs::relative(dir.parent_path(), top).string(), sample.folder);
    EXPECT_EQ(fileBytes(dir / "Message.txt"), sample.body);
    const std::string recipients = fileBytes(dir / "Recipients.txt");
    for (const auto& [name, address] : sample.recipients) {
      EXPECT_NE(recipients.find("Display name:\t\t" + name + "\n"), std::string::npos) << recipients;
      EXPECT_NE(recipients.find("Email address:\t\t" + address + "\n"), std::string::npos) << recipients;
    }
    fs::path attachments = dir / "Attachments";
    if (sample.attachmentsInEmbeddedMessage) {
      const fs::path inner = attachments / "Attachment00001" / "Message00001";
      EXPECT_NE(fileBytes(inner / "OutlookHeaders.txt").find("Subject:\t\t\t\t" + sample.embeddedSubject + "\n"),
                std::string::npos);
      EXPECT_EQ(fileBytes(inner / "Message.txt"), "Inner body");
      attachments = inner / "Attachments";
    }
    for (size_t i = 0; i < sample.attachments.size(); ++i) {
      const fs::path file = attachments / (std::to_string(i + 1) + "_" + sample.attachments[i].fileName);
      EXPECT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(fileData(file), sample.attachments[i].bytes) << file;
    }
  }
  EXPECT_EQ(bySubject.size(), messages_.size() + 1);  // and the attached message
}

// readpst -D -S: a directory per folder below one named after the store, one
// file per message (N) and one per attachment (N-name). -j 0: its parallel
// jobs race for the numbered file names and sometimes lose a message.
TEST_P(StoreReadersTest, ReadpstExportsWhatWasWritten) {
  PELORIN_REQUIRE_PROGRAM("readpst");
  const fs::path target = scratch_ / "readpst";
  fs::create_directories(target);
  ASSERT_EQ(run("readpst -j 0 -D -S -o " + quoted(target) + " " + quoted(path_)), 0);
  const fs::path top = target / "Reader check";
  ASSERT_TRUE(fs::is_directory(top));

  std::map<std::string, std::vector<fs::path>> filesByFolder;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file()) {
      filesByFolder[fs::relative(entry.path().parent_path(), top).string()].push_back(entry.path());
    }
  }
  for (const SampleMessage& sample : messages_) {
    SCOPED_TRACE(sample.subject);
    fs::path found;
    for (const fs::path& file : filesByFolder[sample.folder]) {
      if (file.filename().string().find('-') != std::string::npos) continue;
      if (fileBytes(file).find(readpstSubjectLine(sample.subject)) != std::string::npos) found = file;
    }
    ASSERT_FALSE(found.empty());
    const std::string text = fileBytes(found);
    // The body comes in the message's own code page, with bare line feeds.
    const std::string body = GetParam() == LayoutKind::Unicode ? sample.body : prop::utf8ToCodePage(sample.body, prop::kDefaultCodePage);
    EXPECT_NE(text.find("\n\n" + withoutCarriageReturns(body) + "\n"), std::string::npos);
    if (sample.attachmentsInEmbeddedMessage) {
      EXPECT_NE(text.find(readpstSubjectLine(sample.embeddedSubject)), std::string::npos);
      EXPECT_NE(text.find("Inner body"), std::string::npos);
      continue;
    }
    for (const SampleAttachment& attachment : sample.attachments) {
      if (attachment.bytes.empty()) continue;  // readpst writes no file for empty data
      const fs::path file = found.parent_path() / (found.filename().string() + "-" + attachment.fileName);
      EXPECT_EQ(fileData(file), attachment.bytes) << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, StoreReadersTest, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode),
                         [](const ::testing::TestParamInfo<LayoutKind>& param) {
                           return param.param == LayoutKind::Ansi ? "Ansi" : "Unicode";
                         });

}  // namespace
}  // namespace veltra::pst
