// Sources built to cost a reader time or memory, for tests and the
// hostile-sources benchmark: stores written through the PST writer (deep
// folder chains, a message with many attachments, messages with large
// bodies or many recipients), then changed in place through StoreImage,
// which edits node B-tree entries and blocks and reseals what it touched
// with the engine's own layouts, CRC and signatures. Header-only and free of
// the test libraries, so benchmarks can use it; every function answers false
// when the writer refuses a step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ltp/ltp_format.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/little_endian.h"
#include "engine/ndb/structure_tests.h"
#include "engine/prop/property_list.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/attachment.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"
#include "tests/support/internal_blocks.h"
#include "tests/support/new_store.h"
#include "tests/support/synthetic_store.h"

namespace pelorin::test::crafted {

using namespace veltra::prop;
using veltra::pst::PstAttachment;
using veltra::pst::PstFolder;
using veltra::pst::PstMessage;
namespace ndb = veltra::ndb;

template <typename Object>
bool setAll(Object& object, const PropertyList& list) {
  for (const SPropValue& value : list.values()) {
    if (object.setProperty(value) != S_OK) return false;
  }
  return true;
}

// Opens a new Unicode store at `path`, lets `fill` write into its IPM
// subtree and completes the file.
inline bool writeStore(const std::string& path, const std::function<bool(PstFolder&)>& fill) {
  std::string error;
  std::unique_ptr<veltra::pst::PstStore> store = newStore(path, true, "Crafted", &error);
  if (!store) return false;
  const bool filled = fill(store->ipmSubtree());
  return store->close() && filled;
}

// A message with a subject and `body` as its plain-text body, left unsaved.
inline std::unique_ptr<PstMessage> createMessage(PstFolder& folder, const std::u16string& subject,
                                                 const std::u16string& body) {
  std::unique_ptr<PstMessage> message = folder.createMessage(false);
  if (!message) return nullptr;
  PropertyList list(true);
  list.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
  list.text(propId(PR_SUBJECT), subject);
  list.text(propId(PR_BODY), body);
  if (!setAll(*message, list)) return nullptr;
  return message;
}

// One message in one folder with `count` small attachments by value.
inline bool writeManyAttachments(const std::string& path, uint32_t count) {
  return writeStore(path, [&](PstFolder& top) {
    PstFolder* folder = top.createFolder("Attachments", false);
    if (folder == nullptr) return false;
    std::unique_ptr<PstMessage> message = createMessage(*folder, u"Many attachments", u"A message with many attachments.");
    if (!message) return false;
    for (uint32_t i = 0; i < count; ++i) {
      PstAttachment& attachment = message->createAttachment();
      PropertyList list(true);
      const std::string name = "part" + std::to_string(i) + ".txt";
      list.i4(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
      list.text(propId(PR_ATTACH_LONG_FILENAME), std::u16string(name.begin(), name.end()));
      list.binary(PR_ATTACH_DATA_BIN, std::vector<uint8_t>(name.begin(), name.end()));
      if (!setAll(attachment, list) || attachment.save() != S_OK) return false;
    }
    return message->save() == S_OK;
  });
}

// `count` messages in one folder, each with a body of `bodyChars`
// characters, so that every body is a data tree of several blocks.
inline bool writeLargeBodies(const std::string& path, uint32_t count, uint32_t bodyChars) {
  return writeStore(path, [&](PstFolder& top) {
    PstFolder* folder = top.createFolder("Bodies", false);
    if (folder == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::u16string body(bodyChars, u'a');
      for (uint32_t k = 0; k < bodyChars; k += 61) body[k] = char16_t(u'A' + (i + k) % 26);
      std::unique_ptr<PstMessage> message =
          createMessage(*folder, u"Body " + std::u16string(1, char16_t(u'A' + i % 26)), body);
      if (!message || message->save() != S_OK) return false;
    }
    return true;
  });
}

// Fills `message` with a subject and body and an attached message holding
// the next level, `levels` deep; saves every message but the outermost.
inline bool nestMessages(PstMessage& message, uint32_t level, uint32_t levels) {
  PropertyList list(true);
  const std::string subject = "Nested " + std::to_string(level);
  list.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
  list.text(propId(PR_SUBJECT), std::u16string(subject.begin(), subject.end()));
  list.text(propId(PR_BODY), u"One level of a nest of attached messages.");
  if (!setAll(message, list)) return false;
  if (level == levels) return true;
  PstAttachment& carrier = message.createAttachment();
  PropertyList carrierList(true);
  carrierList.i4(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
  if (!setAll(carrier, carrierList)) return false;
  PstMessage* inner = carrier.embeddedMessage(true);
  return inner != nullptr && nestMessages(*inner, level + 1, levels) && inner->save() == S_OK &&
         carrier.save() == S_OK;
}

// One message in one folder whose attached message holds an attached
// message, and so on: `levels` messages, "Nested 1" the outermost.
inline bool writeNestedMessages(const std::string& path, uint32_t levels) {
  return writeStore(path, [&](PstFolder& top) {
    PstFolder* folder = top.createFolder("Nest", false);
    if (folder == nullptr) return false;
    std::unique_ptr<PstMessage> message = folder->createMessage(false);
    return message && nestMessages(*message, 1, levels) && message->save() == S_OK;
  });
}

// One message with `count` recipients, so that its recipient table keeps
// its rows in a subnode.
inline bool writeManyRecipients(const std::string& path, uint32_t count) {
  return writeStore(path, [&](PstFolder& top) {
    PstFolder* folder = top.createFolder("Recipients", false);
    if (folder == nullptr) return false;
    std::unique_ptr<PstMessage> message = createMessage(*folder, u"Many recipients", u"A message with many recipients.");
    if (!message) return false;
    for (uint32_t i = 0; i < count; ++i) {
      PropertyList row(true);
      const std::string name = "person" + std::to_string(i);
      row.text(propId(PR_DISPLAY_NAME), std::u16string(name.begin(), name.end()));
      row.text(propId(PR_ADDRTYPE), u"SMTP");
      row.i4(PR_RECIPIENT_TYPE, MAPI_TO);
      message->addRecipient(row.data(), row.size());
    }
    return message->save() == S_OK;
  });
}

// A written store's bytes with the means to change them as damage would,
// keeping every changed structure valid (page CRCs, block CRCs and
// signatures), so that the reader takes the changes for the file's content.
class StoreImage {
 public:
  explicit StoreImage(const std::string& path, const ndb::NdbLayout& layout = ndb::unicodeLayout())
      : file_(layout) {
    std::ifstream in(path, std::ios::binary);
    file_.bytes().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    indexBlocks();
  }

  std::vector<uint8_t>& bytes() { return file_.bytes(); }
  const ndb::NdbLayout& layout() const { return file_.layout(); }

  bool save(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes().data()), std::streamsize(bytes().size()));
    return bool(out);
  }

  // Calls edit on every node B-tree leaf entry; pages whose entries it
  // changed (answered true) are resealed.
  void editNodes(const std::function<bool(ndb::NbtEntry&)>& edit) {
    forEachPage(ndb::kPageTypeNbt, [&](uint8_t* page, const ndb::PageTail& tail) {
      bool changed = false;
      for (uint32_t k = 0; k < tail.cEnt; ++k) {
        uint8_t* at = page + size_t(k) * tail.cbEnt;
        ndb::NbtEntry entry = ndb::NbtEntry::read(layout(), at);
        if (edit(entry)) {
          entry.write(layout(), at);
          changed = true;
        }
      }
      if (changed) ndb::sealPage(layout(), page);
    });
  }

  // Zeroes every node B-tree leaf page for which `choose` answers true on
  // its entries, as damage that takes whole pages does; answers how many.
  size_t zeroNodeLeaves(const std::function<bool(const std::vector<ndb::NbtEntry>&)>& choose) {
    size_t zeroed = 0;
    forEachPage(ndb::kPageTypeNbt, [&](uint8_t* page, const ndb::PageTail& tail) {
      std::vector<ndb::NbtEntry> entries;
      for (uint32_t k = 0; k < tail.cEnt; ++k) entries.push_back(ndb::NbtEntry::read(layout(), page + size_t(k) * tail.cbEnt));
      if (!choose(entries)) return;
      std::fill(page, page + layout().pageSize, uint8_t{0});
      ++zeroed;
    });
    return zeroed;
  }

  // Takes the blocks for which `forget` answers true out of the block
  // B-tree's leaf pages, as freeing them does (their bytes stay in the
  // file); answers how many were taken out.
  size_t forgetBlocks(const std::function<bool(uint64_t bid)>& forget) {
    return removeLeafEntries(ndb::kPageTypeBbt, [&](const uint8_t* entry) {
      return forget(ndb::normalizeBid(ndb::BbtEntry::read(layout(), entry).bref.bid));
    });
  }

  // Takes out of the node B-tree leaf pages every entry for which `drop`
  // answers true, as a page written without those nodes holds them; answers
  // how many were taken out.
  size_t removeNodes(const std::function<bool(const ndb::NbtEntry&)>& drop) {
    return removeLeafEntries(ndb::kPageTypeNbt,
                             [&](const uint8_t* entry) { return drop(ndb::NbtEntry::read(layout(), entry)); });
  }

  // The first node B-tree leaf entry of nid, if any.
  std::optional<ndb::NbtEntry> nodeEntry(uint32_t nid) {
    std::optional<ndb::NbtEntry> found;
    editNodes([&](ndb::NbtEntry& entry) {
      if (entry.nid == nid && !found) found = entry;
      return false;
    });
    return found;
  }

  // Rewrites every node B-tree leaf page for which `choose` answers true on
  // its entries as a writer changes a page: a copy at the end of the file,
  // under a page BID above every other, with its entries changed by `edit`
  // (answering whether it changed one), and the entry one level up pointed
  // at the copy. The old page stays where it was, reached from nowhere.
  // Answers the copies' offsets.
  std::vector<uint64_t> rewriteNodeLeaves(const std::function<bool(const std::vector<ndb::NbtEntry>&)>& choose,
                                          const std::function<bool(ndb::NbtEntry&)>& edit) {
    std::map<uint64_t, uint64_t> moved;  // old offset -> copy offset
    uint64_t highestPage = 0;
    for (const uint8_t type : {ndb::kPageTypeNbt, ndb::kPageTypeBbt}) {
      const auto note = [&](uint8_t*, const ndb::PageTail& tail) { highestPage = std::max(highestPage, tail.bid); };
      forEachPage(type, note, true);
    }
    forEachPage(ndb::kPageTypeNbt, [&](uint8_t* page, const ndb::PageTail& tail) {
      std::vector<ndb::NbtEntry> entries;
      for (uint32_t k = 0; k < tail.cEnt; ++k) {
        entries.push_back(ndb::NbtEntry::read(layout(), page + size_t(k) * tail.cbEnt));
      }
      if (choose(entries)) moved[uint64_t(page - bytes().data())] = 0;
    });
    for (auto& [from, to] : moved) {
      const auto page = bytes().begin() + std::ptrdiff_t(from);
      std::vector<uint8_t> copy(page, page + layout().pageSize);
      ndb::PageTail tail = ndb::PageTail::read(layout(), copy.data());
      for (uint32_t k = 0; k < tail.cEnt; ++k) {
        ndb::NbtEntry entry = ndb::NbtEntry::read(layout(), copy.data() + size_t(k) * tail.cbEnt);
        if (edit(entry)) entry.write(layout(), copy.data() + size_t(k) * tail.cbEnt);
      }
      file_.align(layout().pageSize);
      to = file_.size();
      tail.bid = ++highestPage;
      tail.wSig = ndb::computeSig(to, tail.bid);
      tail.write(layout(), copy.data());
      ndb::sealPage(layout(), copy.data());
      bytes().insert(bytes().end(), copy.begin(), copy.end());
    }
    forEachPage(ndb::kPageTypeNbt, [&](uint8_t* page, const ndb::PageTail& tail) {
      if (tail.cLevel == 0) return;
      for (uint32_t k = 0; k < tail.cEnt; ++k) {
        uint8_t* at = page + size_t(k) * tail.cbEnt;
        ndb::BtEntry entry = ndb::BtEntry::read(layout(), at);
        const auto found = moved.find(entry.bref.ib);
        if (found == moved.end()) continue;
        entry.bref = {ndb::PageTail::read(layout(), bytes().data() + found->second).bid, found->second};
        entry.write(layout(), at);
        ndb::sealPage(layout(), page);
      }
    }, true);
    std::vector<uint64_t> copies;
    for (const auto& [from, to] : moved) copies.push_back(to);
    return copies;
  }

  // Zeroes the node B-tree's pages above its leaves; answers how many.
  size_t zeroNodeIndexPages() {
    size_t zeroed = 0;
    forEachPage(ndb::kPageTypeNbt, [&](uint8_t* page, const ndb::PageTail& tail) {
      if (tail.cLevel == 0) return;
      std::fill(page, page + layout().pageSize, uint8_t{0});
      ++zeroed;
    }, true);
    return zeroed;
  }

  // Sets the parent of each NID in `parents` (NID to parent NID).
  void setParents(const std::map<uint32_t, uint32_t>& parents) {
    editNodes([&](ndb::NbtEntry& entry) {
      const auto found = parents.find(entry.nid);
      if (found == parents.end()) return false;
      entry.nidParent = found->second;
      return true;
    });
  }

  // The BIDs of the blocks the block B-tree lists, in ascending order.
  std::vector<uint64_t> blockIds() const {
    std::vector<uint64_t> bids;
    for (const auto& [bid, place] : blocks_) bids.push_back(bid);
    return bids;
  }

  // The stored data of a listed block (empty when not listed).
  std::vector<uint8_t> blockData(uint64_t bid) {
    const auto found = blocks_.find(ndb::normalizeBid(bid));
    if (found == blocks_.end()) return {};
    const uint8_t* at = bytes().data() + found->second.ib;
    return std::vector<uint8_t>(at, at + found->second.cb);
  }

  // Where a listed block lies in the file: its offset and its size with
  // trailer and alignment; {0, 0} when not listed.
  std::pair<uint64_t, uint32_t> blockExtent(uint64_t bid) const {
    const auto found = blocks_.find(ndb::normalizeBid(bid));
    if (found == blocks_.end()) return {0, 0};
    return {found->second.ib, layout().alignedBlockSize(found->second.cb)};
  }

  // Replaces a listed block's data with as many bytes, resealing its trailer.
  void rewriteBlock(uint64_t bid, const std::vector<uint8_t>& data) {
    const auto found = blocks_.find(ndb::normalizeBid(bid));
    if (found == blocks_.end() || data.size() != found->second.cb) return;
    file_.writeBlock(found->second.ib, found->first, data);
  }

  // Flips the lowest bit of byte `at` of a listed block's stored data and
  // leaves its trailer as it was: the block's CRC then fails, as after bit rot.
  void flipBit(uint64_t bid, size_t at) {
    const auto found = blocks_.find(ndb::normalizeBid(bid));
    if (found != blocks_.end() && at < found->second.cb) bytes()[found->second.ib + at] ^= 1;
  }

  // Appends a block the block B-tree does not list; the scan still finds it.
  void appendBlock(uint64_t bid, const std::vector<uint8_t>& data) {
    file_.align(layout().blockAlignment);
    file_.writeBlock(file_.size(), bid, data);
  }

  // A BID of an internal block that no listed block uses.
  uint64_t unusedInternalBid() {
    uint64_t largest = 0;
    for (const auto& [bid, place] : blocks_) largest = std::max(largest, bid);
    nextBid_ = std::max(nextBid_, largest) + 4;
    return nextBid_ | 2;
  }

  // Appends a copy of the node that `entry` of `from` names, as a writer
  // writes a node anew: its data block and its subnode tree (one SLBLOCK
  // over single blocks) under new BIDs above every other. Answers the new
  // data and subnode tree BIDs; nothing for a node of another shape.
  std::optional<std::pair<uint64_t, uint64_t>> appendNodeCopy(StoreImage& from, const ndb::NbtEntry& entry) {
    const std::vector<uint8_t> data = from.blockData(entry.bidData);
    if (data.empty() || ndb::isInternalBid(entry.bidData)) return std::nullopt;
    uint64_t tree = 0;
    if (entry.bidSub != 0) {
      const std::vector<uint8_t> block = from.blockData(entry.bidSub);
      if (block.size() < ndb::InternalBlockHeader::kSize) return std::nullopt;
      const auto header = ndb::InternalBlockHeader::read(block.data());
      if (header.btype != ndb::kBlockTypeSubnode || header.cLevel != 0) return std::nullopt;
      std::vector<ndb::SlEntry> entries;
      for (uint32_t k = 0; k < header.cEnt; ++k) {
        const size_t at = layout().subnodeEntriesOffset + size_t(k) * layout().slEntrySize;
        ndb::SlEntry sub = ndb::SlEntry::read(layout(), block.data() + at);
        const std::vector<uint8_t> bytes = from.blockData(sub.bidData);
        if (sub.bidSub != 0 || bytes.empty() || ndb::isInternalBid(sub.bidData)) return std::nullopt;
        sub.bidData = unusedInternalBid() & ~uint64_t(2);
        appendBlock(sub.bidData, bytes);
        entries.push_back(sub);
      }
      tree = unusedInternalBid();
      appendBlock(tree, ndb::testing::slBlock(layout(), entries));
    }
    const uint64_t bid = unusedInternalBid() & ~uint64_t(2);
    appendBlock(bid, data);
    return std::make_pair(bid, tree);
  }

  // The tops of the data trees of subnodes of NID type `type` that the
  // file's SLBLOCKs list.
  std::vector<uint64_t> subnodeDataTrees(uint8_t type) {
    std::vector<uint64_t> found;
    for (const auto& [bid, place] : blocks_) {
      if (!ndb::isInternalBid(bid) || place.cb < ndb::InternalBlockHeader::kSize) continue;
      const uint8_t* block = bytes().data() + place.ib;
      const auto header = ndb::InternalBlockHeader::read(block);
      if (header.btype != ndb::kBlockTypeSubnode || header.cLevel != 0) continue;
      for (uint32_t k = 0; k < header.cEnt; ++k) {
        const size_t at = layout().subnodeEntriesOffset + size_t(k) * layout().slEntrySize;
        if (at + layout().slEntrySize > place.cb) break;
        const ndb::SlEntry entry = ndb::SlEntry::read(layout(), block + at);
        if (ndb::nidType(entry.nid) == type && ndb::isInternalBid(entry.bidData)) {
          found.push_back(ndb::normalizeBid(entry.bidData));
        }
      }
    }
    return found;
  }

  // The data trees of the file: XBLOCKs (level 1) and XXBLOCKs (level 2).
  std::vector<uint64_t> dataTreeBlocks(uint8_t level) {
    std::vector<uint64_t> found;
    for (const auto& [bid, place] : blocks_) {
      if (!ndb::isInternalBid(bid) || place.cb < ndb::InternalBlockHeader::kSize) continue;
      const auto header = ndb::InternalBlockHeader::read(bytes().data() + place.ib);
      if (header.btype == ndb::kBlockTypeData && header.cLevel == level) found.push_back(bid);
    }
    return found;
  }

 private:
  struct Place {
    uint64_t ib = 0;
    uint16_t cb = 0;
  };

  // Visits the valid pages of a type: the leaves, or every level.
  template <typename Visit>
  void forEachPage(uint8_t ptype, Visit&& visit, bool everyLevel = false) {
    const unsigned pageSize = layout().pageSize;
    for (uint64_t at = 0; at + pageSize <= bytes().size(); at += pageSize) {
      uint8_t* page = bytes().data() + at;
      if (!ndb::isValidPage(layout(), page)) continue;
      const ndb::PageTail tail = ndb::PageTail::read(layout(), page);
      if (tail.ptype == ptype && (everyLevel || tail.cLevel == 0)) visit(page, tail);
    }
  }

  // Takes the entries for which `drop` answers true out of the leaf pages
  // of type `ptype`, shortening and resealing each page that held one.
  size_t removeLeafEntries(uint8_t ptype, const std::function<bool(const uint8_t* entry)>& drop) {
    size_t removed = 0;
    forEachPage(ptype, [&](uint8_t* page, const ndb::PageTail& tail) {
      uint32_t kept = 0;
      for (uint32_t k = 0; k < tail.cEnt; ++k) {
        uint8_t* at = page + size_t(k) * tail.cbEnt;
        if (drop(at)) continue;
        if (kept != k) std::memmove(page + size_t(kept) * tail.cbEnt, at, tail.cbEnt);
        ++kept;
      }
      if (kept == tail.cEnt) return;
      std::fill(page + size_t(kept) * tail.cbEnt, page + size_t(tail.cEnt) * tail.cbEnt, uint8_t{0});
      removed += tail.cEnt - kept;
      ndb::PageTail shorter = tail;
      shorter.cEnt = kept;
      shorter.write(layout(), page);
      ndb::sealPage(layout(), page);
    });
    return removed;
  }

  void indexBlocks() {
    forEachPage(ndb::kPageTypeBbt, [&](uint8_t* page, const ndb::PageTail& tail) {
      for (uint32_t k = 0; k < tail.cEnt; ++k) {
        const ndb::BbtEntry entry = ndb::BbtEntry::read(layout(), page + size_t(k) * tail.cbEnt);
        if (entry.bref.ib + entry.cb <= bytes().size()) {
          blocks_[ndb::normalizeBid(entry.bref.bid)] = {entry.bref.ib, entry.cb};
        }
      }
    });
  }

  SyntheticStore file_;
  std::map<uint64_t, Place> blocks_;
  uint64_t nextBid_ = 0;
};

// `depth` folders below the IPM subtree, each the only subfolder of the one
// before and, when asked, holding one message; `nids` (when given) receives
// their NIDs from the top down. The writer writes the chain in pieces of
// kChainPiece folders side by side; the node B-tree entries then make each
// piece's top a child of the previous piece's bottom.
inline constexpr uint32_t kChainPiece = 10'000;

inline bool writeFolderChain(const std::string& path, uint32_t depth, bool withMessages = false,
                             std::vector<uint32_t>* nids = nullptr) {
  std::vector<uint32_t> chain;
  const bool written = writeStore(path, [&](PstFolder& top) {
    PstFolder* parent = nullptr;
    for (uint32_t level = 0; level < depth; ++level) {
      if (level % kChainPiece == 0) parent = nullptr;
      const std::string name = "Level " + std::to_string(level + 1);
      PstFolder* child = (parent != nullptr ? *parent : top).createFolder(name, false);
      if (child == nullptr) return false;
      if (withMessages) {
        std::unique_ptr<PstMessage> message = createMessage(*child, std::u16string(name.begin(), name.end()), u"In a chain.");
        if (!message || message->save() != S_OK) return false;
      }
      chain.push_back(child->nid());
      parent = child;
    }
    return true;
  });
  if (!written) return false;
  if (nids != nullptr) *nids = chain;
  if (depth <= kChainPiece) return true;
  std::map<uint32_t, uint32_t> links;
  for (uint32_t top = kChainPiece; top < depth; top += kChainPiece) links[chain[top]] = chain[top - 1];
  StoreImage image(path);
  image.setParents(links);
  return image.save(path);
}

// Turns every XBLOCK of the store into one that names itself in each of its
// entries and claims the largest size there is; every other one becomes an
// XXBLOCK doing the same. Answers the number changed.
inline size_t makeDataTreesSelfReferring(StoreImage& image) {
  size_t changed = 0;
  for (uint64_t bid : image.dataTreeBlocks(1)) {
    const std::vector<uint8_t> data = image.blockData(bid);
    const size_t entries = (data.size() - image.layout().xblockEntriesOffset) / image.layout().idSize;
    const uint8_t level = changed % 2 == 0 ? 1 : 2;
    image.rewriteBlock(bid, ndb::testing::internalBlock(image.layout(), ndb::kBlockTypeData, level, std::vector<uint64_t>(entries, bid), 0xFFFFFFFFu));
    ++changed;
  }
  return changed;
}

// Turns the XBLOCK of the first table row matrix (a subnode of the LTP NID
// type) into an XXBLOCK whose entries all name one new XBLOCK, whose entries
// all name the first data block of the old one: the table claims far more
// rows than the file holds. Answers false when no row matrix has an XBLOCK.
inline bool makeDataTreeRepeatBlocks(StoreImage& image) {
  const std::vector<uint64_t> trees = image.subnodeDataTrees(veltra::ltp::kNidTypeLtp);
  if (trees.empty()) return false;
  const ndb::NdbLayout& layout = image.layout();
  const std::vector<uint8_t> old = image.blockData(trees.front());
  const size_t entries = (old.size() - layout.xblockEntriesOffset) / layout.idSize;
  const uint64_t firstData = ndb::loadLe(old.data() + layout.xblockEntriesOffset, layout.idSize);
  const uint64_t repeating = image.unusedInternalBid();
  image.appendBlock(repeating, ndb::testing::internalBlock(layout, ndb::kBlockTypeData, 1,
                                                          std::vector<uint64_t>(layout.bidsPerXBlock(), firstData),
                                                          0xFFFFFFFFu));
  image.rewriteBlock(trees.front(), ndb::testing::internalBlock(layout, ndb::kBlockTypeData, 2,
                                                                std::vector<uint64_t>(entries, repeating), 0xFFFFFFFFu));
  return true;
}

// Writes to `target` the store at `source` as `damage` changes it; false
// when the changed image cannot be saved.
inline bool writeDamagedCopy(const std::string& source, const std::string& target,
                             const std::function<void(StoreImage&)>& damage) {
  StoreImage image(source);
  damage(image);
  return image.save(target);
}

}  // namespace pelorin::test::crafted
