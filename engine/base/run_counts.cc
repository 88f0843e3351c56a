#include "engine/base/run_counts.h"

namespace veltra::base {

const char* runCountName(RunCount which) {
  switch (which) {
    case RunCount::UnmappedNamedValues:
      return "unmapped_named_values";
    case RunCount::NameMapsFoundByContent:
      return "name_maps_found_by_content";
    case RunCount::NodesPlacedFromEvidence:
      return "nodes_placed_from_evidence";
    case RunCount::SubnodeTreesReattached:
      return "subnode_trees_reattached";
    case RunCount::RepeatsLeftOut:
      return "repeats_left_out";
    case RunCount::ItemsFromDamagedBlocks:
      return "items_from_damaged_blocks";
    case RunCount::BlocksRepaired:
      return "blocks_repaired";
    case RunCount::kCount:
      break;
  }
  return "";
}

std::string RunCounts::text() const {
  std::string text;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (!text.empty()) text += ';';
    text += runCountName(static_cast<RunCount>(i));
    text += '=';
    text += std::to_string(values_[i]);
  }
  return text;
}

}  // namespace veltra::base
