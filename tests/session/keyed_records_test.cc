// KeyedRecords, the store of the repeat filter: every record added is found
// by its key whenever asked, with queries between the additions as the
// lost-and-found sweeps make them, and the records take their own size and
// one chunk beside.
#include <cstdint>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "engine/session/repeat_filter.h"

namespace {

using veltra::session::KeyedRecords;

// The size of a remembered message.
struct Record {
  uint64_t first, second;
  uint32_t serial;
  uint32_t group;
  uint32_t key() const { return group; }
};
static_assert(sizeof(Record) == 24);

TEST(KeyedRecords, FindsEveryRecordOfAKeyAtAnyTimeInTheirOwnSize) {
  const struct {
    const char* name;
    uint32_t records;
    uint32_t keys;  // records share keys drawn from this many
  } cases[] = {
      {"fewer than a chunk", 700, 100},
      {"keys of many records", 40000, 50},
      {"a key for nearly each record", 300000, 1u << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedRecords<Record> records;
    std::map<uint32_t, uint32_t> added;  // key: how many records
    std::mt19937 random(7);
    const auto countWith = [&](uint32_t key) {
      uint32_t count = 0;
      records.anyWithKey(key, [&](const Record& record) {
        EXPECT_EQ(record.group, key);
        EXPECT_EQ(record.first, uint64_t(record.serial) * 3);
        ++count;
        return false;
      });
      return count;
    };
    for (uint32_t i = 0; i < c.records; ++i) {
      const uint32_t key = random() % c.keys;
      records.add({uint64_t(i) * 3, ~uint64_t(i), i, key});
      ++added[key];
      if (i % 97 == 0) {
        ASSERT_EQ(countWith(key), added[key]) << "after record " << i;
        const uint32_t absent = c.keys + random() % 1000;
        ASSERT_EQ(countWith(absent), 0u);
      }
    }
    EXPECT_EQ(records.size(), c.records);
    for (const auto& [key, count] : added) ASSERT_EQ(countWith(key), count) << key;
    // A visit that answers true ends the search.
    uint32_t visits = 0;
    EXPECT_TRUE(records.anyWithKey(added.begin()->first, [&](const Record&) { return ++visits > 0; }));
    EXPECT_EQ(visits, 1u);

    const size_t chunkBytes = KeyedRecords<Record>::kChunk * sizeof(Record);
    EXPECT_LE(records.bytesUsed(), c.records * sizeof(Record) + chunkBytes + c.records / 64 + 1024);
  }
}

}  // namespace
