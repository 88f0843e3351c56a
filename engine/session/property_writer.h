// Writing recovered property values to output objects. copyProperty is the
// one road by which a value read from the source reaches a folder, message,
// attachment or the message store: it keeps only the types a store takes,
// translates named-property identifiers through the session's map (leaving
// out, and counting, values whose identifier the map does not hold), and
// turns 8-bit text into the output's string type (and back) in the code page
// of the object the value belongs to.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string>

#include "engine/ndb/node_map.h"
#include "engine/pst/attachment.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "engine/session/pass_context.h"

namespace veltra::session {

// The code page of an object's 8-bit texts (prop::textCodePage) from its
// property values.
uint32_t codePageOf(uint32_t count, const prop::SPropValue* props, uint32_t fallback);

// Text converted into the output's string type, kept until the values that
// point to it are written. Lists keep each text in place as more come and
// take no memory while empty, as they are for most values.
struct ConvertedTexts {
  std::forward_list<std::u16string> unicode;
  std::forward_list<std::string> narrow;
};

// `value` with an 8-bit or Unicode text in the output's string type (8-bit
// text in `codePage`); any other value unchanged.
prop::SPropValue inOutputStringType(const prop::SPropValue& value, bool unicodeOutput, uint32_t codePage,
                                    ConvertedTexts& texts);

// Writes one value of `node` to `target`: the output store, a folder, a
// message or an attachment (only an attachment takes a PT_OBJECT value, the
// compound file copyStorageProperty copies). A null `target` (a dry run)
// takes nothing, but a value left out is counted as when it is written.
template <typename Target>
void copyProperty(PassContext& context, const ndb::NodeRecord& node, const prop::SPropValue& value, Target* target,
                  uint32_t codePage);

// Writes every property of `node` (a property context) to `target` with
// copyProperty; false when the node's properties cannot be read.
bool copyAllProperties(PassContext& context, const ndb::NodeRecord& node, pst::PstFolder* target, uint32_t codePage);

// Writes every property of a message node; a message whose only body is its
// RTF body gets PR_RTF_IN_SYNC so that it shows it. Answers the message's
// code page, for its attachments. `facts`, when given, takes the report's
// view of the message's properties.
uint32_t copyMessageProperties(PassContext& context, const ndb::NodeRecord& node, pst::PstMessage* message,
                               ItemFacts* facts);

// Copies the compound file kept in the subnode that a PT_OBJECT value names
// into `attachment`; true when the bytes form a sound compound file.
bool copyStorageProperty(const ndb::NodeRecord& node, const prop::SPropValue& value, pst::PstAttachment& attachment);

}  // namespace veltra::session
