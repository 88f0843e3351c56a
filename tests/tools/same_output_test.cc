// bench/same-output as the project runs it between two builds, with a
// stand-in pelorin-cli that writes, for each side, an output made here with
// the PST writer: the items of a lost-and-found folder compare as a set,
// those of every other folder in their order.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/corpus.h"
#include "tests/support/shell_command.h"
#include "tests/support/store_writer.h"

namespace {

namespace fs = std::filesystem;
using pelorin::test::CommandResult;
using pelorin::test::ScratchDir;
using pelorin::test::shellQuoted;
using pelorin::test::StoreWriter;

struct Item {
  const char16_t* subject;
  const char* body;
};

const Item kLost[] = {{u"Found first", "The first body."},
                      {u"Found second", "The second body."},
                      {u"Found third", "The third body."}};
const Item kKept[] = {{u"Kept first", "Kept in its folder."}, {u"Kept second", "Kept as well."}};

// An output with a lost-and-found folder and an ordinary one beside it under
// the IPM subtree, holding these items in this order.
void writeOutput(const fs::path& path, const std::vector<Item>& lost, const std::vector<Item>& kept) {
  std::string error;
  auto store = pelorin::test::newStore(path.string(), true, "Output", &error);
  ASSERT_TRUE(store) << error;
  StoreWriter writer(true);
  for (const auto& [name, items] : {std::pair{"Recovered_Folder1", &lost}, std::pair{"Projects", &kept}}) {
    veltra::pst::PstFolder* folder = writer.folder(&store->ipmSubtree(), name);
    ASSERT_NE(folder, nullptr);
    for (const Item& item : *items) {
      auto message = writer.message(folder, item.subject, item.body);
      writer.attachBytes(*message, {"note.txt", std::vector<uint8_t>(item.body, item.body + 4)});
      ASSERT_EQ(message->save(), veltra::prop::S_OK);
    }
  }
  ASSERT_TRUE(store->close()) << store->lastError();
}

TEST(SameOutput, TakesTheItemsOfLostAndFoundFoldersAsASet) {
  PELORIN_REQUIRE_PROGRAM("pffexport");
  const ScratchDir scratch;
  // The stand-in program copies the output of the side it runs for, named by
  // its "engine" folder, to the path after -o; pstdump is the real one.
  const fs::path build = scratch / "build";
  fs::create_directories(build / "cli");
  fs::create_directories(build / "tools");
  {
    std::ofstream cli(build / "cli" / "pelorin-cli");
    cli << "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n"
           "  if [ \"$1\" = -o ]; then cp \"$LD_LIBRARY_PATH/output.pst\" \"$2\"; exit; fi\n"
           "  shift\ndone\nexit 1\n";
  }
  fs::permissions(build / "cli" / "pelorin-cli", fs::perms::owner_all);
  const fs::path pstdump = pelorin::test::toolPath("pstdump");
  ASSERT_TRUE(fs::exists(pstdump)) << pstdump << " is not built";
  fs::create_symlink(pstdump, build / "tools" / "pstdump");
  const fs::path source = scratch / "source.pst";
  std::ofstream(source) << "the stand-in program never reads it";

  const std::vector<Item> lost(std::begin(kLost), std::end(kLost));
  const std::vector<Item> kept(std::begin(kKept), std::end(kKept));
  std::vector<Item> changed = lost;
  changed[1].body = "The second body, changed.";
  const struct {
    const char* name;
    std::vector<Item> lost, kept;
    bool same;
  } cases[] = {
      {"the same output", lost, kept, true},
      {"the lost-and-found items in another order", {lost[2], lost[0], lost[1]}, kept, true},
      {"a lost-and-found item changed", changed, kept, false},
      {"a lost-and-found item missing", {lost[0], lost[1]}, kept, false},
      {"an ordinary folder's items in another order", lost, {kept[1], kept[0]}, false},
  };
  const fs::path engineA = scratch / "a";
  fs::create_directories(engineA);
  writeOutput(engineA / "output.pst", lost, kept);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path engineB = scratch / ("b" + std::to_string(i));
    fs::create_directories(engineB);
    writeOutput(engineB / "output.pst", c.lost, c.kept);
    const CommandResult run = pelorin::test::runCommand(
        "BUILD_DIR=" + shellQuoted(build) + " bash " +
        shellQuoted(fs::path(PELORIN_SOURCE_DIR) / "bench" / "same-output") + " " + shellQuoted(engineA) + " " +
        shellQuoted(engineB) + " " + shellQuoted(source));
    EXPECT_EQ(run.status, c.same ? 0 : 1) << run.output;
    if (c.same) {
      EXPECT_NE(run.output.find("same  items  source.pst"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("same  properties  source.pst"), std::string::npos) << run.output;
    } else {
      EXPECT_NE(run.output.find("DIFF  items  source.pst"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("DIFF  properties  source.pst"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
