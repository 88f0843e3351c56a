#include "engine/ltp/name_map_check.h"
#include "engine/ltp/name_map_format.h"

#include <unordered_set>

#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/little_endian.h"

namespace veltra::ltp {
namespace {

constexpr uint16_t kFirstBucket = 0x1000;

// A record as one number: name or hash, then kind and GUID index, then property index.
uint64_t recordKey(uint32_t nameOrHash, const uint8_t* record) {
  return uint64_t(ndb::loadU32(record + 4)) << 32 | nameOrHash;
}

// The record a bucket holds for an entry: a string name's CRC in place of its
// offset; none (false) when the name lies outside the string stream.
bool bucketKeyOf(const uint8_t* entry, const std::vector<uint8_t>& strings, uint64_t& key) {
  const uint32_t nameOrOffset = ndb::loadU32(entry);
  if ((ndb::loadU16(entry + 4) & 1) == 0) {
    key = recordKey(nameOrOffset, entry);
    return true;
  }
  if (size_t(nameOrOffset) + 4 > strings.size()) return false;
  const size_t length = ndb::loadU32(&strings[nameOrOffset]);
  if (length > strings.size() - nameOrOffset - 4) return false;
  key = recordKey(ndb::computeCrc(0, &strings[nameOrOffset + 4], length), entry);
  return true;
}

}  // namespace

std::vector<uint8_t> entriesRepeatedInBuckets(uint32_t count, const prop::SPropValue* props) {
  std::vector<uint8_t> entries, strings, bucket;
  std::unordered_set<uint64_t> repeated;
  for (uint32_t i = 0; i < count; ++i) {
    const prop::ULONG tag = props[i].ulPropTag;
    if (tag == kNameMapEntryStream) binaryValue(props[i], entries);
    if (tag == kNameMapStringStream) binaryValue(props[i], strings);
    if (prop::propId(tag) < kFirstBucket || prop::propType(tag) != prop::PT_BINARY) continue;
    binaryValue(props[i], bucket);
    for (size_t at = 0; at + kNameMapEntrySize <= bucket.size(); at += kNameMapEntrySize) {
      repeated.insert(recordKey(ndb::loadU32(&bucket[at]), &bucket[at]));
    }
  }
  std::vector<uint8_t> kept;
  for (size_t at = 0; at + kNameMapEntrySize <= entries.size(); at += kNameMapEntrySize) {
    uint64_t key = 0;
    if (bucketKeyOf(&entries[at], strings, key) && repeated.count(key) != 0) {
      kept.insert(kept.end(), entries.begin() + std::ptrdiff_t(at), entries.begin() + std::ptrdiff_t(at + kNameMapEntrySize));
    }
  }
  return kept;
}

}  // namespace veltra::ltp
