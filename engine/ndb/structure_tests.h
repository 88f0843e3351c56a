// The validity tests by which the scan recognises B-tree pages and HEADER
// copies wherever they lie in a file (blocks pass the same kind of test in
// BlockStarts, then their CRC). A structure is taken only when its sizes,
// types and CRC all agree; nothing else about it is trusted.
// The exceptions, a block or a page whose CRC alone fails, are kept as
// damaged copies on the terms of isDamagedCopy and isDamagedPage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ndb/layout.h"

namespace veltra::ndb {

// Page test on layout.pageSize bytes: cLevel at most 7; cbEnt and cEntMax as
// the level and type require; cEnt at most cEntMax; ptype 0x80 or 0x81
// repeated in ptypeRepeat; the page CRC matches. The page's own bid and wSig
// are not tested.
bool isValidPage(const NdbLayout& layout, const uint8_t* page);

// Whether a page at offset that fails only the page test's CRC is kept as a
// damaged page: every other field of the page test holds, its bid is not 0
// and its wSig is the signature of its offset and bid (so the page is where
// it was written). Its entries are believed only where the blocks they name
// agree (see damaged_copies.h).
bool isDamagedPage(const NdbLayout& layout, const uint8_t* page, uint64_t offset);

// Header test on layout.header.keptSize bytes: "!BDN", the header CRC, and
// wVer where the layout demands one.
bool isValidHeader(const NdbLayout& layout, const uint8_t* bytes);

// Whether a block whose trailer passes the block test's field checks but
// whose CRC fails is kept as a damaged copy: its trailer's wSig is the
// signature of its offset and bid (so the trailer is where it was written),
// no sector of the file its data covers reads as zeros (a sector lost, not
// bits flipped: the zeros would be taken for data), and a compressed block
// inflates to exactly its stated size with a matching check value. Flipped
// bits in the data leave such a block usable.
bool isDamagedCopy(const uint8_t* block, const BlockTrailer& trailer, uint64_t offset);

// True when the cb data bytes are all zero (with CRC 0: a zero block).
bool allZero(const uint8_t* data, size_t length);

// One past the last non-zero byte among the first length bytes (0 when all are zero).
size_t nonZeroExtent(const uint8_t* data, size_t length);

}  // namespace veltra::ndb
