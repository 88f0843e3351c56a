// What the heap, property and table context builders lay out, in a whole
// store read by the independent readers: contents and recipient tables whose
// row matrices span several blocks, message bodies on both sides of the heap's
// allocation limit, a property context of hundreds of properties over several
// heap blocks (with a BTH index level for pffexport; readpst reads no BTH
// index level, so it gets fewer than the 447 records of one leaf).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

using pelorin::test::ScratchDir;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class LtpIndependentReaders : public ::testing::TestWithParam<LayoutKind> {
 protected:
  static constexpr int kMessages = 600;
  static constexpr int kRecipients = 400;

  // Writes the store and answers its path; message 5 has `manyProperties`
  // properties more.
  std::filesystem::path writeStore(const ScratchDir& dir, uint16_t manyProperties) {
    const auto path = dir / "store.pst";
    std::string error;
    const NodeEncoding crypt = GetParam() == LayoutKind::Unicode ? NodeEncoding::Permute : NodeEncoding::None;
    auto store = PstStore::create(path.string(), GetParam(), crypt, "Builders", &error);
    EXPECT_TRUE(store) << error;
    if (!store) return path;
    PstFolder* inbox = store->standardFolder(StandardFolder::Inbox, true);
    for (int i = 0; i < kMessages; ++i) {
      std::unique_ptr<PstMessage> message = inbox->createMessage(false);
      message->setProperty(*store->textValue(0x0037, "Subject number " + std::to_string(i)).get());
      std::string body;
      if (i == 1) body = std::string(3580, 'h');  // 8-bit: exactly the largest heap allocation
      if (i == 2) body = std::string(3581, 's');  // one more: a subnode
      if (i == 3) body = std::string(1790, 'u');  // UTF-16: exactly 3580 bytes
      if (i == 4) body = std::string(1791, 'v');
      if (!body.empty()) message->setProperty(*store->textValue(0x1000, body).get());
      if (i == 5) {
        // Hundreds of properties: a property context over several heap blocks.
        for (uint16_t p = 0; p < manyProperties; ++p) {
          message->setProperty(*store->textValue(static_cast<uint16_t>(0x6000 + p), std::string(40, 'p')).get());
        }
      }
      if (i == 6) {
        // A recipient table whose row matrix spans several blocks.
        for (int r = 0; r < kRecipients; ++r) {
          prop::MapiBuffer<prop::SPropValue> name = store->textValue(0x3001, "Recipient " + std::to_string(r) + ";");
          prop::SPropValue props[2] = {*name.get(), {}};
          props[1].ulPropTag = prop::PR_RECIPIENT_TYPE;
          props[1].Value.ul = prop::MAPI_TO;
          message->addRecipient(props, 2);
        }
      }
      EXPECT_EQ(message->save(), prop::S_OK);
    }
    EXPECT_TRUE(store->close());
    return path;
  }
};

TEST_P(LtpIndependentReaders, PffexportReadsEveryMessageAndBody) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ScratchDir dir;
  const auto path = writeStore(dir, 600);
  const std::string out = run("cd '" + dir.path().string() + "' && pffexport -q -f text -t export '" +
                              path.string() + "'");
  const std::string inbox = "'" + dir.path().string() + "/export.export/Top of Outlook data file/Inbox'";
  const std::string headers = run("find " + inbox + " -name OutlookHeaders.txt -exec cat {} +");
  EXPECT_EQ(countOf(headers, "Subject number "), static_cast<size_t>(kMessages)) << out;
  const std::string bodies = run("find " + inbox + " -name Message.txt -exec cat {} +");
  for (const std::string& body : {std::string(3580, 'h'), std::string(3581, 's'), std::string(1790, 'u'),
                                  std::string(1791, 'v')}) {
    EXPECT_NE(bodies.find(body), std::string::npos) << body.substr(0, 1) << " x " << body.size();
  }
  const std::string recipients = run("find " + inbox + " -name Recipients.txt -exec cat {} +");
  for (int r = 0; r < kRecipients; ++r) {
    EXPECT_EQ(countOf(recipients, "Recipient " + std::to_string(r) + ";"), 1u) << r;
  }
}

TEST_P(LtpIndependentReaders, ReadpstReadsEveryMessage) {
  PELORIN_REQUIRE_PROGRAM("readpst");
  ScratchDir dir;
  const auto path = writeStore(dir, 400);
  const std::string out = run("readpst -j 0 -q -o '" + dir.path().string() + "' '" + path.string() + "'");
  const std::string mbox = run("cat '" + dir.path().string() + "'/*/Inbox* '" + dir.path().string() +
                               "'/Inbox* 2>/dev/null");
  EXPECT_EQ(countOf(mbox, "Subject: Subject number "), static_cast<size_t>(kMessages)) << out;
  for (const std::string& body : {std::string(3580, 'h'), std::string(3581, 's'), std::string(1790, 'u'),
                                  std::string(1791, 'v')}) {
    EXPECT_NE(mbox.find(body), std::string::npos) << body.substr(0, 1) << " x " << body.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LtpIndependentReaders, ::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode));

}  // namespace
}  // namespace veltra::pst
