#include "engine/pst/property_context_builder.h"

#include <algorithm>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/pst/bth_builder.h"
#include "engine/pst/heap_builder.h"
#include "engine/pst/stored_value.h"

namespace veltra::pst {

NodeContent buildPropertyContext(const mapi::SPropValue* props, size_t count, PstFormat format,
                                 SubnodeNidAllocator& subnodeNids) {
  // One record per property ID, in key order; a later value replaces an
  // earlier one with the same ID. Each value is encoded once: a long body
  // is the bulk of a message.
  struct Encoded {
    uint16_t id;
    uint16_t type;
    std::vector<uint8_t> bytes;
  };
  std::vector<Encoded> encoded;
  encoded.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Encoded value{mapi::propId(props[i].ulPropTag),
                  static_cast<uint16_t>(mapi::propType(props[i].ulPropTag) & ~mapi::MV_INSTANCE), {}};
    if (encodeStoredValue(props[i], value.bytes)) encoded.push_back(std::move(value));
  }
  std::stable_sort(encoded.begin(), encoded.end(), [](const Encoded& a, const Encoded& b) { return a.id < b.id; });
  size_t kept = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i + 1 < encoded.size() && encoded[i + 1].id == encoded[i].id) continue;  // replaced by a later value
    if (kept != i) encoded[kept] = std::move(encoded[i]);
    ++kept;
  }
  encoded.resize(kept);

  NodeContent node;
  HeapBuilder heap(format, ltp::kClientPropertyContext);
  const uint32_t headerHid = heap.allocate(ltp::BthHeader::kSize);
  heap.setUserRoot(headerHid);
  HnidWriter values(heap, node, subnodeNids);

  std::vector<uint8_t> records(encoded.size() * ltp::PcRecord::kSize);
  uint8_t* record = records.data();
  for (Encoded& value : encoded) {
    ltp::PcRecord pc;
    pc.wPropId = value.id;
    pc.wPropType = value.type;
    if (ltp::pcValueIsInline(pc.wPropType)) {
      uint8_t inlineValue[4] = {0, 0, 0, 0};
      std::copy(value.bytes.begin(), value.bytes.end(), inlineValue);
      pc.dwValueHnid = ltp::loadU32(inlineValue);
    } else {
      pc.dwValueHnid = values.store(std::move(value.bytes));
    }
    pc.write(record);
    record += ltp::PcRecord::kSize;
  }
  writeBth(heap, headerHid, ltp::kPcKeySize, ltp::kPcDataSize, records);
  node.data = heap.data();
  return node;
}

}  // namespace veltra::pst
