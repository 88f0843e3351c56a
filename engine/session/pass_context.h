// What every recovery pass works with while one output volume is open: the
// session (options, maps, reports, volumeFull), the chosen source reader and
// the output store with the open volume.
#pragma once

#include <memory>
#include <string>

#include "engine/ndb/ndb_reader.h"
#include "engine/output/output_store.h"
#include "engine/session/item_report.h"
#include "engine/session/read_ahead.h"
#include "engine/session/recovery_session.h"

namespace veltra::session {

struct PassContext {
  RecoverySession& session;
  ndb::NdbReader& reader;
  output::OutputStore& store;
  // Folders being written, one inside the other; bounds the recursion on
  // folder chains of any depth.
  unsigned folderDepth = 0;
  // Set while an advanced method fills its group folder: a folder found
  // there that ends up empty is an older or loose copy that holds nothing
  // but its name, and is not kept.
  bool fillingGroupFolder = false;
  // The group folder of the advanced method that runs, once targetFolder
  // has made it; null before.
  pst::PstFolder* groupFolder = nullptr;
  // Set while a sweep gathers older copies and loose data: a message that
  // repeats one already written is left out (unless the options keep
  // repeats).
  bool leavingOutRepeats = false;
  // Messages and orphan attachments written to this volume so far.
  uint32_t itemsInVolume = 0;
  // The volume as the report names it; empty in a dry run, which writes none.
  std::string volumePath{};
  // The output folder being filled: its names below the IPM subtree,
  // joined with '/'.
  std::string folderPath{};
  // Where the sweep now running finds its items.
  ItemOrigin origin = ItemOrigin::OwnFolder;
  // The report row of the message being written (with all it holds); null
  // between messages.
  ItemFacts* item = nullptr;

  // The read-ahead workers of a run of several threads, made at the first
  // call; null for one thread.
  ReadAheadPool* readAheadPool();
  std::unique_ptr<ReadAheadPool> readAhead{};

  bool unicodeOutput() const { return session.outputKind == output::OutputKind::Unicode; }
  // The folder an item or folder goes to: `target`, or for kGroupFolder
  // while an advanced method runs, its group folder, made now when this is
  // its first item (and the report's folder path then starts at it); null
  // when there is none.
  pst::PstFolder* targetFolder(pst::PstFolder* target);
  // A dry run reads every item as a real run does and creates nothing in the
  // output store but its folders.
  bool dryRun() const { return session.options.dryRun != 0; }
};

// The target the advanced methods give their items: the group folder of the
// running method, which PassContext::targetFolder makes when the first item
// arrives.
inline constexpr pst::PstFolder* kGroupFolder = nullptr;

// Makes the context's folder path that of an output folder for as long as
// the scope lives: the path of the folder being filled and the folder's
// name, or for a folder at the top of the tree (a standard folder, or one
// bound to the source's by name) its name alone; the IPM subtree has none.
class FolderScope {
 public:
  FolderScope(PassContext& context, const pst::PstFolder* folder, bool atTop);
  ~FolderScope() { context_.folderPath = std::move(outer_); }
  FolderScope(const FolderScope&) = delete;
  FolderScope& operator=(const FolderScope&) = delete;

 private:
  PassContext& context_;
  std::string outer_;
};

}  // namespace veltra::session
