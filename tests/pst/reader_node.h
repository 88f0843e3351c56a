// Test helper: serves a builder's NodeContent to the project's LTP reader as
// an in-memory node, cut into data blocks as the node database writer cuts
// it, and compares property values the reader decoded with those written.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/ltp/node_source.h"
#include "engine/prop/property_value.h"
#include "engine/pst/node_content.h"
#include "tests/pst/heap_image.h"

namespace veltra::pst::testing {

// Cuts the data into blocks once, at construction, and serves them from memory. Block-wise reads
// come from that cut, whole reads from the uncut data, and subnodes are wrapped in further nodes
// on demand.
class ContentNode : public ltp::NodeSource {
 public:
  ContentNode(const NodeContent& content, LayoutKind format)
      : content_(content), format_(format), blocks_(cutBlocks(content.data, format)) {}

  uint32_t blockCount() const override { return static_cast<uint32_t>(blocks_.size()); }
  bool readBlock(uint32_t index, std::vector<uint8_t>& bytes) const override {
    // Past the last block, which is index 0 for empty blocks_, the read fails and leaves bytes
    // untouched.
    if (index >= blocks_.size()) return false;
    bytes = blocks_[index];
    return true;
  }
  bool readData(std::vector<uint8_t>& bytes) const override {
    bytes = content_.data;
    return true;
  }
  std::unique_ptr<ltp::NodeSource> subnode(uint32_t nid) const override {
    for (const Subnode& s : content_.subnodes) {
      // The new node refers to the NodeContent inside the parent's content, so it may outlive this
      // ContentNode but not the content itself. An unknown nid gives null.
      if (s.nid == nid) return std::make_unique<ContentNode>(s.content, format_);
    }
    return nullptr;
  }

 private:
  // A reference, so the caller's content must outlive the node; a temporary would be gone after
  // the constructor.
  const NodeContent& content_;
  LayoutKind format_;
  std::vector<std::vector<uint8_t>> blocks_;
};

// Null and empty strings count as equal, here and in narrow, since they are compared by their
// characters.
inline std::u16string wide(const char16_t* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }
inline std::string narrow(const char* s) { return s != nullptr ? std::string(s) : std::string(); }
inline std::vector<uint8_t> binary(const prop::SBinary& b) {
  // A size of 0 and a null pointer both give an empty value, so neither is dereferenced.
  return b.cb != 0 && b.lpb != nullptr ? std::vector<uint8_t>(b.lpb, b.lpb + b.cb) : std::vector<uint8_t>();
}

template <typename T, typename Same>
void expectSameArray(const prop::SMultiValue<T>& want, const prop::SMultiValue<T>& got, Same same) {
  // Stops before the loop, which indexes both arrays by the expected count.
  ASSERT_EQ(got.cValues, want.cValues);
  for (prop::ULONG i = 0; i < want.cValues; ++i) EXPECT_TRUE(same(want.lpValues[i], got.lpValues[i])) << "value " << i;
}

// `got` as the reader decoded it equals `want` as it was written (the
// multi-value instance bit is not stored; a PT_OBJECT value reads back as the
// 8 bytes it was given).
inline void expectSameValue(const prop::SPropValue& want, const prop::SPropValue& got) {
  using namespace prop;
  const uint16_t type = static_cast<uint16_t>(propType(want.ulPropTag) & ~MV_INSTANCE);
  // The id must be unchanged and the type equal except for the instance bit.
  ASSERT_EQ(got.ulPropTag, changeType(want.ulPropTag, type)) << std::hex << want.ulPropTag;
  const PV& w = want.Value;
  const PV& g = got.Value;
  // Compares bits, which also suits structures without an operator== and floating-point values
  // such as NaN that do not equal themselves.
  const auto bitsEqual = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  switch (type) {
    case PT_I2: EXPECT_EQ(g.i, w.i); break;
    case PT_LONG:
    // A PT_R4 value is compared through the union's 32-bit integer, so its bits must match
    // exactly.
    case PT_R4: EXPECT_EQ(g.ul, w.ul); break;
    // Any non-zero value means true, so 1 and 0xFFFF match.
    case PT_BOOLEAN: EXPECT_EQ(g.b != 0, w.b != 0); break;
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME: EXPECT_EQ(g.li, w.li); break;
    // The reader leaves the 8 bytes in the value itself, while the written value points to them;
    // lpb must lead to at least 8 bytes.
    case PT_OBJECT: EXPECT_EQ(0, std::memcmp(&g.li, w.bin.lpb, 8)); break;
    case PT_CLSID: EXPECT_TRUE(bitsEqual(*g.lpguid, *w.lpguid)); break;
    case PT_STRING8: EXPECT_EQ(narrow(g.lpszA), narrow(w.lpszA)); break;
    case PT_UNICODE: EXPECT_EQ(wide(g.lpszW), wide(w.lpszW)); break;
    case PT_BINARY: EXPECT_EQ(binary(g.bin), binary(w.bin)); break;
    case PT_MV_I2: expectSameArray(w.MVi, g.MVi, bitsEqual); break;
    case PT_MV_LONG: expectSameArray(w.MVl, g.MVl, bitsEqual); break;
    case PT_MV_R4: expectSameArray(w.MVflt, g.MVflt, bitsEqual); break;
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME: expectSameArray(w.MVdbl, g.MVdbl, bitsEqual); break;
    case PT_MV_CURRENCY: expectSameArray(w.MVcur, g.MVcur, bitsEqual); break;
    case PT_MV_I8: expectSameArray(w.MVli, g.MVli, bitsEqual); break;
    case PT_MV_SYSTIME: expectSameArray(w.MVft, g.MVft, bitsEqual); break;
    case PT_MV_CLSID: expectSameArray(w.MVguid, g.MVguid, bitsEqual); break;
    case PT_MV_STRING8:
      expectSameArray(w.MVszA, g.MVszA, [](const char* a, const char* b) { return narrow(a) == narrow(b); });
      break;
    case PT_MV_UNICODE:
      expectSameArray(w.MVszW, g.MVszW, [](const char16_t* a, const char16_t* b) { return wide(a) == wide(b); });
      break;
    case PT_MV_BINARY:
      expectSameArray(w.MVbin, g.MVbin, [](const SBinary& a, const SBinary& b) { return binary(a) == binary(b); });
      break;
    // A type without a case fails here instead of passing unchecked.
    default: ADD_FAILURE() << "unexpected type " << std::hex << type;
  }
}

}  // namespace veltra::pst::testing
