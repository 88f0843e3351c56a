// Entry IDs of the objects of one store, as the format and the mail client
// use them: four zero flag bytes (rgbFlags), the 16-byte record key of the
// message store (its PR_RECORD_KEY, the provider UID), and the object's NID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/prop/property_value.h"

namespace veltra::pst {

inline constexpr size_t kEntryIdSize = 24;

std::vector<uint8_t> makeEntryId(const prop::GUID& storeRecordKey, uint32_t nid);

// The NID of an entry ID of the store with this record key; 0 when the bytes
// are not such an entry ID (wrong size, flags or record key).
uint32_t entryIdNid(const uint8_t* bytes, size_t size, const prop::GUID& storeRecordKey);

}  // namespace veltra::pst
