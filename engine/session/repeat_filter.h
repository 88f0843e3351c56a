// RepeatFilter remembers what a run has written, so that the lost-and-found
// sweeps do not write it again: an older copy of a written message, or an
// orphan attachment that a written message already holds.
//
// A message is remembered by where it was read from (its NID and data and
// subnode BIDs) under a 32-bit key of its subject; only when keys agree is
// it read again and its content digest compared, so that writing a message
// costs no digest. An attachment is remembered by its content digest, taken
// from the properties read to write it, mixed with a key of its name and
// size: 16 bytes, compared without reading anything again. Both kinds are
// kept in KeyedRecords, 24 and 16 bytes a record and a few chunks beside.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ndb/ndb_reader.h"
#include "engine/prop/property_value.h"

namespace veltra::session {

// Records of one size looked up by their key (Record::key(), compared with
// <): sorted runs, each in chunks of kChunk records, and a last chunk not
// yet sorted. A full last chunk becomes a run of its own, and runs of like
// size are merged chunk by chunk, each input chunk freed once read, so that
// the records take their own size plus a few chunks, with no copy of the
// whole at any time.
template <typename Record>
class KeyedRecords {
 public:
  static constexpr size_t kChunk = 1024;
  using Key = decltype(std::declval<const Record&>().key());

  void add(const Record& record);
  // Calls `visit` with each record of `key` until it answers true; answers
  // whether one did.
  template <typename Visit>
  bool anyWithKey(const Key& key, Visit&& visit) const;

  size_t size() const;
  // The memory the records take, chunks and the lists of chunks included.
  size_t bytesUsed() const;

 private:
  using Chunk = std::unique_ptr<Record[]>;
  struct Run {
    std::vector<Chunk> chunks;
    size_t size = 0;
    const Record& at(size_t index) const { return chunks[index / kChunk][index % kChunk]; }
    void append(const Record& record);
  };
  static Run merged(Run& first, Run& second);

  std::vector<Run> runs_;  // sizes falling from the first to the last
  Chunk last_;             // kChunk records, lastSize_ of them in the order added
  size_t lastSize_ = 0;
};

class RepeatFilter {
 public:
  // A written attachment's content digest mixed with its key (attachmentKey).
  struct AttachmentKey {
    uint64_t high = 0, low = 0;
    bool operator==(const AttachmentKey&) const = default;
    auto operator<=>(const AttachmentKey&) const = default;
  };

  // A message just written from `node` (prepared), with its subject.
  void rememberMessage(const ndb::NodeRecord& node, const std::string& subject);
  // An attachment just written from a message the source holds, by the key
  // that attachmentKey gave it.
  void rememberAttachment(const AttachmentKey& key) { attachments_.add({key}); }

  // Whether a message with this content was written already.
  bool repeatsMessage(ndb::NdbReader& reader, const ndb::NodeRecord& node, const std::string& subject);
  // Whether a written message holds an attachment with this content.
  bool repeatsAttachment(const ndb::NodeRecord& attachment);

  // The key of attachment node `attachment` from its properties (all of
  // them, as read): its content digest mixed with its file name (8-bit text
  // in `codePage`) and its size.
  static AttachmentKey attachmentKey(const ndb::NodeRecord& attachment, uint32_t count, const prop::SPropValue* props,
                                     uint32_t codePage);

  // The memory the remembered items take.
  size_t bytesUsed() const { return messages_.bytesUsed() + attachments_.bytesUsed(); }

 private:
  struct MessageSource {
    uint64_t bidData, bidSub;
    uint32_t nid;
    uint32_t subjectKey;
    uint32_t key() const { return subjectKey; }
  };
  struct AttachmentRecord {
    AttachmentKey digest;
    const AttachmentKey& key() const { return digest; }
  };
  static_assert(sizeof(MessageSource) == 24 && sizeof(AttachmentRecord) == 16);

  KeyedRecords<MessageSource> messages_;
  KeyedRecords<AttachmentRecord> attachments_;
};

template <typename Record>
template <typename Visit>
bool KeyedRecords<Record>::anyWithKey(const Key& key, Visit&& visit) const {
  for (size_t i = 0; i < lastSize_; ++i) {
    if (last_[i].key() == key && visit(last_[i])) return true;
  }
  for (const Run& run : runs_) {
    size_t low = 0, high = run.size;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (run.at(middle).key() < key) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    for (; low < run.size && run.at(low).key() == key; ++low) {
      if (visit(run.at(low))) return true;
    }
  }
  return false;
}

template <typename Record>
void KeyedRecords<Record>::Run::append(const Record& record) {
  if (size % kChunk == 0) chunks.push_back(std::make_unique_for_overwrite<Record[]>(kChunk));
  chunks.back()[size % kChunk] = record;
  ++size;
}

template <typename Record>
typename KeyedRecords<Record>::Run KeyedRecords<Record>::merged(Run& first, Run& second) {
  Run out;
  out.chunks.reserve((first.size + second.size + kChunk - 1) / kChunk);
  size_t i = 0, j = 0;
  // Takes the next record of `run` and frees each chunk once passed.
  const auto take = [&out](Run& run, size_t& index) {
    out.append(run.at(index));
    if (++index % kChunk == 0 || index == run.size) run.chunks[(index - 1) / kChunk].reset();
  };
  while (i < first.size || j < second.size) {
    if (j == second.size || (i < first.size && !(second.at(j).key() < first.at(i).key()))) {
      take(first, i);
    } else {
      take(second, j);
    }
  }
  return out;
}

template <typename Record>
void KeyedRecords<Record>::add(const Record& record) {
  if (!last_) last_ = std::make_unique_for_overwrite<Record[]>(kChunk);
  last_[lastSize_++] = record;
  if (lastSize_ < kChunk) return;
  std::sort(last_.get(), last_.get() + kChunk,
            [](const Record& first, const Record& second) { return first.key() < second.key(); });
  Run run;
  run.chunks.push_back(std::move(last_));
  run.size = kChunk;
  lastSize_ = 0;
  runs_.push_back(std::move(run));
  // Each run is more than twice the size of the next, so there are few of
  // them and a record is copied a number of times that grows with the
  // logarithm of the count.
  while (runs_.size() >= 2 && runs_[runs_.size() - 2].size <= 2 * runs_.back().size) {
    Run second = std::move(runs_.back());
    runs_.pop_back();
    Run first = std::move(runs_.back());
    runs_.back() = merged(first, second);
  }
}

template <typename Record>
size_t KeyedRecords<Record>::size() const {
  size_t count = lastSize_;
  for (const Run& run : runs_) count += run.size;
  return count;
}

template <typename Record>
size_t KeyedRecords<Record>::bytesUsed() const {
  size_t bytes = (last_ ? kChunk * sizeof(Record) : 0) + runs_.capacity() * sizeof(Run);
  for (const Run& run : runs_)
    bytes += run.chunks.size() * kChunk * sizeof(Record) + run.chunks.capacity() * sizeof(Chunk);
  return bytes;
}

}  // namespace veltra::session
