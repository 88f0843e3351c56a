// RepeatFilter remembers what a run has written, so that the lost-and-found
// sweeps do not write it again: an older copy of a written message, or an
// orphan attachment that a written message already holds. Items are
// remembered by a short key (a message by its subject, an attachment by its
// name and size); only when keys agree are the content digests compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ndb/ndb_reader.h"
#include "engine/prop/property_value.h"

namespace veltra::session {

class RepeatFilter {
 public:
  // A message just written from `node` (prepared), with its subject.
  void rememberMessage(const ndb::NodeRecord& node, const std::string& subject);
  // An attachment just written from subnode `attachmentNid` of the message
  // `message`, with the key attachmentKey gave it.
  void rememberAttachment(const ndb::NodeRecord& message, uint32_t attachmentNid, uint64_t key);

  // Whether a message with this content was written already.
  bool repeatsMessage(ndb::NdbReader& reader, const ndb::NodeRecord& node, const std::string& subject);
  // Whether a written message holds an attachment with this content.
  bool repeatsAttachment(ndb::NdbReader& reader, const ndb::NodeRecord& attachment);

  // The key of an attachment from its properties: its file name (8-bit
  // text in `codePage`) and its size.
  static uint64_t attachmentKey(uint32_t count, const prop::SPropValue* props, uint32_t codePage);

 private:
  struct Source {
    uint64_t key;
    uint64_t bidData, bidSub;
    uint32_t nid;
    uint32_t attachmentNid;  // 0 for a message
    bool operator<(const Source& other) const { return key < other.key; }
  };
  // The remembered sources with `key`, sorted first when new ones came.
  std::pair<std::vector<Source>::iterator, std::vector<Source>::iterator> withKey(std::vector<Source>& list,
                                                                                 bool& sorted, uint64_t key);

  std::vector<Source> messages_, attachments_;
  bool messagesSorted_ = true, attachmentsSorted_ = true;
};

}  // namespace veltra::session
