// The layout of the name-to-ID map (node 0x61), shared by everything that
// reads or writes it: a property context whose GUID stream (0x0002) holds
// 16-byte GUIDs, whose entry stream (0x0003) holds one 8-byte record per
// named property (name or string offset, GUID index with the kind bit,
// property index), whose string stream (0x0004) holds each string name as a
// 32-bit byte length and UTF-16 text padded to 4 bytes, and whose hash
// buckets (0x1000 and up, their count in 0x0001) repeat every record with a
// string name's CRC-32 in place of its offset. GUID indexes 1 and 2 stand for
// PS_MAPI and PS_PUBLIC_STRINGS, the first GUID of the GUID stream is 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ltp/ltp_format.h"

namespace veltra::ltp {

inline constexpr size_t kNameMapEntrySize = 8;
inline constexpr size_t kNameMapGuidSize = kGuidSize;
inline constexpr uint16_t kNameMapPsMapiGuid = 1;
inline constexpr uint16_t kNameMapPublicStringsGuid = 2;
inline constexpr uint16_t kNameMapFirstStreamGuid = 3;
inline constexpr size_t kNameMapStringLengthSize = 4;
inline constexpr size_t kNameMapStringAlignment = 4;
inline constexpr uint16_t kNameMapBucketCountId = 0x0001;
inline constexpr uint16_t kNameMapFirstBucketId = 0x1000;
// Property index i is the named property ID 0x8000 + i.
inline constexpr uint16_t kFirstNamedPropertyId = 0x8000;

}  // namespace veltra::ltp
