// The heap, property and table operations on the node database's NodeRecord:
// NodeRecordSource serves a prepared NodeRecord (and, through its subnode
// map, its subnodes) as a NodeSource, and the functions below are the
// operations the recovery passes call on a NodeRecord. The record must have
// been prepared (NodeRecord::prepare) so that its size, encoding and
// subnodes are known.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/node_source.h"
#include "engine/ndb/node_map.h"
#include "engine/prop/property_value.h"

namespace veltra::ltp {

class NodeRecordSource final : public NodeSource {
 public:
  explicit NodeRecordSource(const ndb::NodeRecord& record) : record_(record) {}

  uint32_t blockCount() const override { return record_.blockCount(); }
  bool readBlock(uint32_t index, std::vector<uint8_t>& bytes) const override {
    return record_.readBlock(index, bytes);
  }
  bool blockDamaged(uint32_t index) const override { return record_.blockDamaged(index); }
  bool readData(std::vector<uint8_t>& bytes) const override { return record_.readData(bytes); }
  std::unique_ptr<NodeSource> subnode(uint32_t nid) const override {
    const ndb::NodeRecord* sub = record_.subnodes().find(nid);
    return sub == nullptr ? nullptr : std::make_unique<NodeRecordSource>(*sub);
  }

 private:
  const ndb::NodeRecord& record_;
};

bool readHeapItem(const ndb::NodeRecord& node, uint32_t hid, std::vector<uint8_t>& bytes);
HeapClient heapClient(const ndb::NodeRecord& node);
bool enumerateBth(const ndb::NodeRecord& node, BthRecordVisitor visitor, void* context);
bool readAllProperties(const ndb::NodeRecord& node, uint32_t& count, prop::SPropValue*& props);
bool readProperty(const ndb::NodeRecord& node, prop::ULONG tag, prop::SPropValue*& prop);
bool readTable(const ndb::NodeRecord& node, std::vector<prop::ULONG>& columns, std::vector<prop::SPropValue*>& rows);
std::string sourceStringProperty(const ndb::NodeRecord& node, uint16_t propId);
std::string sourceDisplayName(const ndb::NodeRecord& node);

}  // namespace veltra::ltp
