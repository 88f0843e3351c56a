// The name-to-ID map repeats every record of its entry stream in one of its
// hash-bucket streams (properties 0x1000 and up), where a string name's
// record carries the CRC of the name instead of its offset. A map read from
// a damaged copy keeps only the entries its buckets repeat, so that a flipped
// bit in an entry, its GUID index or its name drops that one entry instead
// of giving a property the wrong name.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/prop/property_value.h"

namespace veltra::ltp {

// The records of the entry stream among the map's values that a bucket
// stream repeats, in their order.
std::vector<uint8_t> entriesRepeatedInBuckets(uint32_t count, const prop::SPropValue* props);

}  // namespace veltra::ltp
