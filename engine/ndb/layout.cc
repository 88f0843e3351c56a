/*
 * Describes the three on-disk formats as tables of sizes and field positions, and converts between
 * raw bytes and the structures the rest of the engine works with. Each constructor fills one
 * table, and the accessor functions hand out one shared constant instance of each. The read and
 * write methods take such a table, so a single piece of code serves every format. They neither
 * check bounds nor judge the values: callers supply enough bytes and validate what comes back.
 * Checksums are stored as given, except in sealPage, which computes the page CRC and therefore
 * runs last.
 */
#include "engine/ndb/layout.h"

#include "engine/ndb/codec.h"

namespace veltra::ndb {

AnsiLayout::AnsiLayout() {
  kind = LayoutKind::Ansi;
  name = "ansi";
  idSize = 4;

  blockAlignment = 64;
  maxBlockSize = 8192;
  // The block limit less its trailer: 8192 - 12 = 8180.
  maxBlockDataSize = 8180;
  trailerSize = 12;  // cb, wSig, bid, dwCRC
  trailerCb = {0, 2};
  trailerSig = {2, 2};
  trailerBid = {4, 4};
  trailerCrc = {8, 4};
  // An empty field has size 0, which makes BlockTrailer::read report cb as the inflated size too.
  trailerCbInflated = {};

  pageSize = 512;
  pageEntryArea = 496;
  // Holds 41 BBT or intermediate entries of 12 bytes, or 31 NBT entries of 16 bytes.
  pageCrcRange = 500;
  pageCEnt = {496, 1};
  pageCEntMax = {497, 1};
  pageCbEnt = {498, 1};
  pageCLevel = {499, 1};
  pagePadding = {};
  pagePtype = {500, 1};
  pagePtypeRepeat = {501, 1};
  pageSig = {502, 2};
  pageBid = {504, 4};
  pageCrc = {508, 4};
  btEntrySize = 12;
  bbtEntrySize = 12;
  nbtEntrySize = 16;
  bbtCb = {8, 2};
  bbtCbInflated = {};
  bbtCRef = {10, 2};

  // Entries follow the whole internal header: type, level, count and the four-byte total, 1 + 1 +
  // 2 + 4 = 8.
  xblockEntriesOffset = 8;
  // Entries start right after the count, where a data tree block keeps its total.
  subnodeEntriesOffset = 4;
  slEntrySize = 12;
  siEntrySize = 8;

  // The kept bytes end where the checksummed range does: 8 + 471 = 479.
  header.keptSize = 479;
  header.crcOffset = 4;
  header.crcStart = 8;
  header.crcLength = 471;
  header.partialCrcOffset = 4;
  header.partialCrcLength = 471;
  header.fullSize = 512;
  header.magicClient = {8, 2};
  header.version = {10, 2};
  header.versionClient = {12, 2};
  header.platformCreate = {14, 1};
  header.platformAccess = {15, 1};
  header.nextBid = {24, 4};
  header.nextPage = {28, 4};
  header.unique = {32, 4};
  header.rgnidOffset = 36;
  header.fileEof = {168, 4};
  header.amapLast = {172, 4};
  header.amapFree = {176, 4};
  header.pmapFree = {180, 4};
  // Each root is a Bref of two 4-byte values, so 184 + 8 gives the BBT root and 192 + 8 the field
  // after it.
  header.rootNbtOffset = 184;
  header.rootBbtOffset = 192;
  header.amapValid = {200, 1};
  header.rgbFmOffset = 204;
  header.rgbFpOffset = 332;
  header.sentinel = {460, 1};
  header.cryptMethod = {461, 1};
  header.scanExtent = 479;

  // The larger of page and kept header is read, the smaller is the minimum; here the page is
  // larger, in the Unicode layout the header (531 against 512).
  detectReadSize = 512;
  detectMinSize = 479;
}

UnicodeLayout::UnicodeLayout() {
  kind = LayoutKind::Unicode;
  name = "unicode";
  idSize = 8;

  blockAlignment = 64;
  maxBlockSize = 8192;
  maxBlockDataSize = 8176;
  trailerSize = 16;  // cb, wSig, dwCRC, bid
  trailerCb = {0, 2};
  trailerSig = {2, 2};
  trailerCrc = {4, 4};
  trailerBid = {8, 8};
  trailerCbInflated = {};

  pageSize = 512;
  pageEntryArea = 488;
  pageCrcRange = 496;
  pageCEnt = {488, 1};
  pageCEntMax = {489, 1};
  pageCbEnt = {490, 1};
  pageCLevel = {491, 1};
  pagePadding = {492, 4};
  pagePtype = {496, 1};
  pagePtypeRepeat = {497, 1};
  pageSig = {498, 2};
  pageCrc = {500, 4};
  pageBid = {504, 8};
  btEntrySize = 24;
  bbtEntrySize = 24;
  nbtEntrySize = 32;
  bbtCb = {16, 2};
  bbtCbInflated = {};
  bbtCRef = {18, 2};

  xblockEntriesOffset = 8;
  subnodeEntriesOffset = 8;  // four bytes of padding after cEnt
  slEntrySize = 24;
  siEntrySize = 16;

  header.keptSize = 531;
  header.crcOffset = 524;  // dwCRCFull
  // The full CRC covers bytes 8 to 523 and so stops just before its own field at 524; it takes in
  // nextBid at 516, which lies past the 471 bytes of the partial one.
  header.crcStart = 8;
  header.crcLength = 516;
  header.partialCrcOffset = 4;
  header.partialCrcLength = 471;
  header.fullSize = 564;
  header.magicClient = {8, 2};
  header.version = {10, 2};
  header.versionClient = {12, 2};
  header.platformCreate = {14, 1};
  header.platformAccess = {15, 1};
  header.nextBid = {516, 8};
  header.nextPage = {32, 8};
  header.unique = {40, 4};
  header.rgnidOffset = 44;
  header.fileEof = {184, 8};
  header.amapLast = {192, 8};
  header.amapFree = {200, 8};
  header.pmapFree = {208, 8};
  header.rootNbtOffset = 216;
  header.rootBbtOffset = 232;
  header.amapValid = {248, 1};
  header.rgbFmOffset = 256;
  header.rgbFpOffset = 384;
  header.sentinel = {512, 1};
  header.cryptMethod = {513, 1};
  header.scanExtent = 524;

  detectReadSize = 531;
  detectMinSize = 512;
}

// Measured on offline folder files the mail client wrote since 2013: the
// Unicode layout with 4096-byte pages, blocks on 512-byte boundaries up to
// 64 KiB, and a 24-byte block trailer that adds the inflated size.
Unicode4kLayout::Unicode4kLayout() {
  const UnicodeLayout unicode;
  // Copies only the common base, kind and name included, so this must come before the assignments
  // below. Whatever they don't replace, such as the header positions and entry sizes, stays as in
  // the Unicode layout.
  static_cast<NdbLayout&>(*this) = unicode;
  kind = LayoutKind::Unicode4k;
  name = "unicode-4k";

  blockAlignment = 512;
  maxBlockSize = 65536;
  // 65536 - 24; unlike the full block size, this still fits the 16-bit cb.
  maxBlockDataSize = 65512;
  trailerSize = 24;  // cb, wSig, dwCRC, bid, 2 bytes not understood (2 seen), cbInflated, 4 bytes (0 seen)
  trailerCbInflated = {18, 2};

  pageSize = 4096;
  pageEntryArea = 4056;
  pageCrcRange = 4072;
  pageCEnt = {4056, 2};
  pageCEntMax = {4058, 2};
  pageCbEnt = {4060, 1};
  pageCLevel = {4061, 1};
  // Has to be cleared: the copied position, bytes 492 to 495, lies inside the entry area of a
  // 4096-byte page, and PageTail::write would overwrite an entry there.
  pagePadding = {};  // ten bytes, not interpreted
  pagePtype = {4072, 1};
  pagePtypeRepeat = {4073, 1};
  pageSig = {4074, 2};
  pageCrc = {4076, 4};
  pageBid = {4080, 8};  // eight bytes after it not interpreted

  bbtCb = {16, 2};
  bbtCbInflated = {18, 2};
  // Moved up from 18, which now holds the inflated size.
  bbtCRef = {20, 2};  // two bytes after it not interpreted

  header.requiredVersion = 36;
  // A page read for detection; a header needs fewer bytes than a page.
  detectReadSize = 4096;
  detectMinSize = header.keptSize;
}

// Built on first use and kept until the program ends, so references to it may be stored;
// initialisation of a local static is thread-safe.
const NdbLayout& ansiLayout() {
  static const AnsiLayout layout;
  return layout;
}

const NdbLayout& unicodeLayout() {
  static const UnicodeLayout layout;
  return layout;
}

const NdbLayout& unicode4kLayout() {
  static const Unicode4kLayout layout;
  return layout;
}

// The BID comes first, then the file offset, each idSize wide: 8 bytes in all for ANSI, 16 for
// Unicode.
Bref Bref::read(const NdbLayout& layout, const uint8_t* bytes) {
  return {loadLe(bytes, layout.idSize), loadLe(bytes + layout.idSize, layout.idSize)};
}

void Bref::write(const NdbLayout& layout, uint8_t* bytes) const {
  storeLe(bytes, layout.idSize, bid);
  storeLe(bytes + layout.idSize, layout.idSize, ib);
}

// Expects a pointer to the trailer itself, not to the block, as the trailer fields count from
// there.
BlockTrailer BlockTrailer::read(const NdbLayout& layout, const uint8_t* trailer) {
  BlockTrailer t;
  t.cb = uint16_t(layout.trailerCb.read(trailer));
  t.wSig = uint16_t(layout.trailerSig.read(trailer));
  t.crc = uint32_t(layout.trailerCrc.read(trailer));
  t.bid = layout.trailerBid.read(trailer);
  t.cbInflated = layout.trailerCbInflated.size ? uint16_t(layout.trailerCbInflated.read(trailer)) : t.cb;
  return t;
}

// Bytes no field covers keep their old content, in the 4k layout 16 to 17 and 20 to 23, so the
// caller decides what they hold.
void BlockTrailer::write(const NdbLayout& layout, uint8_t* trailer) const {
  layout.trailerCb.write(trailer, cb);
  layout.trailerSig.write(trailer, wSig);
  layout.trailerCrc.write(trailer, crc);
  layout.trailerBid.write(trailer, bid);
  layout.trailerCbInflated.write(trailer, cbInflated);
}

// Takes the start of the page, since the page fields count from there. Count and level come back
// as stored; a damaged page can announce more entries than fit, so users must limit them, as
// forEachPage does.
PageTail PageTail::read(const NdbLayout& layout, const uint8_t* page) {
  PageTail t;
  t.cEnt = uint32_t(layout.pageCEnt.read(page));
  t.cEntMax = uint32_t(layout.pageCEntMax.read(page));
  t.cbEnt = uint8_t(layout.pageCbEnt.read(page));
  t.cLevel = uint8_t(layout.pageCLevel.read(page));
  t.padding = uint32_t(layout.pagePadding.read(page));
  t.ptype = uint8_t(layout.pagePtype.read(page));
  t.ptypeRepeat = uint8_t(layout.pagePtypeRepeat.read(page));
  t.wSig = uint16_t(layout.pageSig.read(page));
  t.crc = uint32_t(layout.pageCrc.read(page));
  t.bid = layout.pageBid.read(page);
  return t;
}

// Writes the crc member as it stands, so sealPage has to follow, not precede, this call.
void PageTail::write(const NdbLayout& layout, uint8_t* page) const {
  layout.pageCEnt.write(page, cEnt);
  layout.pageCEntMax.write(page, cEntMax);
  layout.pageCbEnt.write(page, cbEnt);
  layout.pageCLevel.write(page, cLevel);
  layout.pagePadding.write(page, padding);
  layout.pagePtype.write(page, ptype);
  layout.pagePtypeRepeat.write(page, ptypeRepeat);
  layout.pageSig.write(page, wSig);
  layout.pageCrc.write(page, crc);
  layout.pageBid.write(page, bid);
}

// The range ends before the page type, signature, CRC and BID, so storing the result does not
// alter its own input. Entries, counts and level are covered, and changing them afterwards
// requires sealing again.
void sealPage(const NdbLayout& layout, uint8_t* page) {
  layout.pageCrc.write(page, computeCrc(0, page, layout.pageCrcRange));
}

BtEntry BtEntry::read(const NdbLayout& layout, const uint8_t* entry) {
  BtEntry e;
  e.btkey = loadLe(entry, layout.idSize);
  e.bref = Bref::read(layout, entry + layout.idSize);
  return e;
}

void BtEntry::write(const NdbLayout& layout, uint8_t* entry) const {
  storeLe(entry, layout.idSize, btkey);
  bref.write(layout, entry + layout.idSize);
}

BbtEntry BbtEntry::read(const NdbLayout& layout, const uint8_t* entry) {
  BbtEntry e;
  e.bref = Bref::read(layout, entry);
  e.cb = uint16_t(layout.bbtCb.read(entry));
  e.cRef = uint16_t(layout.bbtCRef.read(entry));
  e.cbInflated = layout.bbtCbInflated.size ? uint16_t(layout.bbtCbInflated.read(entry)) : e.cb;
  return e;
}

void BbtEntry::write(const NdbLayout& layout, uint8_t* entry) const {
  bref.write(layout, entry);
  // Clears everything after the Bref, padding included, before the sizes and reference count go
  // in; done later, it would erase them.
  for (unsigned i = 2 * layout.idSize; i < layout.bbtEntrySize; ++i) entry[i] = 0;
  layout.bbtCb.write(entry, cb);
  layout.bbtCbInflated.write(entry, cbInflated);
  layout.bbtCRef.write(entry, cRef);
}

NbtEntry NbtEntry::read(const NdbLayout& layout, const uint8_t* entry) {
  NbtEntry e;
  const unsigned w = layout.idSize;
  // The NID slot is idSize wide but only its low four bytes are used; in the Unicode layouts the
  // upper four are ignored here and written as zero.
  e.nid = uint32_t(loadLe(entry, 4));
  e.bidData = loadLe(entry + w, w);
  e.bidSub = loadLe(entry + 2 * w, w);
  e.nidParent = uint32_t(loadLe(entry + 3 * w, 4));
  return e;
}

void NbtEntry::write(const NdbLayout& layout, uint8_t* entry) const {
  const unsigned w = layout.idSize;
  storeLe(entry, w, nid);
  storeLe(entry + w, w, bidData);
  storeLe(entry + 2 * w, w, bidSub);
  storeLe(entry + 3 * w, 4, nidParent);
  // Unicode entries end with padding, bytes 28 to 31; for ANSI 3 * 4 + 4 is already the entry size
  // and the loop does nothing.
  for (unsigned i = 3 * w + 4; i < layout.nbtEntrySize; ++i) entry[i] = 0;
}

InternalBlockHeader InternalBlockHeader::read(const uint8_t* block) {
  InternalBlockHeader h;
  h.btype = block[0];
  h.cLevel = block[1];
  h.cEnt = loadU16(block + 2);
  // Means something only for kBlockTypeData. In an ANSI subnode block these bytes already belong
  // to the first entry.
  h.lcbTotal = loadU32(block + 4);
  return h;
}

void InternalBlockHeader::write(const NdbLayout& layout, uint8_t* block) const {
  block[0] = btype;
  block[1] = cLevel;
  storeLe(block + 2, 2, cEnt);
  if (btype == kBlockTypeData) {
    storeLe(block + 4, 4, lcbTotal);
  } else {
    // Clears bytes 4 to 7 in the Unicode layouts; with the ANSI offset of 4 nothing is touched,
    // which leaves the first entry intact.
    for (unsigned i = 4; i < layout.subnodeEntriesOffset; ++i) block[i] = 0;
  }
}

SlEntry SlEntry::read(const NdbLayout& layout, const uint8_t* entry) {
  const unsigned w = layout.idSize;
  return {uint32_t(loadLe(entry, 4)), loadLe(entry + w, w), loadLe(entry + 2 * w, w)};
}

void SlEntry::write(const NdbLayout& layout, uint8_t* entry) const {
  const unsigned w = layout.idSize;
  storeLe(entry, w, nid);
  storeLe(entry + w, w, bidData);
  storeLe(entry + 2 * w, w, bidSub);
}

SiEntry SiEntry::read(const NdbLayout& layout, const uint8_t* entry) {
  const unsigned w = layout.idSize;
  return {uint32_t(loadLe(entry, 4)), loadLe(entry + w, w)};
}

void SiEntry::write(const NdbLayout& layout, uint8_t* entry) const {
  const unsigned w = layout.idSize;
  storeLe(entry, w, nid);
  storeLe(entry + w, w, bid);
}

}  // namespace veltra::ndb
