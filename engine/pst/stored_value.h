// How property values are kept by property and table contexts: the bytes of
// each type as a reader finds them, and the HNID that names bytes too large
// for a record or cell (a heap allocation when they fit one, else a subnode
// of the node with a NID of type NID_TYPE_LTP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/prop/property_value.h"
#include "engine/pst/heap_builder.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

// The stored bytes of `value`, of the type in its tag (multi-value instance
// bit cleared): fixed types little-endian (PT_BOOLEAN one byte, 0 or 1;
// PT_OBJECT the 8 bytes of Value.bin, the object's subnode NID and size),
// PT_STRING8 its bytes and PT_UNICODE its UTF-16LE code units
// without terminator, PT_BINARY its bytes, fixed multi-valued types their
// elements back to back, multi-valued strings and binaries as a count, one
// offset per value from the start of the bytes, then the values. Answers
// false, leaving `out` empty, for a type with no stored form (PT_NULL,
// PT_ERROR, PT_UNSPECIFIED, and unknown types), for a PT_OBJECT value whose
// Value.bin is not 8 bytes and for a PT_CLSID value without a GUID.
bool encodeStoredValue(const prop::SPropValue& value, std::vector<uint8_t>& out);
// The same stored bytes appended to `out`, which keeps what it held; false
// (nothing appended) where encodeStoredValue answers false.
bool appendStoredValue(const prop::SPropValue& value, std::vector<uint8_t>& out);

// Puts variable-size values of one node where they belong.
class HnidWriter {
 public:
  HnidWriter(HeapBuilder& heap, NodeContent& node, SubnodeNidAllocator& subnodeNids)
      : heap_(heap), node_(node), subnodeNids_(subnodeNids) {}

  // 0 for no bytes (as the desktop client writes empty strings and
  // binaries), a HID when the bytes fit one heap allocation, else the NID of
  // a new subnode.
  uint32_t store(const uint8_t* bytes, size_t size);

 private:
  HeapBuilder& heap_;
  NodeContent& node_;
  SubnodeNidAllocator& subnodeNids_;
};

}  // namespace veltra::pst
