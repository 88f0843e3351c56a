#include "engine/pst/entry_id.h"

#include <cstring>

#include "engine/ltp/ltp_format.h"

namespace veltra::pst {
std::vector<uint8_t> makeEntryId(const prop::GUID& storeRecordKey, uint32_t nid) {
  std::vector<uint8_t> bytes(kEntryIdSize, 0);
  ltp::storeGuid(bytes.data() + 4, storeRecordKey);
  ltp::storeU32(bytes.data() + 20, nid);
  return bytes;
}

uint32_t entryIdNid(const uint8_t* bytes, size_t size, const prop::GUID& storeRecordKey) {
  if (bytes == nullptr || size != kEntryIdSize) return 0;
  const std::vector<uint8_t> expected = makeEntryId(storeRecordKey, 0);
  if (std::memcmp(bytes, expected.data(), 20) != 0) return 0;
  return ltp::loadU32(bytes + 20);
}

}  // namespace veltra::pst
