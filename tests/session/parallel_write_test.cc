// Recoveries with several threads write what one thread writes: the same
// bytes in a file of the same size, the same blocks, the same items, and the
// same reports in the same order, also when the caller stops the run part
// way. Each run makes its own store GUID and times: the bytes where two runs
// of one thread differ are left out of the comparison.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ltp/store_items.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/corpus.h"
#include "tests/support/new_store.h"
#include "tests/support/recovery_harness.h"
#include "tests/support/store_writer.h"

namespace pelorin::test {
namespace {

namespace fs = std::filesystem;
using veltra::ltp::test::ScannedStore;
using veltra::ltp::test::storeItems;

constexpr int kMessages = 40;

// Messages in two folders, a child folder among them, with recipients and
// attachments from a few bytes to several blocks (some an attached message).
void writeSource(const fs::path& path) {
  std::string error;
  auto created = newStore(path.string(), true, "Source", &error);
  ASSERT_TRUE(created) << error;
  StoreWriter writer(true);
  PstFolder* inbox = created->standardFolder(StandardFolder::Inbox, false);
  ASSERT_NE(inbox, nullptr);
  PstFolder* projects = writer.folder(inbox, "Projects");
  for (int i = 0; i < kMessages; ++i) {
    const std::string subject = "Message " + std::to_string(i);
    auto message = writer.message(i % 3 == 0 ? projects : inbox, std::u16string(subject.begin(), subject.end()),
                                  "Body " + subject + std::string(size_t(i) * 300, 'x'));
    writer.recipients(*message, {"Ann " + std::to_string(i), "Bo " + std::to_string(i)});
    if (i % 4 == 1) writer.attachMessage(*message, "Inner " + subject, {"in.bin", bytePattern(9000, i)});
    if (i % 2 == 0) writer.attachBytes(*message, {"a.bin", bytePattern(size_t(i) * 5000 + 17, i + 1)});
    message->save();
  }
  ASSERT_TRUE(created->close()) << created->lastError();
}

// What a run wrote and said.
struct WrittenRun {
  int32_t result = 0;
  std::string bytes;
  std::vector<std::tuple<uint64_t, uint64_t, uint16_t>> blocks;  // BID, offset, size
  std::multimap<std::string, std::string> items;
  std::vector<std::pair<int32_t, std::string>> reports;
};

class ParallelWriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new ScratchDir;
    writeSource(*folder / "source.pst");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  // Recovers the source with `threads`; the caller answers "stop" at the
  // stopAt-th stop query of the writing passes (never for 0). The scan asks
  // by the shares it splits the file into, which depend on the thread count.
  WrittenRun recover(uint32_t threads, int stopAt = 0) {
    const fs::path output = scratch / "out.pst";
    RecoveryHarness harness;
    harness.inProcess = true;
    int queries = 0;
    bool writing = false;
    harness.onReport = [&](const CallbackRecord& record) {
      writing = writing || (record.code == VELTRA_CB_LOG_LINE && record.text.starts_with("Recover"));
    };
    harness.stopRule = [&](const std::vector<CallbackRecord>&) { return writing && ++queries == stopAt ? 1 : 0; };
    RecoveryRequest request;
    request.source = (*folder / "source.pst").string();
    request.output = output.string();
    request.optionWord = kFirstStartOptions | uint64_t(threads) << 32;
    WrittenRun run;
    run.result = harness.run(request);
    for (const CallbackRecord& record : harness.records) {
      // Progress comes by the clock, and the scan's stop queries by its shares.
      if (record.code != VELTRA_CB_PROGRESS && record.code != VELTRA_CB_STOP_QUERY) {
        run.reports.emplace_back(record.code, record.text);
      }
    }
    if (!fs::exists(output)) return run;
    run.bytes = fileBytes(output);
    run.items = storeItems(output);
    ScannedStore scanned(output);
    if (scanned.reader() == nullptr) return run;
    scanned.reader()->scanFile(17, 2);
    for (const auto& candidate : scanned.reader()->blockIndex().candidates()) {
      run.blocks.emplace_back(candidate.bid, candidate.offset(), candidate.cb);
    }
    fs::remove(output);
    return run;
  }

  // The offsets near those where two runs of one thread differ: a byte of
  // a time, GUID or CRC may by chance be equal in two runs but not in a third,
  // while its neighbours in the same value differ.
  static std::vector<size_t> runOwnBytes(const WrittenRun& one, const WrittenRun& again) {
    constexpr size_t kReach = 16;
    const size_t size = std::min(one.bytes.size(), again.bytes.size());
    std::vector<size_t> offsets;
    for (size_t i = 0; i < size; ++i) {
      if (one.bytes[i] == again.bytes[i]) continue;
      for (size_t k = i < kReach ? 0 : i - kReach; k < std::min(size, i + kReach + 1); ++k) {
        if (offsets.empty() || offsets.back() < k) offsets.push_back(k);
      }
    }
    return offsets;
  }

  static void expectSame(const WrittenRun& one, const std::vector<size_t>& runOwn, const WrittenRun& several) {
    EXPECT_EQ(several.result, one.result);
    ASSERT_EQ(several.bytes.size(), one.bytes.size());
    std::string masked = several.bytes;
    for (size_t i : runOwn) masked[i] = one.bytes[i];
    const auto differ = std::mismatch(masked.begin(), masked.end(), one.bytes.begin());
    EXPECT_TRUE(differ.first == masked.end()) << "first differing byte at " << differ.first - masked.begin();
    EXPECT_EQ(several.blocks, one.blocks);
    EXPECT_EQ(several.items, one.items);
    EXPECT_EQ(several.reports, one.reports);
  }

  static ScratchDir* folder;
  ScratchDir scratch;
};

ScratchDir* ParallelWriteTest::folder = nullptr;

TEST_F(ParallelWriteTest, SeveralThreadsWriteWhatOneWrites) {
  const WrittenRun one = recover(1);
  ASSERT_EQ(one.result, 1);
  ASSERT_FALSE(one.blocks.empty());
  EXPECT_GE(one.items.count("message"), size_t(kMessages));
  const WrittenRun again = recover(1);
  ASSERT_EQ(again.bytes.size(), one.bytes.size());
  const std::vector<size_t> runOwn = runOwnBytes(one, again);
  // The GUID and times a run makes sit in few places.
  EXPECT_LT(runOwn.size(), one.bytes.size() / 100);
  for (uint32_t threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    expectSame(one, runOwn, recover(threads));
  }
}

// A stop part way through the messages, and at the first and last queries.
TEST_F(ParallelWriteTest, AStopEndsTheRunWhereOneThreadEndsIt) {
  for (int stopAt : {1, 5, kMessages / 2, kMessages + 3}) {
    SCOPED_TRACE("stop at query " + std::to_string(stopAt));
    const WrittenRun one = recover(1, stopAt);
    const std::vector<size_t> runOwn = runOwnBytes(one, recover(1, stopAt));
    for (uint32_t threads : {2u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      expectSame(one, runOwn, recover(threads, stopAt));
    }
  }
}

}  // namespace
}  // namespace pelorin::test
