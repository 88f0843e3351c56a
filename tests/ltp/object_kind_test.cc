// The object kind of a node from its NID type and from the properties it
// holds, and the shape of the classification table.
#include "engine/ltp/object_kind.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace veltra::ltp {
namespace {

using prop::SPropValue;

std::vector<SPropValue> props(std::initializer_list<prop::ULONG> tags) {
  std::vector<SPropValue> out;
  for (prop::ULONG tag : tags) {
    SPropValue p{};
    p.ulPropTag = tag;
    out.push_back(p);
  }
  return out;
}

ObjectType classify(std::initializer_list<prop::ULONG> tags) {
  const std::vector<SPropValue> p = props(tags);
  return classifyProperties(p.size(), p.data());
}

TEST(ObjectKindTable, HoldsTheStandardTagsOfEachKindInTheirRanges) {
  size_t count = 0;
  const ObjectKindTag* table = objectKindTable(count);
  ASSERT_EQ(count, 494u);
  struct Range {
    uint16_t first, last;
    int kind;
  };
  const Range ranges[] = {{0x0001, 0x0E26, 5}, {0x1000, 0x1012, 5}, {0x3400, 0x35E7, 1}, {0x3601, 0x3603, 3},
                          {0x360A, 0x360A, 3}, {0x3617, 0x3617, 3}, {0x3700, 0x370F, 7}, {0x3900, 0x3904, 2},
                          {0x39FF, 0x3A64, 6}, {0x3D00, 0x3D12, 9}, {0x3E00, 0x3E0D, 10}};
  std::map<int, size_t> perKind;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].tag, table[i].tag) << "sorted and unique";
    }
    const uint16_t id = prop::propId(table[i].tag);
    const uint16_t type = prop::propType(table[i].tag);
    bool inRange = false;
    for (const Range& r : ranges) {
      if (id >= r.first && id <= r.last) {
        inRange = true;
        EXPECT_EQ(table[i].objectType, r.kind) << std::hex << table[i].tag;
      }
    }
    EXPECT_TRUE(inRange) << std::hex << table[i].tag;
    EXPECT_NE(type, prop::PT_ERROR);
    ++perKind[table[i].objectType];
    // Every string property is there in both forms, but two 8-bit-only ones.
    const uint16_t base = type & ~prop::MV_FLAG;
    if (base == prop::PT_STRING8 && id != 0x39FF && id != 0x3D0B) {
      EXPECT_EQ(objectTypeOfTag(table[i].tag | 1), ObjectType{table[i].objectType}) << std::hex << table[i].tag;
    }
    if (base == prop::PT_UNICODE) {
      EXPECT_EQ(objectTypeOfTag(table[i].tag & ~1u), ObjectType{table[i].objectType});
    }
  }
  // Tags per kind: the names of each kind, string names counted twice.
  const std::map<int, size_t> expected = {{1, 17}, {2, 3}, {3, 5}, {5, 246}, {6, 159}, {7, 23}, {9, 23}, {10, 18}};
  EXPECT_EQ(perKind, expected);
}

TEST(ClassifyProperties, FirstKnownTagDecides) {
  EXPECT_EQ(classify({0x3001001F, 0x0FFF0102, 0x3613001F}), ObjectType::None);  // display name, entry ID, container class
  EXPECT_EQ(classify({0x3001001F, 0x36020003, 0x360A000B}), ObjectType::Folder);
  EXPECT_EQ(classify({0x0E200003, 0x37050003}), ObjectType::Message);  // PR_ATTACH_SIZE comes first
  EXPECT_EQ(classify({0x37050003, 0x0E200003}), ObjectType::Attachment);
  EXPECT_EQ(classify({0x0037001F}), ObjectType::Message);
  EXPECT_EQ(classify({0x00370102, 0x3A06001F}), ObjectType::MailUser);  // PR_SUBJECT as binary is skipped
  EXPECT_EQ(classify({0x0037000A, 0x3E00001E}), ObjectType::Status);  // a damaged PR_SUBJECT cannot decide
  EXPECT_EQ(classify({0x39FF001F}), ObjectType::None);
  EXPECT_EQ(classify({0x39FF001E}), ObjectType::MailUser);
  EXPECT_EQ(classify({0x3D0B001F, 0x3D0B001E}), ObjectType::ProfileSection);
  EXPECT_EQ(classify({0x34000003, 0x3400000B}), ObjectType::Store);  // exact type only
  EXPECT_EQ(classify({0x37010102}), ObjectType::Attachment);
  EXPECT_EQ(classify({0x3701000D}), ObjectType::Attachment);
  EXPECT_EQ(classify({0x3A53101F, 0x3A541102}), ObjectType::None);  // wrong multi-value types
  EXPECT_EQ(classifyProperties(0, nullptr), ObjectType::None);
  EXPECT_EQ(classifyProperties(3, nullptr), ObjectType::None);
}

TEST(ClassifyProperties, TheNameToIdMapIsNoObject) {
  // Its bucket count and its buckets 0x1009 and 0x1013 carry the tags of
  // PR_ACKNOWLEDGEMENT_MODE, PR_RTF_COMPRESSED and PR_HTML.
  EXPECT_EQ(classify({0x00010003, 0x00020102, 0x00030102, 0x00040102, 0x10090102}), ObjectType::None);
  EXPECT_EQ(classify({0x00010003, 0x00020102, 0x0003000A, 0x10090102}), ObjectType::None);  // entry stream lost
  EXPECT_EQ(classify({0x00010003, 0x00030102, 0x10090102}), ObjectType::Message);  // one stream alone decides nothing
}

TEST(MapiObjectTypeOfNid, ByNidType) {
  struct Case {
    uint32_t nid;
    int type;
  };
  const Case cases[] = {{0x21, 0},    {0x122, 3}, {0x8028, 5}, {0x2223, 3}, {0x200024, 5},
                        {0x8025, 7},  {0x61, 0},  {0x1F, 0},   {0x0, 0},    {0x8027, 0}};
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(mapiObjectTypeOfNid(c.nid)), c.type) << std::hex << c.nid;
}

}  // namespace
}  // namespace veltra::ltp
