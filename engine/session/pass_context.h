// What every recovery pass works with while one output volume is open: the
// session (options, maps, reports, volumeFull), the chosen source reader and
// the output store with the open volume.
#pragma once

#include "engine/ndb/ndb_reader.h"
#include "engine/output/output_store.h"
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
  // Set while a sweep gathers older copies and loose data: a message that
  // repeats one already written is left out (unless the options keep
  // repeats).
  bool leavingOutRepeats = false;
  // Messages and orphan attachments written to this volume so far.
  uint32_t itemsInVolume = 0;

  bool unicodeOutput() const { return session.outputKind == output::OutputKind::Unicode; }
};

}  // namespace veltra::session
