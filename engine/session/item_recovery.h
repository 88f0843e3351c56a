// Folder and item recovery: writes the source's folder tree, found through the
// node index's parent relation rather than the hierarchy tables, with its
// messages, recipients and attachments into the open output volume; the
// advanced methods fill their group folders with the same routines. Each
// routine answers the number of items it recovered (a message or orphan
// attachment counts 1, a folder its content plus 1).
//
// A node is written at most once per volume (its recovered mark); a message
// that did not fit stays unrecovered for the next volume. A failed write of the
// volume's file ends the passes (OutputWriteError).
#pragma once

#include <cstdint>

#include "engine/ltp/object_kind.h"
#include "engine/ndb/node_map.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/session/pass_context.h"

namespace veltra::session {

// A folder this deep in the walk is written without its children: a damaged
// parent relation can form chains of any length, and the walk recurses. The
// children stay unrecovered for the orphan sweep, which starts a new walk.
inline constexpr unsigned kMaxFolderDepth = 300;
// Messages attached to messages are followed this many levels deep.
inline constexpr unsigned kMaxEmbeddedMessageDepth = 32;

// The root folder's properties to the output root folder, and its children
// below the output IPM subtree (or the root, by the options); a child folder
// that holds no normal message, itself or below it, outside the folders bound
// to output folders of their own, goes below the output root.
uint32_t recoverRootFolder(PassContext& context);
// In the routines below, a `target` of kGroupFolder is the group folder of
// the advanced method that runs, made when the first item arrives. Search
// folders are never written.
// The node of `nid` by the kind of its NID; 0 when the NID is 0, unknown,
// already recovered, or not of a folder, message or attachment.
uint32_t recoverNode(PassContext& context, uint32_t nid, pst::PstFolder* target);
// A prepared node by the kind of its NID.
uint32_t recoverPreparedNode(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* target);
// A prepared node as a folder, message or attachment (the MAPI object type);
// 0 for any other type.
uint32_t recoverAsKind(PassContext& context, ltp::ObjectType objectType, ndb::NodeRecord& node, pst::PstFolder* target);
uint32_t recoverFolder(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* parent);
uint32_t recoverMessage(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* target);
// An attachment without its message: a new message that holds it.
uint32_t recoverOrphanAttachment(PassContext& context, ndb::NodeRecord& node, pst::PstFolder* target);
// The attachments the message's attachment table lists, then (by the
// options) those it does not list. `codePage` is the message's; `depth` the
// number of messages this one is attached in.
void recoverAttachments(PassContext& context, ndb::NodeRecord& node, pst::PstMessage* message, uint32_t codePage,
                        unsigned depth);
// The rows of the message's recipient table, as they are but for their texts,
// which take the output's string type (8-bit texts in `codePage`). A
// recipient list that `facts` expects and cannot be read whole is a loss
// there.
void recoverRecipients(PassContext& context, ndb::NodeRecord& node, pst::PstMessage* message, uint32_t codePage,
                       ItemFacts* facts);
// After an item: throws OutputWriteError when the volume's file could not be
// written; sets volumeFull when the store is close to its format's size limit,
// or splitting is on and the file has passed the chosen size.
void checkVolume(PassContext& context);

}  // namespace veltra::session
