// The advanced recovery methods: sweeps that gather what the folder tree
// does not reach into lost-and-found group folders ("Recovered_Group<n>")
// below the output IPM subtree. Each method fills a group folder of its own
// in each volume through the folder and item routines, made when its first
// item arrives, stops taking elements once the volume is full, and answers
// the number of items recovered.
#pragma once

#include <cstdint>

#include "engine/pst/folder.h"
#include "engine/session/pass_context.h"

namespace veltra::session {

// Method 1: nodes whose parent is lost, then every node still unrecovered.
uint32_t recoverOrphanNodes(PassContext& context);
// Method 2: every candidate of a node but its current (last) one.
uint32_t recoverOlderNodeVersions(PassContext& context);
// Method 3: the nodes of subnode trees that no node refers to.
uint32_t recoverLooseSubnodeTrees(PassContext& context);
// Method 4: data trees that no node refers to.
uint32_t recoverLooseDataTrees(PassContext& context);
// Method 5: the older copies of every data block, best first; each tried
// copy is removed from the block index for good.
uint32_t recoverOlderBlockVersions(PassContext& context);

// Reads the data tree of `bid` as a node of its own (no NID; the subnode
// tree the index repair found to fit it, else none) and recovers it into
// `target` (kGroupFolder: the sweep's group folder) by the kind its
// properties show.
uint32_t recoverLooseBlock(PassContext& context, uint64_t bid, pst::PstFolder* target);

}  // namespace veltra::session
