// What the node database writer produces, read by the project's own
// damage-tolerant reader (scan, indexes, NodeRecord) and checked by the
// strict structural checker tools/pstcheck.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/node_map.h"
#include "engine/pst/node_database_writer.h"
#include "tests/ndb/ndb_test_support.h"
#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

using pelorin::test::ScratchDir;

// The bytes come from a linear generator whose state wraps at 32 bits, so they depend on the seed
// alone: the same seed with a larger size gives the same bytes and then more. Bits 23 to 30 of the
// state become the byte.
std::vector<uint8_t> bytesOf(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2246822519u + 3;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = uint8_t(state >> 23);
  }
  return bytes;
}

// Runs tools/pstcheck on the file: exit status 0 means it found nothing wrong.
// The nodes written here are no folders and messages, so their tables are
// not checked.
void expectPstcheckClean(const std::filesystem::path& file) {
  const std::filesystem::path tool = pelorin::test::toolPath("pstcheck");
  // GTEST_SKIP returns only from this helper but marks the whole running test as skipped, so a
  // test calls this after its other checks.
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "tools/pstcheck is not built";
  const std::string command = tool.string() + " '" + file.string() + "' --nodes-only > '" + file.string() + ".check' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream report(file.string() + ".check");
  const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << "pstcheck found problems:\n" << text.substr(0, 2000);
}

class WriterReadByProjectReader : public ::testing::TestWithParam<std::tuple<LayoutKind, NodeEncoding>> {};

TEST_P(WriterReadByProjectReader, EveryNodeAndSubnodeReadsBackAndPstcheckFindsNothing) {
  const auto [format, crypt] = GetParam();
  const bool ansi = format == LayoutKind::Ansi;
  const size_t block = ansi ? 8180 : 8176;
  ScratchDir dir;
  const auto path = dir / "store.pst";
  std::map<uint32_t, NodeContent> expected;
  {
    std::string error;
    auto writer = NodeDatabaseWriter::create(path.string(), format, crypt, &error);
    ASSERT_TRUE(writer) << error;
    // The parents the nodes name: the root folder (its own parent) and a folder.
    expected[0x122].data = bytesOf(60, 1);
    writer->putNode(0x122, 0x122, expected[0x122]);
    expected[0x8022].data = bytesOf(80, 2);
    writer->putNode(0x8022, 0x122, expected[0x8022]);
    // From no data through exactly one full block and one byte over it to 1100 blocks, about 9 MB.
    // Entries at even positions also get subnodes, so the node of size 0 has subnodes but no data
    // of its own.
    const std::vector<size_t> sizes = {0, 1, 500, block, block + 1, 5 * block + 17, 1100 * block};
    for (size_t i = 0; i < sizes.size(); ++i) {
      NodeContent content;
      content.data = bytesOf(sizes[i], uint32_t(i));
      if (i % 2 == 0) {
        SubnodeNidAllocator subnids;
        for (int k = 0; k < 400; ++k) {
          Subnode s;
          s.nid = subnids.next(0x1F);
          // Sizes lie between 1 and 9000: k = 222 gives 8215 bytes, more than one block in either
          // layout, and k = 244 wraps round to 29.
          s.content.data = bytesOf(size_t(k * 37 % 9000 + 1), uint32_t(k + 100 * i));
          content.subnodes.push_back(std::move(s));
        }
      }
      const uint32_t nid = writer->allocateNid(0x04);
      writer->putNode(nid, 0x8022, content);
      // Moved only after putNode has had the content; moved earlier, the writer would be handed an
      // emptied node.
      expected[nid] = std::move(content);
    }
    // A replaced and a deleted node: the reader sees only what the trees hold.
    NodeContent replaced;
    replaced.data = bytesOf(777, 99);
    writer->putNode(0x8022, 0x122, replaced);
    expected[0x8022] = replaced;
    // The map is ordered by NID, so this is the highest one. It leaves the expectation too, or the
    // loop below would look for a deleted node.
    const uint32_t gone = std::prev(expected.end())->first;
    writer->deleteNode(gone);
    expected.erase(gone);
    // Closed inside the inner block, so the writer is also destroyed before the reader opens the
    // file.
    writer->close();
  }

  ndb::testing::OpenReader open(path, ansi ? ndb::LayoutKind::Ansi : ndb::LayoutKind::Unicode);
  ASSERT_GT(open.reader->scanFile(0, 1), 0u);
  for (auto& [nid, content] : expected) {
    ndb::NodeRecord* record = open.reader->nodeIndex().find(nid);
    ASSERT_NE(record, nullptr) << nid;
    record->prepare(crypt);
    std::vector<uint8_t> data;
    record->readData(data);
    // Compared as a bool, so that a mismatch prints the two sizes and not millions of bytes.
    EXPECT_TRUE(data == content.data) << "node " << nid << ": " << data.size() << " of " << content.data.size();
    // Equal counts, together with finding each expected subnode below, leave no room for a surplus
    // one.
    EXPECT_EQ(record->subnodes().size(), content.subnodes.size()) << nid;
    for (const Subnode& s : content.subnodes) {
      ndb::NodeRecord* sub = record->subnodes().find(s.nid);
      ASSERT_NE(sub, nullptr) << nid << "/" << s.nid;
      std::vector<uint8_t> subData;
      sub->readData(subData);
      EXPECT_TRUE(subData == s.content.data) << nid << "/" << s.nid;
    }
  }
  expectPstcheckClean(path);
}

INSTANTIATE_TEST_SUITE_P(AllLayoutsAndEncodings, WriterReadByProjectReader,
                         ::testing::Combine(::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode),
                                            ::testing::Values(NodeEncoding::None, NodeEncoding::Permute,
                                                              NodeEncoding::Cyclic)));

}  // namespace
}  // namespace veltra::pst
