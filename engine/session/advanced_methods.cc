#include "engine/session/advanced_methods.h"

#include <memory>
#include <vector>

#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ndb/damaged_copies.h"
#include "engine/ndb/layout.h"
#include "engine/prop/mapi_memory.h"
#include "engine/session/item_recovery.h"

namespace veltra::session {
namespace {

// The frame every method shares: its items go to a group folder of the
// sweep's own, made when the first arrives (kGroupFolder), so that a sweep
// that finds nothing leaves no folder and takes no number.
// `copies` marks the sweeps that gather older copies and loose data, whose
// finds may repeat items already written; `origin` is what the report says
// of the sweep's items.
template <typename Sweep>
uint32_t inGroupFolder(PassContext& context, bool copies, ItemOrigin origin, Sweep&& sweep) {
  context.fillingGroupFolder = true;
  context.leavingOutRepeats = copies;
  context.origin = origin;
  uint32_t count = 0;
  {
    const FolderScope inGroup(context, nullptr, true);
    count = sweep();
  }
  context.fillingGroupFolder = false;
  context.leavingOutRepeats = false;
  context.origin = ItemOrigin::OwnFolder;
  // Made for an item that could not be written after all, it holds nothing.
  if (count == 0) context.store.removeEmptyFolder(context.groupFolder);
  context.groupFolder = nullptr;
  return count;
}

bool parentLost(const ndb::NodeMap& index, const ndb::NodeRecord& node) {
  return node.nidParent == 0 || index.find(node.nidParent) == nullptr;
}

// The highest of the unwritten folders that `nid` and its parents form,
// climbing no further than the folder walk descends (parent relations may
// run in a circle).
uint32_t highestUnwrittenFolder(const ndb::NodeMap& index, uint32_t nid) {
  for (unsigned step = 0; step < kMaxFolderDepth; ++step) {
    const ndb::NodeRecord* node = index.find(nid);
    const ndb::NodeRecord* parent = node != nullptr ? index.find(node->nidParent) : nullptr;
    if (parent == nullptr || parent->nid == nid || parent->recoveredMark() != 0 ||
        ltp::mapiObjectTypeOfNid(parent->nid) != ltp::ObjectType::Folder) {
      break;
    }
    nid = parent->nid;
  }
  return nid;
}

// The NIDs of the index whose current record passes `select`, in the
// index's order; taken before the sweep writes anything.
template <typename Select>
std::vector<uint32_t> selectNodes(const ndb::NodeMap& index, Select&& select) {
  std::vector<uint32_t> nids;
  ndb::NodeMap::Position position;
  uint32_t nid = 0;
  ndb::NodeRecord* current = nullptr;
  while (index.nextEntry(position, nid, current)) {
    if (current != nullptr && select(*current)) nids.push_back(nid);
  }
  return nids;
}

}  // namespace

uint32_t recoverOrphanNodes(PassContext& context) {
  return inGroupFolder(context, false, ItemOrigin::LostAndFound, [&] {
    ndb::NodeMap& index = context.reader.nodeIndex();
    uint32_t count = 0;
    const auto orphans = selectNodes(
        index, [&](const ndb::NodeRecord& node) { return node.recoveredMark() == 0 && parentLost(index, node); });
    for (uint32_t nid : orphans) {
      if (context.session.volumeFull) return count;
      count += recoverNode(context, nid, kGroupFolder);
    }
    // Nodes whose parent exists but which the folder walk did not reach:
    // parent chains that run in a circle, end in a node that was not written
    // or go deeper than the walk follows. Folders come first, each from the
    // highest folder above it that is still unwritten, so that messages land
    // in their folders and chains keep their shape.
    const auto unreached = selectNodes(index, [](const ndb::NodeRecord& node) { return node.recoveredMark() == 0; });
    for (const bool folders : {true, false}) {
      for (uint32_t nid : unreached) {
        if (context.session.volumeFull) return count;
        if ((ltp::mapiObjectTypeOfNid(nid) == ltp::ObjectType::Folder) != folders) continue;
        count += recoverNode(context, folders ? highestUnwrittenFolder(index, nid) : nid, kGroupFolder);
      }
    }
    return count;
  });
}

uint32_t recoverOlderNodeVersions(PassContext& context) {
  return inGroupFolder(context, true, ItemOrigin::OlderVersion, [&] {
    ndb::NodeMap& index = context.reader.nodeIndex();
    uint32_t count = 0;
    ndb::NodeMap::Position position;
    uint32_t nid = 0;
    ndb::NodeMap::List* candidates = nullptr;
    while (index.next(position, nid, candidates)) {
      if (nid == 0 || candidates->size() < 2) continue;
      for (size_t i = 0; i + 1 < candidates->size(); ++i) {
        if (context.session.volumeFull) return count;
        ndb::NodeRecord& older = *(*candidates)[i];
        if (older.recoveredMark() != 0) continue;
        if (context.session.nextItem(true)) return count;
        older.prepare(ndb::NodeEncoding::Unknown);
        // A copy whose CRC fails stands in for a lost block; it is no version of its own.
        if (ndb::usesDamagedCopy(older)) continue;
        count += recoverPreparedNode(context, older, kGroupFolder);
      }
    }
    return count;
  });
}

uint32_t recoverLooseSubnodeTrees(PassContext& context) {
  return inGroupFolder(context, true, ItemOrigin::LostAndFound, [&] {
    ndb::NdbReader& reader = context.reader;
    uint32_t count = 0;
    for (uint64_t bid : reader.rootSubnodeBlocks()) {
      if (context.session.volumeFull) return count;
      if (bid == 0) continue;
      const ndb::BlockCandidate* top = reader.blockIndex().find(bid);
      if (top == nullptr || top->recovered) continue;
      if (context.session.nextItem(true)) return count;
      ndb::NodeMap tree;
      reader.loadSubnodes(ndb::normalizeBid(bid), tree);
      std::vector<ndb::NodeRecord*> nodes;
      tree.forEach([&](uint32_t, ndb::NodeMap::List& candidates) {
        if (!candidates.empty() && candidates.back()->recoveredMark() == 0) nodes.push_back(candidates.back());
      });
      for (ndb::NodeRecord* node : nodes) {
        node->prepare(ndb::NodeEncoding::Unknown);
        count += recoverPreparedNode(context, *node, kGroupFolder);
      }
      if (ndb::BlockCandidate* done = reader.blockIndex().find(bid)) done->recovered = true;
    }
    return count;
  });
}

uint32_t recoverLooseDataTrees(PassContext& context) {
  return inGroupFolder(context, true, ItemOrigin::LostAndFound, [&] {
    ndb::NdbReader& reader = context.reader;
    uint32_t count = 0;
    for (uint64_t bid : reader.rootDataBlocks()) {
      if (context.session.volumeFull) return count;
      if (bid == 0) continue;
      const ndb::BlockCandidate* top = reader.blockIndex().find(bid);
      if (top == nullptr || top->recovered) continue;
      if (context.session.nextItem(true)) return count;
      count += recoverLooseBlock(context, bid, kGroupFolder);
      if (ndb::BlockCandidate* done = reader.blockIndex().find(bid)) done->recovered = true;
    }
    return count;
  });
}

uint32_t recoverOlderBlockVersions(PassContext& context) {
  return inGroupFolder(context, true, ItemOrigin::OlderVersion, [&] {
    ndb::BlockIndex& blocks = context.reader.blockIndex();
    uint32_t count = 0;
    for (size_t i = 0; i < blocks.bidCount(); ++i) {
      const uint64_t bid = blocks.bidAt(i);
      if (bid == 0 || ndb::isInternalBid(bid)) continue;
      while (blocks.listAt(i).size() > 1 && !context.session.volumeFull) {
        if (context.session.nextItem(true)) return count;
        blocks.removeLast(bid);
        count += recoverLooseBlock(context, bid, kGroupFolder);
      }
    }
    return count;
  });
}

uint32_t recoverLooseBlock(PassContext& context, uint64_t bid, pst::PstFolder* target) {
  const auto& trees = context.session.indexRepair.looseSubnodeTrees;
  const auto tree = trees.find(bid);
  ndb::NodeRecord node(&context.reader, 0, bid, tree != trees.end() ? tree->second : 0, 0);
  node.prepare(ndb::NodeEncoding::Unknown);
  if (ndb::usesDamagedCopy(node) || ltp::heapClient(node) != ltp::HeapClient::PropertyContext) return 0;
  uint32_t count = 0;
  prop::SPropValue* props = nullptr;
  ltp::readAllProperties(node, count, props);
  const ltp::ObjectType kind = ltp::classifyProperties(count, props);
  prop::MAPIFreeBuffer(props);
  return count == 0 ? 0 : recoverAsKind(context, kind, node, target);
}

}  // namespace veltra::session
