#include "engine/ndb/structure_tests.h"

#include <algorithm>
#include <vector>

#include "engine/ndb/block_compression.h"
#include "engine/ndb/codec.h"

namespace veltra::ndb {

namespace {

// Every field of the page test but the CRC.
bool pageFieldsValid(const NdbLayout& layout, const PageTail& tail) {
  if (tail.ptype != kPageTypeBbt && tail.ptype != kPageTypeNbt) return false;
  if (tail.ptypeRepeat != tail.ptype || tail.cLevel > kMaxPageLevel) return false;
  const unsigned entrySize = layout.pageEntrySize(tail.cLevel, tail.ptype);
  if (tail.cbEnt != entrySize || tail.cEntMax != layout.pageEntryArea / entrySize) return false;
  return tail.cEnt <= tail.cEntMax;
}

constexpr uint64_t kSectorSize = 512;
// The least part of a sector, within a block's data, whose zeros count as the sector's loss.
constexpr uint64_t kLeastZeroedPart = 64;

// Whether a sector of the file that the block's data covers (wholly, or
// for at least kLeastZeroedPart bytes at either end) reads as zeros: a
// lost sector, not flipped bits.
bool coversZeroedSector(const uint8_t* block, size_t cb, uint64_t offset) {
  const uint64_t end = offset + cb;
  for (uint64_t sector = offset - offset % kSectorSize; sector < end; sector += kSectorSize) {
    const uint64_t from = std::max(sector, offset), to = std::min(sector + kSectorSize, end);
    if (to - from >= kLeastZeroedPart && allZero(block + (from - offset), size_t(to - from))) return true;
  }
  return false;
}

}  // namespace

bool isValidPage(const NdbLayout& layout, const uint8_t* page) {
  const PageTail tail = PageTail::read(layout, page);
  return pageFieldsValid(layout, tail) && computeCrc(0, page, layout.pageCrcRange) == tail.crc;
}

bool isDamagedPage(const NdbLayout& layout, const uint8_t* page, uint64_t offset) {
  const PageTail tail = PageTail::read(layout, page);
  return pageFieldsValid(layout, tail) && tail.bid != 0 && computeSig(offset, tail.bid) == tail.wSig &&
         computeCrc(0, page, layout.pageCrcRange) != tail.crc;
}

bool isValidHeader(const NdbLayout& layout, const uint8_t* bytes) {
  if (loadU32(bytes) != kHeaderMagic) return false;
  const HeaderLayout& h = layout.header;
  if (h.requiredVersion != 0 && h.version.read(bytes) != h.requiredVersion) return false;
  return computeCrc(0, bytes + h.crcStart, h.crcLength) == loadU32(bytes + h.crcOffset);
}

bool isDamagedCopy(const uint8_t* block, const BlockTrailer& trailer, uint64_t offset) {
  if (computeSig(offset, trailer.bid) != trailer.wSig) return false;
  if (coversZeroedSector(block, trailer.cb, offset)) return false;
  if (!trailer.compressed()) return true;
  std::vector<uint8_t> inflated;
  return inflateBlock(block, trailer.cb, trailer.cbInflated, inflated);
}

bool allZero(const uint8_t* data, size_t length) { return nonZeroExtent(data, length) == 0; }

size_t nonZeroExtent(const uint8_t* data, size_t length) {
  while (length > 0 && data[length - 1] == 0) --length;
  return length;
}

}  // namespace veltra::ndb
