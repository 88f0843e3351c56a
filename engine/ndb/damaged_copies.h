// Damaged copies are blocks whose trailer is right but whose stored CRC fails
// (BlockCandidate::damaged); repaired copies pass once the bits their CRC
// names are flipped back (BlockCandidate::repaired). A BID's list ranks
// damaged copies below every other and repaired ones below every copy that
// passes as it is, so one is current only when no better copy exists. The
// node database's own structures in both (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK)
// are believed only when they validate more strictly than intact blocks must;
// the heap and its clients are judged by the layer that reads them. B-tree
// pages whose CRC alone fails (isDamagedPage) lend their leaf entries only
// where no page that passes has one, and only entries the blocks they name
// agree with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra::ndb {

class NdbReader;
class NodeRecord;
struct BbtEntry;
struct BlockCandidate;
struct NbtEntry;

// Whether the inflated data of an internal block holds a data tree or
// subnode tree block that a writer could have written: a known btype and
// level, exactly cEnt entries and nothing after them, zero padding, subnode
// NIDs in ascending order, and every BID it names present in the index with
// the kind its level calls for; an XBLOCK's lcbTotal is the sum of its data
// blocks' sizes.
bool internalBlockSound(NdbReader& reader, const std::vector<uint8_t>& data);

// Puts right, from leaf entries of BBT pages (those that pass and those whose
// CRC fails, as the block's own CRC then vouches for what is taken) whose
// block the scan did not find at the offset they name with their sizes
// (unmatched), the trailer fields a block's CRC does not cover: where the
// trailer there differs from the entry in a single bit of its bid, cb,
// inflated size or signature (the signature of that offset and bid), the
// block is taken with the entry's fields when its data then passes its CRC
// or is judged as the scan judges a failing block (judgeFailingBlock); the
// copy the scan filed under the flipped fields, if any, is that block. A
// trailer as the entry names it is taken so too where a flipped bit of the
// data (a compressed stream's header, an internal block's type) kept the
// scan from it. Needs the sealed index and seals it again after a change;
// answers the number of copies taken.
size_t repairTrailers(NdbReader& reader, const std::vector<BbtEntry>& unmatched);

// Repairs the damaged copies of internal blocks stored uncompressed, whose
// only check is their structure: where the bits their CRC names (on the
// terms of checksum_repair.h) make them sound, they become repaired copies.
// Needs the sealed index; answers the number repaired.
size_t repairInternalCopies(NdbReader& reader);

// Drops the damaged and repaired copies at the end of every internal BID's
// list whose structure is not sound, so that such a BID falls back to the
// copy before or is missing. Answers the number dropped.
size_t dropUnsoundInternalCopies(NdbReader& reader);

// Whether key k of keys read from a damaged structure (a leaf page's NIDs, a
// BTH's record keys) lies between its neighbours where those are in order
// themselves: a flipped bit in a key mostly breaks the order, while the
// neighbours of such a key are still judged by theirs.
bool inOrderAmongNeighbours(const std::vector<uint32_t>& keys, size_t k);

// Whether a BBT leaf entry of a damaged page names this very copy: the
// block at its offset, with its BID and stored size.
bool blockEntryAgrees(const BbtEntry& entry, const BlockCandidate& candidate);

// Whether the blocks an NBT leaf entry of a damaged page names agree with
// it: its data BID names a block that exists, an XBLOCK or XXBLOCK whose
// first data block exists where the BID is internal (or is 0 for a node
// whose type holds no heap); a node whose type holds a heap begins with a
// heap header of the client its type calls for (a property context for
// folders, messages and attachments, a table context for tables); a
// non-zero subnode BID names an SLBLOCK or SIBLOCK that exists.
bool nodeEntryAgrees(NdbReader& reader, const NbtEntry& entry);

// Whether reading the node takes any block from a damaged copy: a block of
// its data tree, its subnode tree's SIBLOCK or SLBLOCKs.
bool usesDamagedCopy(const NodeRecord& node);

// The NIDs of the node and of its prepared subnodes, at any depth, whose own
// data or subnode tree blocks come from damaged copies, the node first.
std::vector<uint32_t> partsFromDamagedCopies(const NodeRecord& node);

// The same for damaged and for repaired copies, in one walk.
struct CheckedParts {
  std::vector<uint32_t> damaged;
  std::vector<uint32_t> repaired;
};
CheckedParts partsFromCheckedCopies(const NodeRecord& node);

}  // namespace veltra::ndb
