#include "engine/session/write_progress.h"

#include <algorithm>

#include "engine/ltp/object_kind.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/ndb_reader.h"

namespace veltra::session {

WriteProgress::WriteProgress(Report report, Clock clock)
    : report_(std::move(report)), clock_(std::move(clock)), lastReport_(clock_()) {}

void WriteProgress::plan(const Shares& shares) {
  shares_ = shares;
  lastReport_ = clock_();
  total_ = 0;
  for (uint64_t share : shares_) total_ += share;
}

void WriteProgress::begin(Pass pass) { pass_ = static_cast<size_t>(pass); }

void WriteProgress::finish() {
  doneTotal_ += shares_[pass_] - done_[pass_];
  done_[pass_] = shares_[pass_];
  reportWhenDue();
}

void WriteProgress::step(bool counts) {
  // A pass may take on more than was foreseen (an item that did not fit in a
  // full volume is taken on again in the next); the bar stays in its share.
  if (counts && done_[pass_] < shares_[pass_]) {
    ++done_[pass_];
    ++doneTotal_;
  }
  reportWhenDue();
}

uint8_t WriteProgress::percent() const {
  if (total_ == 0) return kStart;
  const uint64_t span = kEnd + 1 - kStart;
  return static_cast<uint8_t>(std::min<uint64_t>(kEnd, kStart + doneTotal_ * span / total_));
}

void WriteProgress::reportWhenDue() {
  const uint8_t now = percent();
  const auto time = clock_();
  const auto since = time - lastReport_;
  const bool moved = now > reported_ && (!moved_ || since >= kShortestInterval);
  if (!moved && since < kLongestInterval) return;
  moved_ = moved_ || now > kStart;
  reported_ = now;
  lastReport_ = time;
  report_(now);
}

WriteProgress::Shares planWork(ndb::NdbReader& reader, const base::RecoveryOptions& options) {
  WriteProgress::Shares shares{};
  auto share = [&shares](WriteProgress::Pass pass) -> uint64_t& { return shares[static_cast<size_t>(pass)]; };
  using Pass = WriteProgress::Pass;

  ndb::NodeMap& index = reader.nodeIndex();
  index.forEach([&](uint32_t nid, ndb::NodeMap::List& candidates) {
    if (nid == 0 || candidates.empty()) return;
    share(Pass::OlderNodeVersions) += candidates.size() - 1;
    const ltp::ObjectType kind = ltp::mapiObjectTypeOfNid(nid);
    if (kind != ltp::ObjectType::Message && kind != ltp::ObjectType::Attachment) return;
    const uint32_t parent = candidates.back()->nidParent;
    ++share(parent != 0 && index.find(parent) != nullptr ? Pass::FolderTree : Pass::OrphanNodes);
  });
  // Most tops of trees are those of nodes, which the folder walk writes; the
  // sweeps take on only the trees no entry names.
  ndb::BlockIndex& blocks = reader.blockIndex();
  auto loose = [&blocks](const ndb::BidSet& tops) {
    return static_cast<uint64_t>(std::count_if(tops.begin(), tops.end(), [&blocks](uint64_t bid) {
      const ndb::BlockCandidate* top = blocks.find(bid);
      return top != nullptr && !top->named;
    }));
  };
  share(Pass::LooseSubnodeTrees) = loose(reader.rootSubnodeBlocks());
  share(Pass::LooseDataTrees) = loose(reader.rootDataBlocks());
  for (size_t i = 0; i < blocks.bidCount(); ++i) {
    if (!ndb::isInternalBid(blocks.bidAt(i)) && !blocks.listAt(i).empty()) {
      share(Pass::OlderBlockVersions) += blocks.listAt(i).size() - 1;
    }
  }

  const uint32_t enabled[WriteProgress::kPassCount] = {1,
                                                       options.advancedMethod1,
                                                       options.advancedMethod2,
                                                       options.advancedMethod3,
                                                       options.advancedMethod4,
                                                       options.advancedMethod5};
  for (size_t pass = 0; pass < WriteProgress::kPassCount; ++pass) {
    if (!enabled[pass]) shares[pass] = 0;
  }
  return shares;
}

}  // namespace veltra::session
