// Layouts of the lists-tables-properties level of the node database: the
// heap-on-node (HN) inside a node's data blocks, the B-tree-on-heap (BTH)
// built from heap allocations, and the property-context (PC) and
// table-context (TC) structures on top of them. The damage-tolerant reader in
// engine/ltp and the PST writer in engine/pst both take their offsets,
// signatures and encodings from here.
//
// All integers are little-endian. Functions that read take the bytes present
// and never look past `size`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ndb/heap_signature.h"
#include "engine/ndb/little_endian.h"
#include "engine/prop/property_value.h"

namespace veltra::ltp {

using ndb::loadU16;
using ndb::loadU32;
using ndb::loadU64;
using ndb::storeU16;
using ndb::storeU32;
using ndb::storeU64;

// A GUID as stored: Data1, Data2 and Data3 little-endian, then Data4's
// eight bytes.
inline constexpr size_t kGuidSize = 16;
inline void storeGuid(uint8_t* p, const prop::GUID& guid) {
  storeU32(p, guid.Data1);
  storeU16(p + 4, guid.Data2);
  storeU16(p + 6, guid.Data3);
  std::memcpy(p + 8, guid.Data4, 8);
}
inline prop::GUID loadGuid(const uint8_t* p) {
  prop::GUID guid{};
  guid.Data1 = loadU32(p);
  guid.Data2 = loadU16(p + 4);
  guid.Data3 = loadU16(p + 6);
  std::memcpy(guid.Data4, p + 8, 8);
  return guid;
}
inline void appendGuid(std::vector<uint8_t>& out, const prop::GUID& guid) {
  out.resize(out.size() + kGuidSize);
  storeGuid(out.data() + out.size() - kGuidSize, guid);
}

// The heap header's signatures and its recognition, shared with the node
// reader (see engine/ndb/heap_signature.h).
using ndb::isHeapHeader;
using ndb::kClientPropertyContext;
using ndb::kClientReserved6C;
using ndb::kClientReserved8C;
using ndb::kClientTableContext;
using ndb::kHeapSignature;

// --- heap-on-node ----------------------------------------------------------

inline constexpr uint8_t kClientBth = 0xB5;  // BTHHEADER.bType

// HNHDR, at the start of block 0 of a node (12 bytes).
struct HeapHeader {
  static constexpr size_t kSize = 12;
  uint16_t ibHnpm = 0;      // offset of the page map in the block
  uint8_t bSig = kHeapSignature;
  uint8_t bClientSig = 0;
  uint32_t hidUserRoot = 0; // the client's root allocation
  uint32_t rgbFillLevel = 0;

  static HeapHeader read(const uint8_t* p) {
    return {loadU16(p), p[2], p[3], loadU32(p + 4), loadU32(p + 8)};
  }
  void write(uint8_t* p) const {
    storeU16(p, ibHnpm);
    p[2] = bSig;
    p[3] = bClientSig;
    storeU32(p + 4, hidUserRoot);
    storeU32(p + 8, rgbFillLevel);
  }
};

// Later blocks start with HNPAGEHDR (2 bytes: ibHnpm) or, at block 8 and then
// every 128 blocks, HNBITMAPHDR (ibHnpm and 64 fill-level bytes).
inline constexpr size_t kHeapPageHeaderSize = 2;
inline constexpr size_t kHeapBitmapHeaderSize = 66;
inline constexpr bool isHeapBitmapBlock(uint32_t blockIndex) {
  return blockIndex >= 8 && (blockIndex - 8) % 128 == 0;
}
inline constexpr size_t heapBlockHeaderSize(uint32_t blockIndex) {
  return blockIndex == 0 ? HeapHeader::kSize
                         : isHeapBitmapBlock(blockIndex) ? kHeapBitmapHeaderSize : kHeapPageHeaderSize;
}

// HNPAGEMAP at ibHnpm: cAlloc, cFree, then cAlloc + 1 allocation offsets; the
// allocation k (from 0) spans [rgibAlloc[k], rgibAlloc[k + 1]).
inline constexpr size_t kPageMapHeaderSize = 4;

// The largest single heap allocation.
inline constexpr size_t kMaxHeapAllocation = 3580;

// A block holds at most this many allocations: the HID's 11-bit index.
inline constexpr size_t kMaxHeapAllocationsPerBlock = 0x7FF;

// Fill levels, one 4-bit value per block (rgbFillLevel of HNHDR for blocks
// 0-7, of each HNBITMAPHDR for the 128 blocks from its own): 0 when at least
// 3584 bytes are free, rising to 15 when fewer than 8 are. Block k of a map
// takes the low nibble of byte k / 2 when k is even, the high one when odd.
inline constexpr uint8_t heapFillLevel(size_t freeBytes) {
  constexpr size_t kLowerBounds[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                     512,  256,  128,  64,   32,   16,   8};
  for (uint8_t level = 0; level < 15; ++level) {
    if (freeBytes >= kLowerBounds[level]) return level;
  }
  return 15;
}
inline constexpr size_t kHeapFillLevelsInHeader = 8;
inline constexpr size_t kHeapFillLevelsInBitmap = 128;

// --- heap IDs --------------------------------------------------------------

// HID: bits 0-4 type (0), bits 5-15 allocation index from 1, bits 16-31 block.
inline constexpr uint32_t makeHid(uint32_t blockIndex, uint32_t allocationIndex) {
  return (blockIndex << 16) | ((allocationIndex & 0x7FF) << 5);
}
inline constexpr uint32_t hidBlockIndex(uint32_t hid) { return hid >> 16; }
inline constexpr uint32_t hidAllocationIndex(uint32_t hid) { return (hid >> 5) & 0x7FF; }

// HNID: a HID when the low five bits are 0, else the NID of a subnode.
inline constexpr bool hnidIsHid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

// NID type of the subnodes that hold values and row matrices too large for
// the heap (NID_TYPE_LTP).
inline constexpr uint8_t kNidTypeLtp = 0x1F;

// --- B-tree-on-heap ----------------------------------------------------------

// BTHHEADER, a heap allocation of 8 bytes.
struct BthHeader {
  static constexpr size_t kSize = 8;
  uint8_t bType = kClientBth;
  uint8_t cbKey = 0;
  uint8_t cbEnt = 0;
  uint8_t bIdxLevels = 0;  // 0: hidRoot names leaf records
  uint32_t hidRoot = 0;    // 0: empty tree

  static BthHeader read(const uint8_t* p) { return {p[0], p[1], p[2], p[3], loadU32(p + 4)}; }
  void write(uint8_t* p) const {
    p[0] = bType;
    p[1] = cbKey;
    p[2] = cbEnt;
    p[3] = bIdxLevels;
    storeU32(p + 4, hidRoot);
  }
};

// An index record is the key followed by the HID of the next level down.
inline constexpr size_t kBthIndexRecordDataSize = 4;

// --- property context --------------------------------------------------------

// PC BTH record: key wPropId (2), data wPropType (2) and dwValueHnid (4).
inline constexpr uint8_t kPcKeySize = 2;
inline constexpr uint8_t kPcDataSize = 6;

struct PcRecord {
  static constexpr size_t kSize = kPcKeySize + kPcDataSize;
  uint16_t wPropId = 0;
  uint16_t wPropType = 0;
  uint32_t dwValueHnid = 0;  // the value itself when it fits 4 bytes, else a HNID

  static PcRecord read(const uint8_t* p) { return {loadU16(p), loadU16(p + 2), loadU32(p + 4)}; }
  void write(uint8_t* p) const {
    storeU16(p, wPropId);
    storeU16(p + 2, wPropType);
    storeU32(p + 4, dwValueHnid);
  }
};

// --- table context -----------------------------------------------------------

// TCINFO.rgib: ends of the 4-byte, 2-byte and 1-byte cell groups of a row,
// and of the cell existence bitmap (CEB), which is the row size.
enum TcRowGroup { TCI_4b = 0, TCI_2b = 1, TCI_1b = 2, TCI_bm = 3 };

// TCOLDESC, 8 bytes.
struct TcColumn {
  static constexpr size_t kSize = 8;
  uint32_t tag = 0;
  uint16_t ibData = 0;  // offset of the cell in the row
  uint8_t cbData = 0;   // size of the cell
  uint8_t iBit = 0;     // bit of the column in the CEB

  static TcColumn read(const uint8_t* p) { return {loadU32(p), loadU16(p + 4), p[6], p[7]}; }
  void write(uint8_t* p) const {
    storeU32(p, tag);
    storeU16(p + 4, ibData);
    p[6] = cbData;
    p[7] = iBit;
  }
};

// TCINFO header, 22 bytes, followed by cCols TCOLDESCs.
struct TcInfo {
  static constexpr size_t kHeaderSize = 22;
  uint8_t bType = kClientTableContext;
  uint8_t cCols = 0;
  uint16_t rgib[4] = {0, 0, 0, 0};
  uint32_t hidRowIndex = 0;  // BTH of row ID -> row number
  uint32_t hnidRows = 0;     // the row matrix; 0 when there are no rows
  uint32_t hidIndex = 0;     // deprecated, 0

  static TcInfo read(const uint8_t* p) {
    TcInfo info;
    info.bType = p[0];
    info.cCols = p[1];
    for (int i = 0; i < 4; ++i) info.rgib[i] = loadU16(p + 2 + 2 * i);
    info.hidRowIndex = loadU32(p + 10);
    info.hnidRows = loadU32(p + 14);
    info.hidIndex = loadU32(p + 18);
    return info;
  }
  void write(uint8_t* p) const {
    p[0] = bType;
    p[1] = cCols;
    for (int i = 0; i < 4; ++i) storeU16(p + 2 + 2 * i, rgib[i]);
    storeU32(p + 10, hidRowIndex);
    storeU32(p + 14, hnidRows);
    storeU32(p + 18, hidIndex);
  }
};

// Row index BTH record (TCROWID): key dwRowID (4), data dwRowIndex, 4 bytes
// in the Unicode layout and 2 in the ANSI layout.
inline constexpr uint8_t kRowIdKeySize = 4;
inline constexpr uint8_t rowIndexDataSize(bool unicode) { return unicode ? 4 : 2; }

// The CEB bit of column iBit: most significant bit first.
inline bool cellExists(const uint8_t* ceb, uint8_t iBit) {
  return (ceb[iBit / 8] & (0x80u >> (iBit % 8))) != 0;
}
inline void markCellExists(uint8_t* ceb, uint8_t iBit) {
  ceb[iBit / 8] = static_cast<uint8_t>(ceb[iBit / 8] | (0x80u >> (iBit % 8)));
}

// Size of a table cell for a column of this property type (multi-value
// instance bit cleared): the value itself for fixed types of up to 8 bytes, a
// 4-byte HNID for GUIDs, strings, binaries and every multi-valued type; 0 for
// a type no cell holds.
inline constexpr uint8_t tcCellSize(uint16_t type) {
  switch (type) {
    case 0x000B:  // PT_BOOLEAN
      return 1;
    case 0x0002:  // PT_I2
      return 2;
    case 0x0003:  // PT_LONG
    case 0x0004:  // PT_R4
    case 0x001E:  // PT_STRING8
    case 0x001F:  // PT_UNICODE
    case 0x0048:  // PT_CLSID
    case 0x0102:  // PT_BINARY
    case 0x1002: case 0x1003: case 0x1004: case 0x1005: case 0x1006: case 0x1007:
    case 0x1014: case 0x101E: case 0x101F: case 0x1040: case 0x1048: case 0x1102:
      return 4;
    case 0x0005:  // PT_DOUBLE
    case 0x0006:  // PT_CURRENCY
    case 0x0007:  // PT_APPTIME
    case 0x0014:  // PT_I8
    case 0x0040:  // PT_SYSTIME
      return 8;
    default:
      return 0;
  }
}

// True when a cell of this type holds a HNID rather than the value itself.
inline constexpr bool tcCellHoldsHnid(uint16_t type) {
  return tcCellSize(type) == 4 && type != 0x0003 && type != 0x0004;  // PT_LONG, PT_R4
}

// True for every property type a property or table context can hold: those
// with a cell size, and PT_OBJECT.
inline constexpr bool isKnownPropertyType(uint16_t type) { return tcCellSize(type) != 0 || type == 0x000D; }

// True for the types whose value a PC record holds in dwValueHnid itself
// (PT_I2, PT_LONG, PT_R4, PT_BOOLEAN); every other value lies behind a HNID.
inline constexpr bool pcValueIsInline(uint16_t type) {
  return type == 0x0002 || type == 0x0003 || type == 0x0004 || type == 0x000B;
}

// Columns every table context carries.
inline constexpr uint32_t kTagLtpRowId = 0x67F20003;       // PidTagLtpRowId
inline constexpr uint32_t kTagLtpRowVersion = 0x67F30003;  // PidTagLtpRowVer

}  // namespace veltra::ltp
