/*
 * Writes the nodes a new store needs besides its folders, each under a fixed NID. The helpers
 * build a node's whole content in memory, and writeStoreSkeleton hands it to the node database
 * writer: first the empty table templates, then the receive-folder table with its single row, then
 * the search and index nodes. Nothing is kept between calls, so the content depends on the
 * StoreSkeleton alone. The order of its folder lists matters, because they are written as given
 * and the last indexed folder is marked differently.
 */
#include "engine/pst/store_skeleton.h"

#include <cstring>

#include "engine/ltp/ltp_format.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/node_database_writer.h"
#include "engine/pst/table_context_builder.h"
#include "engine/pst/table_templates.h"

namespace veltra::pst {
namespace {

// Special internal nodes.
constexpr uint32_t kNidSearchManagementQueue = 0x1E1;
constexpr uint32_t kNidSearchActivityList = 0x201;
constexpr uint32_t kNidSearchDomainObject = 0x261;
constexpr uint32_t kNidIndexRoot = 0xC01;
constexpr uint32_t kNidIndexHeap = 0xE01;
constexpr uint32_t kNidIndexQueue1 = 0xE41;
constexpr uint32_t kNidIndexQueue2 = 0xEC1;
constexpr uint32_t kNidIndexFolders = 0xEE1;
constexpr uint32_t kNidIndexState = 0xF01;
constexpr uint32_t kNidIndexQueue3 = 0xF21;

// The two heaps of the search index as the client leaves them in a new store:
// an empty B-tree on a heap of client type 0x9C, and a 32-byte header with an
// empty B-tree on a heap of client type 0xCC.
constexpr uint8_t kIndexRootHeap[] = {0x18, 0x00, 0xEC, 0x9C, 0x20, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xB5, 0x10,
                                      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                      0x00, 0x0C, 0x00, 0x10, 0x00, 0x18, 0x00};
constexpr uint8_t kIndexHeap[] = {
    0x4C, 0x00, 0xEC, 0xCC, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB3, 0x48, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xE2, 0x01, 0x00, 0x00, 0xB5, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x0C, 0x00, 0x44, 0x00, 0x4C, 0x00};

NodeContent bytesContent(const uint8_t* bytes, size_t size) {
  NodeContent content;
  content.data.assign(bytes, bytes + size);
  return content;
}

// Appends through a 4-byte buffer so that the bytes get storeU32's order, not the order of the
// machine this runs on.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  ltp::storeU32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}


// One 28-byte record per folder: its NID, then the index state of the folder
// (the common-views folder, the last one a new store lists, in state 2).
NodeContent indexFoldersContent(const std::vector<uint32_t>& folders) {
  NodeContent content;
  for (size_t i = 0; i < folders.size(); ++i) {
    putU32(content.data, folders[i]);
    // The NID's 4 bytes, these 14 zeros and the 10-byte tail make up the 28 bytes, which puts the
    // state at offset 21 of the record.
    content.data.insert(content.data.end(), 14, 0);
    // The state goes by position, not by NID: three folders give 1, 1, 2 in 84 bytes, and a single
    // folder gets 2. The caller must therefore keep the common-views folder last. An empty list
    // gives a node without data.
    const uint8_t state = (i + 1 == folders.size()) ? 2 : 1;
    const uint8_t tail[10] = {0x04, 0x00, 0x00, state, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    content.data.insert(content.data.end(), tail, tail + 10);
  }
  return content;
}

// Builds a fixed 104-byte record with no field names or lengths in it, so the order of the appends
// is the layout: the two identifiers begin at offsets 40 and 56, the creation time at 80. Adding
// or dropping a field shifts everything after it.
NodeContent indexStateContent(const StoreSkeleton& skeleton) {
  NodeContent content;
  putU32(content.data, 8);
  content.data.insert(content.data.end(), 24, 0);
  const uint8_t flags[12] = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  content.data.insert(content.data.end(), flags, flags + 12);
  ltp::appendGuid(content.data, skeleton.indexIds[0]);
  ltp::appendGuid(content.data, skeleton.indexIds[1]);
  putU32(content.data, 0x6A);
  putU32(content.data, 2);
  // Low half first, so that the two halves read as one little-endian 64-bit time.
  putU32(content.data, skeleton.created.dwLowDateTime);
  putU32(content.data, skeleton.created.dwHighDateTime);
  putU32(content.data, 0);
  putU32(content.data, 5);
  putU32(content.data, 5);
  putU32(content.data, 0);
  return content;
}

// The result has column descriptions but no rows. Without rows build() makes no row matrix and
// takes no NID from the allocator, so a throwaway one is enough.
NodeContent emptyTable(TableTemplate table, LayoutKind format) {
  TableContextBuilder builder(format, tableColumns(table, format));
  SubnodeNidAllocator subnodes;
  return builder.build(subnodes);
}

}  // namespace

void writeStoreSkeleton(NodeDatabaseWriter& writer, const StoreSkeleton& skeleton) {
  const LayoutKind format = skeleton.format;
  // ReceiveFolders is left out of this list because its table gets a row and is built separately
  // below.
  for (TableTemplate table :
       {TableTemplate::Hierarchy, TableTemplate::Contents, TableTemplate::AssociatedContents,
        TableTemplate::SearchContents, TableTemplate::OutgoingQueue, TableTemplate::Attachments,
        TableTemplate::Recipients, TableTemplate::Template6B6, TableTemplate::Template6D7,
        TableTemplate::Template6F8}) {
    writer.putNode(tableTemplateNid(table), 0, emptyTable(table, format));
  }

  // Messages of every class (the empty class name) go to the receive folder.
  TableContextBuilder receiveFolders(format, tableColumns(TableTemplate::ReceiveFolders, format));
  prop::SPropValue row[2] = {};
  // The tag's string type has to agree with the union member set below, since the encoder chooses
  // the pointer it reads by the type in the tag.
  row[0].ulPropTag = tagForFormat(prop::PR_MESSAGE_CLASS_W, format);
  // These buffers only have to outlive the setRow call, which copies the stored bytes into the
  // row.
  char emptyText8[1] = {0};
  char16_t emptyText16[1] = {0};
  if (format == LayoutKind::Unicode) {
    row[0].Value.lpszW = emptyText16;
  } else {
    row[0].Value.lpszA = emptyText8;
  }
  row[1].ulPropTag = prop::makeTag(0x6605, prop::PT_LONG);
  row[1].Value.ul = skeleton.receiveFolderNid;
  // setRow silently skips a value whose tag, type included, is not a column of the template, so a
  // wrong tag here would lose the cell without an error.
  receiveFolders.setRow(1, row, 2);
  // Unlike the empty tables, this one does draw on the allocator, as its row matrix goes into a
  // subnode.
  SubnodeNidAllocator subnodes;
  writer.putNode(tableTemplateNid(TableTemplate::ReceiveFolders), 0, receiveFolders.build(subnodes));

  writer.putNode(kNidSearchManagementQueue, 0, NodeContent{});
  NodeContent activity;
  // The list is bare NIDs of 4 bytes each with no count before them, so two search folders give 8
  // bytes and the length of the node tells how many there are.
  for (uint32_t nid : skeleton.searchFolders) putU32(activity.data, nid);
  writer.putNode(kNidSearchActivityList, 0, activity);
  writer.putNode(kNidSearchDomainObject, 0, NodeContent{});

  writer.putNode(kNidIndexRoot, 0, bytesContent(kIndexRootHeap, sizeof(kIndexRootHeap)));
  writer.putNode(kNidIndexHeap, 0, bytesContent(kIndexHeap, sizeof(kIndexHeap)));
  writer.putNode(kNidIndexQueue1, 0, NodeContent{});
  writer.putNode(kNidIndexQueue2, 0, NodeContent{});
  writer.putNode(kNidIndexFolders, 0, indexFoldersContent(skeleton.indexedFolders));
  writer.putNode(kNidIndexState, 0, indexStateContent(skeleton));
  writer.putNode(kNidIndexQueue3, 0, NodeContent{});
}

}  // namespace veltra::pst
