/*
 * Lets callers that hold a NodeRecord use the readers written for NodeSource: each function wraps
 * the record in a temporary NodeRecordSource and forwards to the overload of the same name.
 */
#include "engine/ltp/node_record_source.h"

#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"

namespace veltra::ltp {

bool readHeapItem(const ndb::NodeRecord& node, uint32_t hid, std::vector<uint8_t>& bytes) {
  return readHeapItem(NodeRecordSource(node), hid, bytes);
}

HeapClient heapClient(const ndb::NodeRecord& node) { return heapClient(NodeRecordSource(node)); }

// The temporary lives until the forwarded call returns, so the visitor runs while the wrapper
// still exists.
bool enumerateBth(const ndb::NodeRecord& node, BthRecordVisitor visitor, void* context) {
  return enumerateBth(NodeRecordSource(node), visitor, context);
}

// On success with a nonzero count, the caller owns `props` and releases it with one
// MAPIFreeBuffer.
bool readAllProperties(const ndb::NodeRecord& node, uint32_t& count, prop::SPropValue*& props) {
  return readAllProperties(NodeRecordSource(node), count, props);
}

bool readProperty(const ndb::NodeRecord& node, prop::ULONG tag, prop::SPropValue*& prop) {
  return readProperty(NodeRecordSource(node), tag, prop);
}

bool readTable(const ndb::NodeRecord& node, std::vector<prop::ULONG>& columns, std::vector<prop::SPropValue*>& rows) {
  return readTable(NodeRecordSource(node), columns, rows);
}

std::string sourceStringProperty(const ndb::NodeRecord& node, uint16_t propId) {
  return sourceStringProperty(NodeRecordSource(node), propId);
}

std::string sourceDisplayName(const ndb::NodeRecord& node) { return sourceDisplayName(NodeRecordSource(node)); }

}  // namespace veltra::ltp
