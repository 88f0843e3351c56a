// The layout of the name-to-ID map's streams, shared by everything that
// reads them: an entry record is 8 bytes (name or string offset, GUID index
// with the kind bit, property index); GUID indexes 1 and 2 stand for
// PS_MAPI and PS_PUBLIC_STRINGS, the first GUID of the GUID stream is 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ltp/ltp_format.h"

namespace veltra::ltp {

inline constexpr size_t kNameMapEntrySize = 8;
inline constexpr size_t kNameMapGuidSize = kGuidSize;
inline constexpr uint16_t kNameMapPublicStringsGuid = 2;
inline constexpr uint16_t kNameMapFirstStreamGuid = 3;

}  // namespace veltra::ltp
