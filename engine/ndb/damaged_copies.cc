/*
 * Judges blocks and leaf entries that failed a check against the block index, and changes the
 * index where the evidence suffices. repairTrailers() and repairInternalCopies() turn failing
 * blocks into usable copies and register the bits to flip; dropUnsoundInternalCopies() removes
 * internal copies whose structure does not hold. The latter two share internalBlockSound() as
 * their judge. The agreement tests and the walks that report damaged or repaired parts read
 * through the same index, so their answers depend on which copy of a BID is current at the time.
 */
#include "engine/ndb/damaged_copies.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_set>

#include "engine/ndb/checksum_repair.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/heap_signature.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/structure_tests.h"

namespace veltra::ndb {
namespace {

// The child BID of entry k of an XBLOCK or XXBLOCK.
uint64_t dataTreeChild(const NdbLayout& layout, const std::vector<uint8_t>& data, size_t k) {
  // There is no bounds check here: dataTreeSound() has matched the size to cEnt before it calls,
  // and dataTreeKinds() limits k to the entries that fit.
  return normalizeBid(loadLe(data.data() + layout.xblockEntriesOffset + k * layout.idSize, layout.idSize));
}

// The level decides what the children must be: internal blocks under level 2, data blocks under
// level 1. For an XBLOCK the inflated sizes of the children found in the index are added up, so
// children of 8,000 and 500 bytes call for an lcbTotal of 8,500.
bool dataTreeSound(NdbReader& reader, const std::vector<uint8_t>& data, const InternalBlockHeader& header) {
  const NdbLayout& layout = reader.layout();
  if (header.cLevel != 1 && header.cLevel != 2) return false;
  if (data.size() != layout.xblockEntriesOffset + size_t(header.cEnt) * layout.idSize) return false;
  uint64_t total = 0;
  for (size_t k = 0; k < header.cEnt; ++k) {
    const uint64_t child = dataTreeChild(layout, data, k);
    const BlockCandidate* candidate = reader.blockIndex().find(child);
    if (candidate == nullptr || isInternalBid(child) != (header.cLevel == 2)) return false;
    total += candidate->cbInflated;
  }
  // An XXBLOCK's children are XBLOCKs, whose totals are checked in turn.
  return header.cLevel == 2 || total == header.lcbTotal;
}

// Level 1 entries name further internal blocks; level 0 entries name a subnode's data and, unless
// bidSub is 0, its own subnode tree. The size must match cEnt exactly, which also keeps the entry
// reads below inside data.
bool subnodeTreeSound(NdbReader& reader, const std::vector<uint8_t>& data, const InternalBlockHeader& header) {
  const NdbLayout& layout = reader.layout();
  if (header.cLevel > 1) return false;
  const size_t entrySize = header.cLevel == 1 ? layout.siEntrySize : layout.slEntrySize;
  if (data.size() != layout.subnodeEntriesOffset + size_t(header.cEnt) * entrySize) return false;
  // Bytes 4 up to the first entry are padding. In a layout whose entries begin at byte 4 the loop
  // has nothing to test.
  for (size_t i = 4; i < layout.subnodeEntriesOffset; ++i) {
    if (data[i] != 0) return false;
  }
  uint32_t previous = 0;
  for (size_t k = 0; k < header.cEnt; ++k) {
    const uint8_t* entry = data.data() + layout.subnodeEntriesOffset + k * entrySize;
    uint32_t nid = 0;
    if (header.cLevel == 1) {
      const SiEntry si = SiEntry::read(layout, entry);
      nid = si.nid;
      if (!isInternalBid(si.bid) || reader.blockIndex().find(si.bid) == nullptr) return false;
    } else {
      const SlEntry sl = SlEntry::read(layout, entry);
      nid = sl.nid;
      if (reader.blockIndex().find(sl.bidData) == nullptr) return false;
      if (sl.bidSub != 0 && (!isInternalBid(sl.bidSub) || reader.blockIndex().find(sl.bidSub) == nullptr)) {
        return false;
      }
    }
    // The comparison is strict, so a repeated NID fails as well as a descending one. The first
    // entry has no predecessor to be compared with.
    if (nidType(nid) == 0 || (k > 0 && nid <= previous)) return false;
    previous = nid;
  }
  return true;
}

// What kinds of copy a node's blocks come from.
constexpr unsigned kDamagedCopy = 1, kRepairedCopy = 2;

// A copy that passes as it is gives 0 and so adds nothing to the kinds collected by the walks.
unsigned kindOf(const BlockCandidate& candidate) {
  return (candidate.damaged ? kDamagedCopy : 0) | (candidate.repaired ? kRepairedCopy : 0);
}

// The kinds of the current copies of the data tree whose top is bid and of
// every block below it, of those among `wanted`.
unsigned dataTreeKinds(NdbReader& reader, uint64_t bid, unsigned levelsLeft, unsigned wanted) {
  // The walk stops as soon as every wanted kind has been seen, which saves reading the rest of a
  // large tree. The result holds no bits outside wanted. A block that is missing or cannot be read
  // contributes no more than its own kind.
  const BlockCandidate* candidate = bid ? reader.blockIndex().find(bid) : nullptr;
  if (candidate == nullptr) return 0;
  unsigned kinds = kindOf(*candidate) & wanted;
  // levelsLeft bounds the recursion even if damaged blocks name each other in a circle. Data
  // blocks end the walk here without being read, since their kind comes from the index.
  if (kinds == wanted || !isInternalBid(bid) || levelsLeft == 0) return kinds;
  std::vector<uint8_t> data;
  if (!reader.readBlockData(*candidate, data) || data.size() < InternalBlockHeader::kSize) return kinds;
  const InternalBlockHeader header = InternalBlockHeader::read(data.data());
  if (header.btype != kBlockTypeData) return kinds;
  const NdbLayout& layout = reader.layout();
  // The count in a damaged header may exceed the data, so entries are limited to those that fit:
  // 20 bytes with entries from byte 8 and 8-byte ids hold one whole entry, whatever cEnt says. The
  // inner min keeps a block shorter than the offset from wrapping the subtraction.
  const size_t fitting = (data.size() - std::min<size_t>(data.size(), layout.xblockEntriesOffset)) / layout.idSize;
  for (size_t k = 0; k < std::min<size_t>(header.cEnt, fitting) && kinds != wanted; ++k) {
    kinds |= dataTreeKinds(reader, dataTreeChild(layout, data, k), levelsLeft - 1, wanted);
  }
  return kinds;
}

// The same for a subnode tree's own blocks (not the subnodes' data).
unsigned subnodeTreeKinds(NdbReader& reader, uint64_t bidSub, unsigned wanted) {
  const BlockCandidate* candidate = bidSub ? reader.blockIndex().find(bidSub) : nullptr;
  if (candidate == nullptr) return 0;
  unsigned kinds = kindOf(*candidate) & wanted;
  if (kinds == wanted) return kinds;
  std::vector<uint8_t> data;
  if (!reader.readBlockData(*candidate, data) || data.size() < InternalBlockHeader::kSize) return kinds;
  const InternalBlockHeader header = InternalBlockHeader::read(data.data());
  // An SLBLOCK at level 0 has no blocks of its own tree below it, so its own kind is the whole
  // answer.
  if (header.btype != kBlockTypeSubnode || header.cLevel != 1) return kinds;
  const NdbLayout& layout = reader.layout();
  const size_t offset = layout.subnodeEntriesOffset;
  const size_t fitting = (data.size() - std::min<size_t>(data.size(), offset)) / layout.siEntrySize;
  for (size_t k = 0; k < std::min<size_t>(header.cEnt, fitting) && kinds != wanted; ++k) {
    const BlockCandidate* below =
        reader.blockIndex().find(SiEntry::read(layout, data.data() + offset + k * layout.siEntrySize).bid);
    if (below != nullptr) kinds |= kindOf(*below) & wanted;
  }
  return kinds;
}

// The internal block bid names, read whole; false when it is missing or
// shorter than its header.
bool readInternal(NdbReader& reader, uint64_t bid, InternalBlockHeader& header) {
  // A BID without the internal mark is refused before the look-up, so a data block's bytes are not
  // taken for a header.
  const BlockCandidate* candidate = isInternalBid(bid) ? reader.blockIndex().find(bid) : nullptr;
  std::vector<uint8_t> data;
  if (candidate == nullptr || !reader.readBlockData(*candidate, data) || data.size() < InternalBlockHeader::kSize) {
    return false;
  }
  header = InternalBlockHeader::read(data.data());
  return true;
}

// Asking for data block 0 makes the reader descend the tree, which shows that the first data block
// can be reached. The header is then read separately, as the top block's type must be that of a
// data tree.
bool dataTreeAgrees(NdbReader& reader, uint64_t bidData) {
  if (reader.getDataBlock(bidData, 0) == nullptr) return false;
  if (!isInternalBid(bidData)) return true;
  InternalBlockHeader header;
  return readInternal(reader, bidData, header) && header.btype == kBlockTypeData;
}

bool subnodeTreeAgrees(NdbReader& reader, uint64_t bidSub) {
  InternalBlockHeader header;
  return bidSub == 0 ||
         (readInternal(reader, bidSub, header) && header.btype == kBlockTypeSubnode && header.cLevel <= 1);
}

// The heap client a node of this NID holds, or 0 for nodes that hold none or
// of which nothing is known. Search contents tables are not judged: stores
// keep other structures under that type too.
uint8_t heapClientOf(uint32_t nid) {
  // These two nodes are recognised by their full NID, ahead of the switch on the type.
  if (nid == kNidMessageStore || nid == kNidNameToIdMap) return kClientPropertyContext;
  switch (nidType(nid)) {
    case kNidTypeNormalFolder:
    case kNidTypeSearchFolder:
    case kNidTypeNormalMessage:
    case kNidTypeAttachment:
    case kNidTypeAssocMessage:
      return kClientPropertyContext;
    case kNidTypeHierarchyTable:
    case kNidTypeContentsTable:
    case kNidTypeAssocContentsTable:
    case nidType(kNidAttachmentTable):
    case nidType(kNidRecipientTable):
      return kClientTableContext;
    default:
      return 0;
  }
}

// A temporary node with the entry's data BID is enough to detect the encoding and decode the first
// block. The client signature is byte 3 of the heap header; nodes with no known client pass
// without a read.
bool heapAgrees(NdbReader& reader, const NbtEntry& entry) {
  const uint8_t client = heapClientOf(entry.nid);
  if (client == 0) return true;
  NodeRecord node(&reader, entry.nid, entry.bidData, 0, 0);
  node.setEncoding(node.detectEncoding());
  std::vector<uint8_t> first;
  return node.encoding() != NodeEncoding::Unknown && node.readBlock(0, first) && first[3] == client;
}

// Data trees hold at most an XXBLOCK above XBLOCKs above data blocks.
constexpr unsigned kDataTreeLevels = 2;

// The subnode walk looks just for what the data tree did not show. If both kinds are wanted and
// the data tree gives damaged, it searches for repaired alone and can stop at the first such
// block.
unsigned copyKinds(const NodeRecord& node, unsigned wanted) {
  const unsigned kinds = dataTreeKinds(*node.reader(), node.bidData, kDataTreeLevels, wanted);
  return kinds == wanted ? kinds : kinds | subnodeTreeKinds(*node.reader(), node.bidSub, wanted & ~kinds);
}

// The node is recorded before its subnodes, and its NID goes into both lists when both kinds
// occur. Of several nodes under one subnode NID the last in the list is followed. The depth limit
// ends the recursion on trees nested too deeply.
void collectParts(const NodeRecord& node, unsigned wanted, CheckedParts& parts, unsigned depth) {
  const unsigned kinds = copyKinds(node, wanted);
  if (kinds & kDamagedCopy) parts.damaged.push_back(node.nid);
  if (kinds & kRepairedCopy) parts.repaired.push_back(node.nid);
  if (depth >= NdbReader::kMaxSubnodeNesting) return;
  node.subnodes().forEach([&](uint32_t, NodeMap::List& list) {
    if (!list.empty()) collectParts(*list.back(), wanted, parts, depth + 1);
  });
}

}  // namespace

// An empty block is refused: with no entries there would be nothing to check the rest of the
// header against.
bool internalBlockSound(NdbReader& reader, const std::vector<uint8_t>& data) {
  if (data.size() < InternalBlockHeader::kSize) return false;
  const InternalBlockHeader header = InternalBlockHeader::read(data.data());
  if (header.cEnt == 0) return false;
  if (header.btype == kBlockTypeData) return dataTreeSound(reader, data, header);
  if (header.btype == kBlockTypeSubnode) return subnodeTreeSound(reader, data, header);
  return false;
}

// Works in two phases. The first reads and judges the block at each entry's offset and gathers
// results in found, leaving the index as it was; the second files them and seals. The entry
// supplies bid and sizes, while the stored trailer supplies the CRC that the data must answer to.
size_t repairTrailers(NdbReader& reader, const std::vector<BbtEntry>& unmatched) {
  BlockIndex& index = reader.blockIndex();
  const NdbLayout& layout = reader.layout();
  const bool ignoreZeroBlocks = reader.session().recoveryOptions().ignoreZeroBlocks != 0;
  struct Repaired {
    BlockCandidate candidate;
    BitFlips flips;
    uint64_t filedAs;  // the bid of the trailer as stored
  };
  std::vector<Repaired> found;
  std::unordered_set<uint64_t> taken;  // offsets repaired, as several pages may name one block
  std::vector<uint8_t> block;
  for (const BbtEntry& entry : unmatched) {
    const uint64_t bid = normalizeBid(entry.bref.bid), at = entry.bref.ib;
    // The size limit keeps the block with its trailer within the largest block, and an offset
    // already repaired is skipped so that one block is not filed twice.
    if (bid == 0 || entry.cb == 0 || entry.cb > layout.maxBlockSize - layout.trailerSize || taken.count(at)) continue;
    const uint32_t aligned = layout.alignedBlockSize(entry.cb);
    // The offset is compared first, so the subtraction cannot wrap for one beyond the end of the
    // source.
    if (at > reader.sourceLength() || reader.sourceLength() - at < aligned) continue;
    block.resize(aligned);
    if (reader.readAt(at, block.data(), block.size()) < block.size()) continue;
    // The trailer is located from the entry's cb, so a flipped cb in the stored trailer does not
    // mislead the search for it.
    const BlockTrailer stored = BlockTrailer::read(layout, block.data() + aligned - layout.trailerSize);
    BlockTrailer trailer = stored;
    trailer.bid = bid;
    trailer.cb = entry.cb;
    trailer.cbInflated = entry.cbInflated;
    trailer.wSig = computeSig(at, bid);
    // A trailer's bid has bit 0 clear; a set one is a flipped bit too. Its
    // signature was made with the bid it was written with: a bid one bit
    // off with a signature that names it is another block.
    const int flipped =
        std::popcount(stored.bid ^ bid) + std::popcount(unsigned(stored.cb ^ entry.cb)) +
        (layout.compressesBlocks() ? std::popcount(unsigned(stored.cbInflated ^ entry.cbInflated)) : 0) +
        std::popcount(unsigned(stored.wSig ^ trailer.wSig));
    // A trailer as the entry names it whose block the scan did not take
    // failed the block test's field checks for a flipped bit of its data
    // (a compressed block's stream header, an internal block's type).
    const uint32_t crc = computeCrc(0, block.data(), trailer.cb);
    // A stored cb of 0x1F4 against 0x1F0 in the entry differs in one bit and goes on; a second
    // differing bit in any compared field rules the block out. With no difference and a matching
    // CRC there is nothing to put right.
    if (flipped > 1 || (flipped == 0 && crc == trailer.crc)) continue;
    FailingBlock data;
    if (crc != trailer.crc) {
      data = judgeFailingBlock(block.data(), trailer, at, crc ^ trailer.crc);
      if (data.kept == FailingBlock::Kept::No) continue;
    }
    // Cut to the stored bytes first, so that padding and trailer do not count in the test for an
    // all-zero block, which has to see the data with its flips undone.
    block.resize(trailer.cb);
    data.flips.apply(block.data(), block.size());
    const bool isZero = allZero(block.data(), block.size());
    if (isZero && ignoreZeroBlocks) continue;
    std::optional<BlockCandidate> candidate = BlockCandidate::at(at, trailer);
    if (!candidate) continue;
    candidate->isZero = isZero;
    candidate->damaged = data.kept == FailingBlock::Kept::Damaged;
    candidate->repaired = !candidate->damaged;
    found.push_back({*candidate, data.flips, normalizeBid(stored.bid)});
    taken.insert(at);
  }
  if (found.empty()) return 0;
  // The copy the scan filed under the flipped fields is this block: it takes
  // the entry's fields (once every list is searched, as it may move to
  // another list), and seal() files it anew.
  std::vector<std::pair<BlockCandidate*, const BlockCandidate*>> replaced;
  std::vector<const BlockCandidate*> added;
  for (const Repaired& repaired : found) {
    BlockCandidate* filed = nullptr;
    // If the flipped bit was in the bid, the scan's copy is under the stored bid; if it was in
    // another field, it is under the right one. The offset identifies it in either list.
    for (uint64_t bid : {repaired.filedAs, repaired.candidate.bid}) {
      for (BlockCandidate& other : index.list(bid)) {
        if (filed == nullptr && other.offset() == repaired.candidate.offset()) filed = &other;
      }
    }
    if (filed != nullptr) {
      replaced.emplace_back(filed, &repaired.candidate);
    } else {
      added.push_back(&repaired.candidate);
    }
    if (repaired.candidate.repaired) index.addRepair(repaired.candidate, repaired.flips);
  }
  // Overwriting comes before adding, so that no addition to the index falls between finding these
  // pointers and using them. Both kinds of pointer into found stay valid because found no longer
  // grows.
  for (const auto& [filed, candidate] : replaced) *filed = *candidate;
  for (const BlockCandidate* candidate : added) index.add(*candidate);
  index.seal();
  return found.size();
}

// Compressed copies are passed over, and the rest are tried with the flips their syndrome allows.
// A copy that no repair fits stays damaged and is left in its list.
size_t repairInternalCopies(NdbReader& reader) {
  BlockIndex& index = reader.blockIndex();
  const NdbLayout& layout = reader.layout();
  size_t repaired = 0;
  std::vector<uint8_t> stored, trailer(layout.trailerSize), data;
  // Each trial starts from a fresh copy of the stored bytes; otherwise the flips of a rejected
  // trial would carry over into the next.
  const RepairCheck sound = [&](const BitFlips& flips) {
    data = stored;
    flips.apply(data.data(), data.size());
    return internalBlockSound(reader, data);
  };
  for (size_t i = 0; i < index.bidCount(); ++i) {
    if (!isInternalBid(index.bidAt(i))) continue;
    for (BlockCandidate& candidate : index.listAt(i)) {
      if (!candidate.damaged || candidate.compressed()) continue;
      stored.resize(candidate.cb);
      // The trailer ends the aligned block: at offset 0x4400 with an aligned size of 512 and a
      // 16-byte trailer it begins at 0x45F0.
      const uint64_t trailerAt = candidate.offset() + candidate.alignedSize(layout) - layout.trailerSize;
      if (reader.readAt(candidate.offset(), stored.data(), stored.size()) < stored.size() ||
          reader.readAt(trailerAt, trailer.data(), trailer.size()) < trailer.size()) {
        continue;
      }
      const uint32_t syndrome = computeCrc(0, stored.data(), stored.size()) ^ BlockTrailer::read(layout, trailer.data()).crc;
      const std::optional<BitFlips> flips = repairFlips(syndrome, stored.size(), &sound);
      if (!flips) continue;
      candidate.damaged = false;
      candidate.repaired = true;
      index.addRepair(candidate, *flips);
      ++repaired;
    }
  }
  return repaired;
}

size_t dropUnsoundInternalCopies(NdbReader& reader) {
  BlockIndex& index = reader.blockIndex();
  size_t dropped = 0;
  std::vector<uint8_t> data;
  for (size_t i = 0; i < index.bidCount(); ++i) {
    if (!isInternalBid(index.bidAt(i))) continue;
    // The current copy is fetched anew after each removal. In a list of a damaged and a repaired
    // copy, an unsound repaired one goes first and the damaged one is judged next; the loop ends
    // at a sound copy, at one that passes as it is, or when the list is empty.
    for (const BlockCandidate* current = index.currentAt(i);
         current != nullptr && (current->damaged || current->repaired); current = index.currentAt(i)) {
      if (reader.readBlockData(*current, data) && internalBlockSound(reader, data)) break;
      index.removeLast(index.bidAt(i));
      ++dropped;
    }
  }
  return dropped;
}

// For 0x21, 0x8041, 0x61, 0x81 the second key fails, as it is not below 0x61. The third passes
// although 0x8041 precedes it, because its neighbours 0x8041 and 0x81 are out of order themselves
// and prove nothing.
bool inOrderAmongNeighbours(const std::vector<uint32_t>& keys, size_t k) {
  const uint64_t below = k > 0 ? keys[k - 1] : 0;
  // The last key has 2^32 as its upper bound, which needs 64 bits and leaves room for 0xFFFFFFFF.
  const uint64_t above = k + 1 < keys.size() ? keys[k + 1] : uint64_t(1) << 32;
  return below >= above || (below < keys[k] && keys[k] < above);
}

bool blockEntryAgrees(const BbtEntry& entry, const BlockCandidate& candidate) {
  return normalizeBid(entry.bref.bid) == candidate.bid && entry.bref.ib == candidate.offset() &&
         entry.cb == candidate.cb;
}

bool nodeEntryAgrees(NdbReader& reader, const NbtEntry& entry) {
  const uint64_t bidData = normalizeBid(entry.bidData);
  // Nodes that hold no heap may hold no data at all (an empty queue).
  const bool dataAgrees = bidData == 0 ? heapClientOf(entry.nid) == 0 : dataTreeAgrees(reader, bidData);
  // The heap test comes last: it decodes the first block, so it runs once the data tree is known
  // to exist.
  return nidType(entry.nid) != 0 && dataAgrees && subnodeTreeAgrees(reader, normalizeBid(entry.bidSub)) &&
         (bidData == 0 || heapAgrees(reader, entry));
}

// Repaired copies do not count here, and the node's subnodes are not visited.
bool usesDamagedCopy(const NodeRecord& node) { return copyKinds(node, kDamagedCopy) != 0; }

std::vector<uint32_t> partsFromDamagedCopies(const NodeRecord& node) {
  CheckedParts parts;
  collectParts(node, kDamagedCopy, parts, 0);
  return parts.damaged;
}

// With both kinds wanted, finding one does not end a node's walk, so it may read more blocks than
// partsFromDamagedCopies() does.
CheckedParts partsFromCheckedCopies(const NodeRecord& node) {
  CheckedParts parts;
  collectParts(node, kDamagedCopy | kRepairedCopy, parts, 0);
  return parts;
}

}  // namespace veltra::ndb
