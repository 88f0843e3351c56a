// The node database writer: node data of every size class and subnode trees
// in both layouts and all encodings, read back by an independent inspection
// of the file that also checks its structure (CRCs, signatures, B-tree order,
// reference counts, exact allocation maps); replacing and deleting nodes; the
// size limit; NID counters.
#include "engine/pst/node_database_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "engine/ndb/allocation_layout.h"
#include "engine/ndb/layout.h"
#include "tests/pst/stored_nodes.h"
#include "tests/support/corpus.h"

namespace veltra::pst {
namespace {

using pelorin::test::StoredNodes;
using pelorin::test::ScratchDir;

// Repeatable test data: the top byte of each state of a 32-bit linear congruential generator. The
// seed multiplier is odd, so different seeds start from different states, and a block or node read
// back in place of another shows up as a mismatch.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  return bytes;
}

NodeContent dataOnly(size_t size, uint32_t seed) {
  NodeContent content;
  content.data = pattern(size, seed);
  return content;
}

// A failed create is reported here with the writer's error text, but EXPECT does not stop the
// caller, which then receives a null pointer.
std::unique_ptr<NodeDatabaseWriter> createWriter(const std::filesystem::path& path, LayoutKind format,
                                                 NodeEncoding crypt, uint64_t limit = 0) {
  std::string error;
  auto writer = NodeDatabaseWriter::create(path.string(), format, crypt, limit, &error);
  EXPECT_TRUE(writer) << error;
  return writer;
}

// Compares two contents level by level, calling itself for each subnode. The label grows with the
// depth: the innermost subnode of the nested node below is reported as "node 2097220/32805/1649",
// the decimal nids from the outside in.
void expectSameContent(const NodeContent& expected, const NodeContent& actual, const std::string& where) {
  ASSERT_EQ(expected.data.size(), actual.data.size()) << where;
  EXPECT_TRUE(expected.data == actual.data) << where;
  // Asserted, not just expected, because the loop below indexes the actual subnodes by the
  // expected count.
  ASSERT_EQ(expected.subnodes.size(), actual.subnodes.size()) << where;
  std::vector<const Subnode*> sorted;
  for (const auto& s : expected.subnodes) sorted.push_back(&s);
  // Subnodes read back come in ascending nid order, while a test may list them in any order.
  // Sorting pointers leaves the expected content as it was given.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->nid < b->nid; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(sorted[i]->nid, actual.subnodes[i].nid) << where;
    expectSameContent(sorted[i]->content, actual.subnodes[i].content,
                      where + "/" + std::to_string(sorted[i]->nid));
  }
}


// The structural half of the checks: it needs a closed file and prints the checker's report if the
// problem count is not 0.
void expectNoProblems(const std::filesystem::path& path) {
  const pelorin::test::StoreCheck check = pelorin::test::checkStore(path);
  EXPECT_EQ(check.problems, 0) << check.report;
}

class NodeDatabaseWriterFormats : public ::testing::TestWithParam<std::tuple<LayoutKind, NodeEncoding>> {};

TEST_P(NodeDatabaseWriterFormats, NodesOfEverySizeAndSubnodeTreesReadBackExactly) {
  const auto [format, crypt] = GetParam();
  const ndb::NdbLayout& layout = writtenLayout(format);
  const size_t block = layout.maxBlockDataSize;
  // The data bytes that one XBLOCK can address, its block ids times a full block. One byte more
  // needs a second XBLOCK and with it the XXBLOCK above them.
  const size_t xblock = layout.bidsPerXBlock() * block;
  ScratchDir dir;
  const auto path = dir / "store.pst";
  std::map<uint32_t, NodeContent> expected;
  {
    auto writer = createWriter(path, format, crypt);
    ASSERT_TRUE(writer);
    // Sizes around every boundary: empty, one block, XBLOCK, XXBLOCK.
    const std::vector<size_t> sizes = {0, 1, 100, block - 1, block, block + 1, 2 * block, xblock, xblock + 1};
    uint32_t nid = 0x10004;
    // The low five bits of a nid are its type, so a step of 0x20 moves to the next index and keeps
    // type 4: 0x10004, 0x10024, up to 0x10104 for the ninth size.
    for (size_t i = 0; i < sizes.size(); ++i, nid += 0x20) {
      expected[nid] = dataOnly(sizes[i], uint32_t(i));
      writer->putNode(nid, 0x122, expected[nid]);
    }
    // Subnodes: enough for an SIBLOCK, nested subnodes, a subnode with a data tree.
    NodeContent many = dataOnly(300, 7);
    SubnodeNidAllocator subnids;
    for (int i = 0; i < 1500; ++i) {
      Subnode s;
      s.nid = subnids.next(0x1F);
      // Sizes run from 0 to 49 bytes, and 30 of the 1500 subnodes are empty.
      s.content = dataOnly(size_t(i % 50), uint32_t(i));  // some empty
      many.subnodes.push_back(std::move(s));
    }
    // The allocator hands out rising nids, so reversing gives the writer strictly falling ones; it
    // has to sort them itself for the subnode tree to be in order.
    std::reverse(many.subnodes.begin(), many.subnodes.end());
    expected[0x200024] = many;
    writer->putNode(0x200024, 0x122, many);

    NodeContent nested = dataOnly(1000, 8);
    Subnode attachment;
    attachment.nid = 0x8025;
    // Three full blocks and 5 bytes, so the subnode's own data needs a tree over four blocks.
    attachment.content = dataOnly(3 * block + 5, 9);
    Subnode inner;
    inner.nid = 0x671;
    inner.content = dataOnly(10, 10);
    // push_back copies, so the inner subnode has to be in place before the attachment is added to
    // its parent.
    attachment.content.subnodes.push_back(inner);
    nested.subnodes.push_back(attachment);
    expected[0x200044] = nested;
    writer->putNode(0x200044, 0x122, nested);
    writer->close();
  }
  expectNoProblems(path);
  StoredNodes file(path);
  // Nine sized nodes and the two with subnodes: 11 in total. Together with the lookups below this
  // rules out stray nodes.
  EXPECT_EQ(file.nodes().size(), expected.size());
  EXPECT_EQ(file.header(layout.header.cryptMethod), uint64_t{ndb::cryptMethodOf(crypt)});
  for (auto& [nid, content] : expected) {
    expectSameContent(content, file.content(nid), "node " + std::to_string(nid));
    // The parent 0x122 is only named and has no node in this store; the writer records the parent
    // nid as given.
    EXPECT_EQ(file.nodes().at(nid).nidParent, 0x122u);
    // An empty node has no data block, as the desktop client stores it.
    EXPECT_EQ(file.nodes().at(nid).bidData == 0, content.data.empty()) << nid;
  }
}

INSTANTIATE_TEST_SUITE_P(AllLayoutsAndEncodings, NodeDatabaseWriterFormats,
                         ::testing::Combine(::testing::Values(LayoutKind::Ansi, LayoutKind::Unicode),
                                            ::testing::Values(NodeEncoding::None, NodeEncoding::Permute,
                                                              NodeEncoding::Cyclic)));

TEST(NodeDatabaseWriter, EmptyStoreIsValid) {
  for (LayoutKind format : {LayoutKind::Ansi, LayoutKind::Unicode}) {
    ScratchDir dir;
    auto writer = createWriter(dir / "empty.pst", format, NodeEncoding::Permute);
    // Closing without a single putNode must still leave complete B-trees and allocation maps.
    writer->close();
    expectNoProblems(dir / "empty.pst");
    StoredNodes file(dir / "empty.pst");
    EXPECT_TRUE(file.nodes().empty());
    // The smallest store ends exactly where the range of its first AMap ends.
    EXPECT_EQ(file.fileSize(), ndb::kFirstAMapOffset + ndb::kAMapCoverage);
    // The header version tells the layouts apart: 14 for ANSI, 23 for Unicode.
    EXPECT_EQ(file.header(file.layout().header.version), format == LayoutKind::Ansi ? 14u : 23u);
  }
}

TEST(NodeDatabaseWriter, DeepBTreesAndFilesPastTheHeaderFreeMapHaveValidStructure) {
  // 6000 nodes make a node B-tree three levels deep; a 34 MB node (an XXBLOCK
  // tree) passes the 128 AMaps the header's rgbFM covers, so an FMap page
  // follows AMap 128 (the geometry is the same in both layouts).
  for (LayoutKind format : {LayoutKind::Ansi, LayoutKind::Unicode}) {
    ScratchDir dir;
    const auto path = dir / "deep.pst";
    auto writer = createWriter(path, format, NodeEncoding::None);
    const bool large = format == LayoutKind::Unicode;
    // Precedence gives ((0x10000 + i) << 5) | 4, so i = 0 becomes nid 0x200004 and each step adds
    // 0x20. Data sizes cycle from 40 to 339 bytes.
    for (uint32_t i = 0; i < 6000; ++i) writer->putNode((0x10000 + i) << 5 | 4, 0x8022, dataOnly(40 + i % 300, i));
    if (large) writer->putNode(0x1F8, 0x8022, dataOnly(34u << 20, 1));
    writer->close();
    expectNoProblems(path);
    StoredNodes file(path);
    EXPECT_EQ(file.nodes().size(), large ? 6001u : 6000u);
    if (large) {
      // Guards the test itself: a file that stopped short of this offset would not exercise the
      // FMap page.
      EXPECT_GT(file.fileSize(), ndb::amapOffset(129));
      EXPECT_EQ(file.content(0x1F8).data, pattern(34u << 20, 1));
    }
    // The expected bytes are computed again from the index instead of keeping 6000 contents: 4321
    // % 300 is 121, so this node holds 161 bytes.
    EXPECT_EQ(file.content((0x10000 + 4321) << 5 | 4).data, pattern(40 + 4321 % 300, 4321));
  }
}

TEST(NodeDatabaseWriter, ReplacedAndDeletedNodesLeaveExactMapsAndFreedSpaceIsReused) {
  for (LayoutKind format : {LayoutKind::Ansi, LayoutKind::Unicode}) {
    ScratchDir dir;
    const auto path = dir / "churn.pst";
    auto writer = createWriter(path, format, NodeEncoding::Permute);
    std::map<uint32_t, NodeContent> expected;
    for (uint32_t i = 0; i < 200; ++i) {
      NodeContent c = dataOnly(i * 97 % 30000, i);
      // Every tenth node carries a subnode of 20000 bytes, three blocks, so rewriting it also has
      // to free a subnode tree and the blocks under it.
      if (i % 10 == 0) c.subnodes.push_back({0x41, dataOnly(20000, i + 1000)});
      expected[0x20 * (i + 1) + 4] = c;
      writer->putNode(0x20 * (i + 1) + 4, 0x8022, c);
    }
    // Rewrite the same content many times: a new version is written before
    // the old one is freed, so the file grows once; later rounds take the
    // space the previous round freed.
    uint64_t sizeAfterFirstRound = 0;
    for (int round = 0; round < 20; ++round) {
      // Rewrites 67 of the 200 nodes in each round with unchanged content, so the space needed
      // stays the same from round to round.
      for (uint32_t i = 0; i < 200; i += 3) writer->putNode(0x20 * (i + 1) + 4, 0x8022, expected[0x20 * (i + 1) + 4]);
      if (round == 0) sizeAfterFirstRound = writer->fileSize();
    }
    // Nineteen more rounds must not grow the file at all; blocks or pages that were not given back
    // would add up and show here.
    EXPECT_EQ(writer->fileSize(), sizeAfterFirstRound);
    for (uint32_t i = 1; i < 200; i += 7) {
      // Here size and parent change, and subnodes go away: i = 50, 120 and 190 had one and are
      // replaced by plain data, so their old subnode trees must be freed.
      expected[0x20 * (i + 1) + 4] = dataOnly(i * 31, i + 5000);
      writer->putNode(0x20 * (i + 1) + 4, 0x8042, expected[0x20 * (i + 1) + 4]);
    }
    // Some of these nodes were replaced just above, for example i = 22, so a delete also meets
    // second versions.
    for (uint32_t i = 2; i < 200; i += 5) {
      writer->deleteNode(0x20 * (i + 1) + 4);
      expected.erase(0x20 * (i + 1) + 4);
    }
    writer->deleteNode(0x7FFFFFE4);  // not there: ignored
    // 0x20 * 3 + 4 belongs to i = 2, the first node deleted; 0x20 * 2 + 4 belongs to i = 1, which
    // was replaced and stays.
    EXPECT_FALSE(writer->hasNode(0x20 * 3 + 4));
    EXPECT_TRUE(writer->hasNode(0x20 * 2 + 4));
    writer->close();

    expectNoProblems(path);
    StoredNodes file(path);
    EXPECT_EQ(file.nodes().size(), expected.size());
    for (auto& [nid, content] : expected) expectSameContent(content, file.content(nid), std::to_string(nid));
  }
}

TEST(NodeDatabaseWriter, SizeLimitStopsThePutThatWouldPassItAndTheStoreStaysValid) {
  for (LayoutKind format : {LayoutKind::Ansi, LayoutKind::Unicode}) {
    ScratchDir dir;
    const auto path = dir / "limited.pst";
    const uint64_t limit = 3'000'000;
    auto writer = createWriter(path, format, NodeEncoding::None, limit);
    std::map<uint32_t, NodeContent> expected;
    uint32_t nid = 0x10004;
    bool stopped = false;
    // At 20000 bytes or more per node, fewer than 150 fit below the limit, so the bound of 1000
    // merely keeps the loop finite if the limit is not enforced.
    for (int i = 0; i < 1000 && !stopped; ++i, nid += 0x20) {
      NodeContent c = dataOnly(20000 + i, uint32_t(i));
      try {
        writer->putNode(nid, 0x8022, c);
        // Reached only when putNode did not throw, so the refused node does not enter the expected
        // set.
        expected[nid] = std::move(c);
        EXPECT_LE(writer->fileSize(), limit);
      } catch (const PstWriteError& e) {
        stopped = true;
        // Checks the message because PstWriteError is also thrown for other failures, such as
        // duplicate subnode nids.
        EXPECT_NE(std::string(e.what()).find("size limit"), std::string::npos) << e.what();
      }
    }
    ASSERT_TRUE(stopped);
    // The loop's step runs once more after the refused put, so the nid that failed is one step
    // back.
    EXPECT_FALSE(writer->hasNode(nid - 0x20));
    // A large replacement fails the same way and keeps the earlier version.
    const uint32_t first = expected.begin()->first;
    // The new version is written before the old one is freed, so the nearly full store cannot take
    // 2,000,000 more bytes even though the node already exists.
    EXPECT_THROW(writer->putNode(first, 0x8022, dataOnly(2'000'000, 1)), PstWriteError);
    // Small nodes may still fit.
    const uint64_t before = writer->fileSize();
    writer->close();
    expectNoProblems(path);
    StoredNodes file(path);
    EXPECT_LE(file.fileSize(), limit);
    // fileSize() of an open writer is an upper bound: closing may end up smaller but must not need
    // more.
    EXPECT_LE(file.fileSize(), before);
    EXPECT_EQ(file.nodes().size(), expected.size());
    for (auto& [n, content] : expected) expectSameContent(content, file.content(n), std::to_string(n));
  }
}

TEST(NodeDatabaseWriter, FileSizeGrowsWithContentAndBoundsTheClosedFile) {
  ScratchDir dir;
  auto writer = createWriter(dir / "s.pst", LayoutKind::Unicode, NodeEncoding::Permute);
  uint64_t last = writer->fileSize();
  for (uint32_t i = 0; i < 400; ++i) {
    writer->putNode((0x10000 + i) << 5 | 4, 0x8022, dataOnly(5000, i));
    EXPECT_GE(writer->fileSize(), last);
    last = writer->fileSize();
  }
  // 400 nodes of 5000 bytes are 2,000,000 bytes of data alone; blocks and trees come on top.
  EXPECT_GT(last, 400u * 5000u);
  writer->close();
  EXPECT_LE(std::filesystem::file_size(dir / "s.pst"), last);
  // A closed writer refuses further nodes with an exception instead of ignoring them.
  EXPECT_THROW(writer->putNode(0x24, 0, dataOnly(1, 1)), PstWriteError);
}

TEST(NodeDatabaseWriter, NidCountersStartAtTheFormatValuesAndFollowPutNodes) {
  ScratchDir dir;
  auto writer = createWriter(dir / "n.pst", LayoutKind::Unicode, NodeEncoding::Permute);
  // The counter holds the last index used, so a type that starts at 0x400 first hands out 0x401,
  // which makes the nid 0x8022. Each type counts on its own.
  EXPECT_EQ(writer->allocateNid(0x02), 0x401u << 5 | 0x02);
  EXPECT_EQ(writer->allocateNid(0x02), 0x402u << 5 | 0x02);
  EXPECT_EQ(writer->allocateNid(0x04), 0x10001u << 5 | 0x04);
  EXPECT_EQ(writer->allocateNid(0x08), 0x8001u << 5 | 0x08);
  EXPECT_EQ(writer->allocateNid(0x03), 0x4001u << 5 | 0x03);
  // Storing a nid with an index above the counter moves the counter up to it, so the next
  // allocation cannot collide: 0x20010 is followed by 0x20011.
  writer->putNode(0x20010u << 5 | 0x04, 0x8022, dataOnly(10, 1));
  EXPECT_EQ(writer->allocateNid(0x04), 0x20011u << 5 | 0x04);
  writer->putNode(0x21, 0, dataOnly(10, 1));  // below the counter: no change
  writer->close();
  expectNoProblems(dir / "n.pst");
  StoredNodes file(dir / "n.pst");
  // Allocating is enough to advance the stored counter: 0x402 was handed out but no node was put
  // under it. Type 1 keeps its start value 0x400, as the put of 0x21 carries only index 1.
  EXPECT_EQ(file.rgnid(0x02), 0x402u);
  EXPECT_EQ(file.rgnid(0x04), 0x20011u);
  EXPECT_EQ(file.rgnid(0x01), 0x400u);
  EXPECT_EQ(file.rgnid(0x08), 0x8001u);
}

TEST(NodeDatabaseWriter, DuplicateSubnodeNidsFailWithoutChangingTheStore) {
  ScratchDir dir;
  auto writer = createWriter(dir / "d.pst", LayoutKind::Unicode, NodeEncoding::None);
  writer->putNode(0x24, 0, dataOnly(100, 1));
  const uint64_t size = writer->fileSize();
  // The data alone would take three blocks, so blocks written ahead of the duplicate check would
  // be likely to show in the file size.
  NodeContent bad = dataOnly(20000, 2);
  bad.subnodes.push_back({0x41, dataOnly(10, 3)});
  bad.subnodes.push_back({0x41, dataOnly(10, 4)});
  EXPECT_THROW(writer->putNode(0x24, 0, bad), PstWriteError);
  EXPECT_EQ(writer->fileSize(), size);
  writer->close();
  expectNoProblems(dir / "d.pst");
  StoredNodes file(dir / "d.pst");
  // The failed put was a replacement, so the earlier 100 bytes must still be what the node holds.
  EXPECT_EQ(file.content(0x24).data, pattern(100, 1));
}

TEST(NodeDatabaseWriter, CreateRefusesPathsItCannotOrMustNotReplace) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(NodeDatabaseWriter::create((dir / "missing" / "x.pst").string(), LayoutKind::Unicode,
                                          NodeEncoding::None, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // An existing directory takes a different way out than a missing one: the path is found but is
  // not something a store may replace.
  std::filesystem::create_directory(dir / "sub");
  EXPECT_FALSE(NodeDatabaseWriter::create((dir / "sub").string(), LayoutKind::Unicode, NodeEncoding::None, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace
}  // namespace veltra::pst
