#include "engine/pst/property_context_builder.h"

#include <algorithm>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/pst/bth_builder.h"
#include "engine/pst/heap_builder.h"
#include "engine/pst/stored_value.h"

namespace veltra::pst {

NodeContent buildPropertyContext(const prop::SPropValue* props, size_t count, LayoutKind format,
                                 SubnodeNidAllocator& subnodeNids) {
  // One record per property ID, in key order; a later value replaces an
  // earlier one with the same ID. Each value is encoded once, all into one
  // buffer: a long body is the bulk of a message.
  struct Encoded {
    uint16_t id;
    uint16_t type;
    size_t offset;
    size_t size;
  };
  std::vector<Encoded> encoded;
  encoded.reserve(count);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = bytes.size();
    if (!appendStoredValue(props[i], bytes)) continue;
    encoded.push_back(Encoded{prop::propId(props[i].ulPropTag),
                              static_cast<uint16_t>(prop::propType(props[i].ulPropTag) & ~prop::MV_INSTANCE), offset,
                              bytes.size() - offset});
  }
  std::stable_sort(encoded.begin(), encoded.end(), [](const Encoded& a, const Encoded& b) { return a.id < b.id; });
  size_t kept = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i + 1 < encoded.size() && encoded[i + 1].id == encoded[i].id) continue;  // replaced by a later value
    encoded[kept++] = encoded[i];
  }
  encoded.resize(kept);

  NodeContent node;
  HeapBuilder heap(format, ltp::kClientPropertyContext);
  const uint32_t headerHid = heap.allocate(ltp::BthHeader::kSize);
  heap.setUserRoot(headerHid);
  HnidWriter values(heap, node, subnodeNids);

  std::vector<uint8_t> records(encoded.size() * ltp::PcRecord::kSize);
  uint8_t* record = records.data();
  for (const Encoded& value : encoded) {
    ltp::PcRecord pc;
    pc.wPropId = value.id;
    pc.wPropType = value.type;
    const uint8_t* stored = bytes.data() + value.offset;
    if (ltp::pcValueIsInline(pc.wPropType)) {
      uint8_t inlineValue[4] = {0, 0, 0, 0};
      std::copy_n(stored, std::min<size_t>(value.size, sizeof inlineValue), inlineValue);
      pc.dwValueHnid = ltp::loadU32(inlineValue);
    } else {
      pc.dwValueHnid = values.store(stored, value.size);
    }
    pc.write(record);
    record += ltp::PcRecord::kSize;
  }
  writeBth(heap, headerHid, ltp::kPcKeySize, ltp::kPcDataSize, records);
  node.data = heap.data();
  return node;
}

}  // namespace veltra::pst
