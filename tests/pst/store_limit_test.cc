// A store with a size limit refuses the save that would pass it, and still
// closes into a valid file that holds everything saved before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/prop/property_tags.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

namespace fs = std::filesystem;

// Fills one folder of a size-limited store with equal messages until a save is refused, then
// checks the count, the size and the contents of the closed file. The number of accepted saves is
// the yardstick: the folder's content count and the number of messages exported by pffexport must
// both equal it. run() hands a command to the shell, drops its output and returns the status, 0
// for success.
int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

TEST(StoreLimitTest, TheSaveThatWouldPassTheLimitFailsAndTheFileStaysValid) {
  pelorin::test::ScratchDir scratch;
  const fs::path path = scratch / "limited.pst";
  constexpr uint64_t kLimit = 4 << 20;
  std::string error;
  std::unique_ptr<PstStore> store =
      PstStore::create(path.string(), LayoutKind::Ansi, NodeEncoding::None, kLimit, "Limited", &error);
  ASSERT_TRUE(store) << error;
  PstFolder* folder = store->ipmSubtree().createFolder("Filled", false);
  // At 200 KiB per body, at most 20 bodies fit into 4 MiB.
  const std::string body(200 * 1024, 'b');
  int saved = 0;
  prop::HRESULT result = prop::S_OK;
  // The bound of 100 ends the loop even if no save is ever refused; result is then still S_OK and
  // the check below fails.
  while (saved < 100) {
    std::unique_ptr<PstMessage> message = folder->createMessage(false);
    message->setProperty(*store->textValue(prop::propId(prop::PR_SUBJECT), "Message " + std::to_string(saved)).get());
    message->setProperty(*store->textValue(prop::propId(prop::PR_BODY), body).get());
    result = message->save();
    // Leaves before the increment, so saved counts accepted messages only.
    if (result != prop::S_OK) break;
    ++saved;
    EXPECT_LE(store->fileSize(), kLimit);
  }
  EXPECT_EQ(result, prop::MAPI_E_DISK_ERROR);
  EXPECT_FALSE(store->lastError().empty());
  EXPECT_GT(saved, 5);
  EXPECT_EQ(folder->property(prop::PR_CONTENT_COUNT)->Value.ul, static_cast<uint32_t>(saved));
  ASSERT_TRUE(store->close()) << store->lastError();
  // Checked again because the limit must hold for the finished file, including what close()
  // writes.
  EXPECT_LE(fs::file_size(path), kLimit);

  if (fs::exists(pelorin::test::toolPath("pstcheck"))) {
    EXPECT_EQ(run(pelorin::test::toolPath("pstcheck").string() + " '" + path.string() + "'"), 0);
  }
  PELORIN_REQUIRE_PROGRAM("pffexport");
  ASSERT_EQ(run("pffexport -q -f all -m items -t '" + (scratch / "out").string() + "' '" + path.string() + "'"), 0);
  int exported = 0;
  // pffexport appends ".export" to its target name and makes one directory per message.
  for (const auto& entry : fs::directory_iterator(scratch / "out.export" / "Top of Outlook data file" / "Filled")) {
    std::ifstream in(entry.path() / "Message.txt", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, body);
    ++exported;
  }
  EXPECT_EQ(exported, saved);
}

}  // namespace
}  // namespace veltra::pst
