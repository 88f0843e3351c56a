// The validity tests by which the scan recognises B-tree pages and HEADER
// copies wherever they lie in a file (blocks pass the same kind of test in
// BlockStarts, then their CRC). A structure is taken only when its sizes,
// types and CRC all agree; nothing else about it is trusted.
// The exceptions, a block or a page whose CRC fails, are repaired where
// their CRC names the flipped bits (checksum_repair.h) or kept as damaged
// copies, on the terms of judgeFailingBlock and judgePage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ndb/checksum_repair.h"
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

// What the scan takes of a page at offset whose page type is 0x80 or 0x81.
// Repaired: a page whose bytes, once the flips are undone, pass the page test
// with a bid that is not 0 and a wSig that is the signature of its offset and
// bid. The flips are a
// single bit of its CRC'd bytes that its CRC names (pages take no pairs:
// their structure tests are too weak to tell a false pair from the true
// one); the page type or its repeat from the other, when the two are one bit
// apart and only one of the two types fits the page's entry size; its wSig
// when one bit from the signature. The fields outside the CRC are put right
// only from such redundancy.
struct PageVerdict {
  enum class Kept { No, Valid, Repaired, Damaged } kept = Kept::No;
  BitFlips flips;  // Repaired: positions in the page
};
PageVerdict judgePage(const NdbLayout& layout, const uint8_t* page, uint64_t offset);

// Header test on layout.header.keptSize bytes: "!BDN", the header CRC, and
// wVer where the layout demands one.
bool isValidHeader(const NdbLayout& layout, const uint8_t* bytes);

// What the scan keeps of a block at offset whose trailer passes the block
// test's field checks but whose stored CRC fails, syndrome being the
// computed CRC against the stored one. Nothing unless its trailer's wSig is
// the signature of its offset and bid (the trailer is where it was written).
// Then a repaired copy where checksum_repair.h names the flipped bits: for a
// compressed block, bits after which it inflates to exactly its stated size
// with a matching check value; for raw data, bits the CRC alone vouches for.
// Else a damaged copy, unless a sector of the file its data covers reads as
// zeros (a sector lost, not bits flipped: the zeros would be taken for
// data), and a compressed one only when it inflates so as it is: flipped
// bits in the data leave such a block usable. An internal block that is not
// compressed is kept damaged here; its repair needs the blocks it names
// (repairInternalCopies, damaged_copies.h).
struct FailingBlock {
  enum class Kept { No, Damaged, Repaired } kept = Kept::No;
  BitFlips flips;  // Repaired: positions in the stored bytes
};
FailingBlock judgeFailingBlock(const uint8_t* block, const BlockTrailer& trailer, uint64_t offset, uint32_t syndrome);

// True when the cb data bytes are all zero (with CRC 0: a zero block).
bool allZero(const uint8_t* data, size_t length);

// One past the last non-zero byte among the first length bytes (0 when all are zero).
size_t nonZeroExtent(const uint8_t* data, size_t length);

}  // namespace veltra::ndb
