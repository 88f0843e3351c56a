// The on-disk layouts of the node database: variant parameters, B-tree page
// tails and entries, block trailers, internal block headers (XBLOCK, XXBLOCK,
// SLBLOCK, SIBLOCK) and the HEADER fields. The reader (engine/ndb) and the
// writer (engine/pst) both read and write these structures through the types
// below.
//
// Each variant is one NdbLayout: ANSI (32-bit BIDs and offsets), Unicode
// (64-bit), and Unicode with 4096-byte pages, as offline folder files use it.
// That last one aligns blocks to 512 bytes and may store a block's data
// zlib-compressed, whose trailer and BBT leaf entry then name the inflated
// size as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ndb/little_endian.h"

namespace veltra::ndb {

// A little-endian field at a fixed offset from the start of its structure.
struct Field {
  uint16_t offset = 0;
  uint8_t size = 0;  // 0: the variant has no such field
  uint64_t read(const uint8_t* base) const { return size ? loadLe(base + offset, size) : 0; }
  void write(uint8_t* base, uint64_t value) const {
    if (size) storeLe(base + offset, size, value);
  }
};

// ---- Identifiers -----------------------------------------------------------

// BID bit 0 is reserved: it is cleared before a BID is stored or compared.
constexpr uint64_t normalizeBid(uint64_t bid) { return bid & ~uint64_t(1); }
// BID bit 1 marks an internal block (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK).
constexpr bool isInternalBid(uint64_t bid) { return (bid & 2) != 0; }
// The low five bits of a NID are its node type.
constexpr uint8_t nidType(uint32_t nid) { return uint8_t(nid & 0x1F); }
constexpr uint8_t kNidTypeNormalFolder = 0x02;
constexpr uint8_t kNidTypeSearchFolder = 0x03;
constexpr uint8_t kNidTypeNormalMessage = 0x04;
constexpr uint8_t kNidTypeAttachment = 0x05;
constexpr uint8_t kNidTypeSearchUpdateQueue = 0x06;
constexpr uint8_t kNidTypeSearchCriteria = 0x07;
constexpr uint8_t kNidTypeAssocMessage = 0x08;
constexpr uint8_t kNidTypeHierarchyTable = 0x0D;
constexpr uint8_t kNidTypeContentsTable = 0x0E;
constexpr uint8_t kNidTypeAssocContentsTable = 0x0F;
constexpr uint8_t kNidTypeSearchContentsTable = 0x10;
// The nodes every store has at fixed NIDs, and the fixed subnodes of a message.
constexpr uint32_t kNidMessageStore = 0x21;
constexpr uint32_t kNidNameToIdMap = 0x61;
constexpr uint32_t kNidRootFolder = 0x122;
constexpr uint32_t kNidAttachmentTable = 0x671;
constexpr uint32_t kNidRecipientTable = 0x692;

constexpr uint32_t kHeaderMagic = 0x4E444221;  // "!BDN"
constexpr uint8_t kPageTypeBbt = 0x80;
constexpr uint8_t kPageTypeNbt = 0x81;
constexpr unsigned kMaxPageLevel = 7;
constexpr uint8_t kBlockTypeData = 1;     // btype of XBLOCK / XXBLOCK
constexpr uint8_t kBlockTypeSubnode = 2;  // btype of SLBLOCK / SIBLOCK

enum class LayoutKind { Ansi, Unicode, Unicode4k };

// HEADER field offsets of one variant (from the start of the file's header).
struct HeaderLayout {
  unsigned keptSize;     // bytes a reader keeps: the end of the CRC'd range plus the CRC
  unsigned crcOffset;    // the dword that the header test checks
  unsigned crcStart;     // first byte of the range it covers
  unsigned crcLength;    // length of that range
  unsigned partialCrcOffset;  // dwCRCPartial (equals crcOffset for ANSI)
  unsigned partialCrcLength;  // 471 bytes from crcStart
  unsigned fullSize;     // bytes a writer writes for the header
  Field magicClient, version, versionClient, platformCreate, platformAccess;
  Field nextBid, nextPage, unique;
  unsigned rgnidOffset;  // 32 NID counters, 4 bytes each
  Field fileEof, amapLast, amapFree, pmapFree;
  unsigned rootNbtOffset;  // BREF of the node B-tree root: bid, then ib
  unsigned rootBbtOffset;  // BREF of the block B-tree root
  Field amapValid;
  unsigned rgbFmOffset, rgbFpOffset;  // 128 bytes each
  Field sentinel, cryptMethod;
  unsigned scanExtent;  // the leading bytes of a header that a fast scan skips past
  uint16_t requiredVersion = 0;  // wVer the header test demands; 0: wVer is not tested
};

class NdbLayout {
 public:
  virtual ~NdbLayout() = default;

  LayoutKind kind;
  const char* name;
  unsigned idSize;  // width of BID, IB and NID fields in entries (a NID uses its low 32 bits)

  // Blocks: data first, the trailer in the last bytes of the aligned size.
  unsigned blockAlignment;    // aligned sizes are multiples of this
  unsigned maxBlockSize;      // largest aligned size
  unsigned maxBlockDataSize;  // largest data size of a block (after decompression)
  unsigned trailerSize;
  Field trailerCb, trailerSig, trailerCrc, trailerBid;  // offsets within the trailer
  Field trailerCbInflated;  // data size after decompression; absent where blocks are never compressed

  // B-tree pages.
  unsigned pageSize;
  unsigned pageEntryArea;  // bytes available for entries
  unsigned pageCrcRange;   // the page CRC covers bytes [0, pageCrcRange)
  Field pageCEnt, pageCEntMax, pageCbEnt, pageCLevel, pagePadding;
  Field pagePtype, pagePtypeRepeat, pageSig, pageCrc, pageBid;
  unsigned btEntrySize;   // intermediate entry: btkey, bid, ib
  unsigned bbtEntrySize;  // BBT leaf: bid, ib, then the fields below, padding
  Field bbtCb, bbtCbInflated, bbtCRef;  // offsets within a BBT leaf entry
  unsigned nbtEntrySize;  // NBT leaf: nid, bidData, bidSub, nidParent (4), padding

  // Internal blocks: XBLOCK/XXBLOCK BIDs and SLBLOCK/SIBLOCK entries start here.
  unsigned xblockEntriesOffset;
  unsigned subnodeEntriesOffset;
  unsigned slEntrySize;  // nid, bidData, bidSub
  unsigned siEntrySize;  // nid, bid

  HeaderLayout header;

  // What format detection reads at each position, and the least it needs.
  unsigned detectReadSize, detectMinSize;

  // The aligned size of a block with cb data bytes.
  uint32_t alignedBlockSize(uint32_t cb) const {
    return (cb + trailerSize + blockAlignment - 1) / blockAlignment * blockAlignment;
  }
  // Whether blocks may be stored compressed (their trailers name the inflated size).
  bool compressesBlocks() const { return trailerCbInflated.size != 0; }
  // BIDs that one full XBLOCK holds.
  unsigned bidsPerXBlock() const { return (maxBlockDataSize - xblockEntriesOffset) / idSize; }
  // Entry size that a page of this level and type must declare.
  unsigned pageEntrySize(unsigned cLevel, uint8_t ptype) const {
    return (cLevel > 0 || ptype == kPageTypeBbt) ? bbtEntrySize : nbtEntrySize;
  }

 protected:
  NdbLayout() = default;
};

class AnsiLayout final : public NdbLayout {
 public:
  AnsiLayout();
};

class UnicodeLayout final : public NdbLayout {
 public:
  UnicodeLayout();
};

class Unicode4kLayout final : public NdbLayout {
 public:
  Unicode4kLayout();
};

const NdbLayout& ansiLayout();
const NdbLayout& unicodeLayout();
const NdbLayout& unicode4kLayout();

// ---- Structures ------------------------------------------------------------

// BREF: a BID and the file offset it is stored at.
struct Bref {
  uint64_t bid = 0;
  uint64_t ib = 0;
  static Bref read(const NdbLayout& layout, const uint8_t* bytes);
  void write(const NdbLayout& layout, uint8_t* bytes) const;
};

// The trailer of a block (read from the last trailerSize bytes of its aligned size).
struct BlockTrailer {
  uint16_t cb = 0;          // stored data size
  uint16_t wSig = 0;
  uint32_t crc = 0;         // over the cb stored bytes
  uint64_t bid = 0;
  uint16_t cbInflated = 0;  // data size after decompression; read as cb where the layout has no such field
  // A compressed block stores a zlib stream of cbInflated bytes in its cb bytes.
  bool compressed() const { return cbInflated != cb; }
  static BlockTrailer read(const NdbLayout& layout, const uint8_t* trailer);
  void write(const NdbLayout& layout, uint8_t* trailer) const;
};

// The tail fields of a B-tree page (bytes beyond the entry area).
struct PageTail {
  uint32_t cEnt = 0;
  uint32_t cEntMax = 0;
  uint8_t cbEnt = 0;
  uint8_t cLevel = 0;
  uint32_t padding = 0;  // Unicode dwPadding
  uint8_t ptype = 0;
  uint8_t ptypeRepeat = 0;
  uint16_t wSig = 0;
  uint32_t crc = 0;
  uint64_t bid = 0;
  static PageTail read(const NdbLayout& layout, const uint8_t* page);
  // Writes every tail field; the CRC as given (see sealPage).
  void write(const NdbLayout& layout, uint8_t* page) const;
};

// Computes the page CRC over the page's CRC range and stores it.
void sealPage(const NdbLayout& layout, uint8_t* page);

// Intermediate B-tree entry (BTENTRY).
struct BtEntry {
  uint64_t btkey = 0;
  Bref bref;
  static BtEntry read(const NdbLayout& layout, const uint8_t* entry);
  void write(const NdbLayout& layout, uint8_t* entry) const;
};

// Leaf entry of the block B-tree (BBTENTRY).
struct BbtEntry {
  Bref bref;
  uint16_t cb = 0;
  uint16_t cRef = 0;
  uint16_t cbInflated = 0;  // read as cb where the layout has no such field; written only where it has
  static BbtEntry read(const NdbLayout& layout, const uint8_t* entry);
  void write(const NdbLayout& layout, uint8_t* entry) const;
};

// Leaf entry of the node B-tree (NBTENTRY).
struct NbtEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
  uint32_t nidParent = 0;
  static NbtEntry read(const NdbLayout& layout, const uint8_t* entry);
  void write(const NdbLayout& layout, uint8_t* entry) const;
};

// Header of an internal block: btype, cLevel, cEnt, and for XBLOCK/XXBLOCK
// lcbTotal. The entries follow at xblockEntriesOffset / subnodeEntriesOffset.
struct InternalBlockHeader {
  uint8_t btype = 0;
  uint8_t cLevel = 0;
  uint16_t cEnt = 0;
  uint32_t lcbTotal = 0;  // XBLOCK / XXBLOCK only
  static constexpr size_t kSize = 8;
  static InternalBlockHeader read(const uint8_t* block);
  // Writes btype, cLevel, cEnt and, for btype 1, lcbTotal; for btype 2 the
  // padding up to the entries is zeroed.
  void write(const NdbLayout& layout, uint8_t* block) const;
};

// SLBLOCK entry (SLENTRY).
struct SlEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
  static SlEntry read(const NdbLayout& layout, const uint8_t* entry);
  void write(const NdbLayout& layout, uint8_t* entry) const;
};

// SIBLOCK entry (SIENTRY).
struct SiEntry {
  uint32_t nid = 0;
  uint64_t bid = 0;
  static SiEntry read(const NdbLayout& layout, const uint8_t* entry);
  void write(const NdbLayout& layout, uint8_t* entry) const;
};

}  // namespace veltra::ndb
