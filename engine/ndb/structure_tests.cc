#include "engine/ndb/structure_tests.h"

#include <algorithm>
#include <bit>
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

// Where a tail field lies in the page, in bits, and the bit that differs
// between two values of it that differ in exactly one; -1 when they differ
// in none or several.
int64_t oneBitApart(const Field& field, uint64_t a, uint64_t b) {
  const uint64_t differ = a ^ b;
  if (std::popcount(differ) != 1) return -1;
  return int64_t(field.offset) * 8 + std::countr_zero(differ);
}

// The bit to flip for a page type and its repeat that are one bit apart,
// when exactly one of the two types fits the page's other fields; -1 else.
int64_t pageTypeFix(const NdbLayout& layout, const PageTail& tail) {
  if (std::popcount(unsigned(tail.ptype ^ tail.ptypeRepeat)) != 1) return -1;
  const auto fits = [&](uint8_t type) {
    PageTail as = tail;
    as.ptype = as.ptypeRepeat = type;
    return pageFieldsValid(layout, as);
  };
  const bool typeFits = fits(tail.ptype), repeatFits = fits(tail.ptypeRepeat);
  if (typeFits == repeatFits) return -1;
  return typeFits ? oneBitApart(layout.pagePtypeRepeat, tail.ptype, tail.ptypeRepeat)
                  : oneBitApart(layout.pagePtype, tail.ptype, tail.ptypeRepeat);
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

PageVerdict judgePage(const NdbLayout& layout, const uint8_t* page, uint64_t offset) {
  PageVerdict verdict;
  const PageTail tail = PageTail::read(layout, page);
  const bool fieldsValid = pageFieldsValid(layout, tail);
  const uint16_t sig = computeSig(offset, tail.bid);
  const int64_t sigFix = oneBitApart(layout.pageSig, tail.wSig, sig);
  // Beyond the page test, a page is repaired or kept damaged only where it
  // was written; most positions the scan asks about fail here, before the CRC.
  const bool inPlace = tail.bid != 0 && (tail.wSig == sig || sigFix >= 0);
  if (!fieldsValid && (!inPlace || (tail.ptype != tail.ptypeRepeat && pageTypeFix(layout, tail) < 0))) return verdict;
  const uint32_t crc = computeCrc(0, page, layout.pageCrcRange);
  if (fieldsValid && crc == tail.crc) {
    verdict.kept = sigFix < 0 ? PageVerdict::Kept::Valid : PageVerdict::Kept::Repaired;
    if (sigFix >= 0) verdict.flips.add(uint32_t(sigFix));
    return verdict;
  }
  if (!inPlace) return verdict;
  std::vector<uint8_t> repaired(page, page + layout.pageSize);
  bool room = true;
  const auto flip = [&](uint32_t bit) {
    room = room && verdict.flips.count < BitFlips::kMax;
    if (!room) return;
    verdict.flips.add(bit);
    repaired[bit / 8] ^= uint8_t(1u << (bit % 8));
  };
  if (const int64_t typeFix = pageTypeFix(layout, tail); typeFix >= 0) flip(uint32_t(typeFix));
  bool crcRepaired = crc == tail.crc;
  if (!crcRepaired) {
    if (const std::optional<BitFlips> data = repairFlips(crc ^ tail.crc, layout.pageCrcRange, nullptr)) {
      for (size_t k = 0; k < data->count; ++k) flip(data->bits[k]);
      // What the syndrome leaves over lies in the stored CRC.
      for (uint32_t rest = computeCrc(0, repaired.data(), layout.pageCrcRange) ^ tail.crc; rest != 0; rest &= rest - 1) {
        flip(layout.pageCrc.offset * 8u + unsigned(std::countr_zero(rest)));
      }
      crcRepaired = true;
    }
  }
  if (crcRepaired && room && verdict.flips.count > 0) {
    if (sigFix >= 0) flip(uint32_t(sigFix));
    const PageTail after = PageTail::read(layout, repaired.data());
    if (isValidPage(layout, repaired.data()) && after.bid != 0 && computeSig(offset, after.bid) == after.wSig) {
      verdict.kept = PageVerdict::Kept::Repaired;
      return verdict;
    }
  }
  verdict.flips = {};
  if (isDamagedPage(layout, page, offset)) verdict.kept = PageVerdict::Kept::Damaged;
  return verdict;
}

FailingBlock judgeFailingBlock(const uint8_t* block, const BlockTrailer& trailer, uint64_t offset, uint32_t syndrome) {
  FailingBlock verdict;
  if (computeSig(offset, trailer.bid) != trailer.wSig) return verdict;
  std::optional<BitFlips> flips;
  if (trailer.compressed()) {
    std::vector<uint8_t> stored, inflated;
    const RepairCheck inflates = [&](const BitFlips& candidate) {
      stored.assign(block, block + trailer.cb);
      candidate.apply(stored.data(), stored.size());
      return inflateBlock(stored.data(), stored.size(), trailer.cbInflated, inflated);
    };
    flips = repairFlips(syndrome, trailer.cb, &inflates);
    if (!flips && !inflates({})) return verdict;
  } else if (!isInternalBid(trailer.bid)) {
    flips = repairFlips(syndrome, trailer.cb, nullptr);
  }
  if (!flips && coversZeroedSector(block, trailer.cb, offset)) return verdict;
  verdict.kept = flips ? FailingBlock::Kept::Repaired : FailingBlock::Kept::Damaged;
  if (flips) verdict.flips = *flips;
  return verdict;
}

bool allZero(const uint8_t* data, size_t length) { return nonZeroExtent(data, length) == 0; }

size_t nonZeroExtent(const uint8_t* data, size_t length) {
  while (length > 0 && data[length - 1] == 0) --length;
  return length;
}

}  // namespace veltra::ndb
