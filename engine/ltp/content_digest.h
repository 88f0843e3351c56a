// A digest of what a reader sees of a message or an attachment: every
// property (class, subject, bodies, a contact's names and addresses, ...),
// the recipients, and every attachment with its bytes (attached messages by
// their own digest). Sizes, flags and times that a store recomputes are left
// out, so two copies of one item give the same digest. Named properties
// count by their source IDs: digests compare nodes of one source. The node
// must be prepared.
#pragma once

#include <cstdint>

#include "engine/ndb/node_map.h"
#include "engine/prop/property_value.h"

namespace veltra::ltp {

struct ContentDigest {
  uint64_t high = 0, low = 0;
  bool operator==(const ContentDigest&) const = default;
};

ContentDigest messageDigest(const ndb::NodeRecord& message);
// An attachment node alone: its name and its data (an attached message by
// its digest).
ContentDigest attachmentDigest(const ndb::NodeRecord& attachment);
// The same from the attachment's properties, all of them as read.
ContentDigest attachmentDigest(const ndb::NodeRecord& attachment, uint32_t count, const prop::SPropValue* props);

}  // namespace veltra::ltp
