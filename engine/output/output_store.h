// OutputStore writes one output volume after another through the PST writer:
// for each volume a new store file at the volume's path with its standard
// folders. close() completes the volume's file; open() always begins with
// close(). One recovery at a time per process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/output/output_kind.h"
#include "engine/prop/property_value.h"

namespace veltra::pst {
class PstFolder;
class PstStore;
}  // namespace veltra::pst

namespace veltra::output {

class OutputStore {
 public:
  OutputStore();
  // Closes what is still open.
  ~OutputStore();
  OutputStore(const OutputStore&) = delete;
  OutputStore& operator=(const OutputStore&) = delete;

  // Creates a new store file named `displayName` of the `kind` layout for
  // `path`, which replaces a regular file there only when close() completes
  // it. True when the store and at least its IPM subtree are open.
  bool open(const std::string& path, const std::string& displayName, OutputKind kind);
  // Completes the store file and puts it at its path. Harmless when nothing
  // is open. False when the volume's file could not be completed (a broken
  // file, writeFailure(), never can; or its hidden name or folder was removed
  // while it was written), and then it never takes the path. lastError()
  // says why, naming the file.
  bool close();
  // Gives the open volume up: its file never takes its path.
  void discard();

  // Why the open volume's file could not be written (its path and the
  // system's reason); empty while it could. Once set, the volume can only be
  // discarded.
  std::string writeFailure() const;
  // Whether the volume's store is close to the largest size its format
  // allows (only an ANSI store has one); a new volume should begin.
  bool nearlyFull() const;
  // Whether the volume's format limits its size (an ANSI store).
  bool sizeLimited() const;
  // The current size of the volume's file, as the open file tells it; 0
  // when no volume is open.
  uint64_t fileSize() const;
  // The open volume's store, null when none is open.
  pst::PstStore* pstStore() const { return store_.get(); }
  // The Inbox's display name, empty when the store has no Inbox.
  const std::string& inboxName() const { return inboxName_; }
  // The standard folder reported under `tag` (0x00000102 for the Inbox,
  // PR_IPM_SUBTREE_ENTRYID, ...), null when the store has none.
  pst::PstFolder* folder(prop::ULONG tag) const;
  // A new group folder below the IPM subtree, named by nextGroupFolderName;
  // null on failure.
  pst::PstFolder* createGroupFolder();

  // The operating system's reason why the last open() could not create the
  // volume's file ("Permission denied", "No space left on device", ...),
  // empty when it failed for another reason or did not fail; after a failed
  // close(), why the volume could not be completed.
  const std::string& lastError() const { return lastError_; }
  bool unicode() const { return kind_ == OutputKind::Unicode; }

 private:
  // open() once the path is free: the store and its standard folders.
  bool openVolume(const std::string& path, const std::string& displayName);

  std::unique_ptr<pst::PstStore> store_;
  std::map<prop::ULONG, pst::PstFolder*> folders_;
  std::string inboxName_;
  std::string storePath_;
  OutputKind kind_ = OutputKind::Ansi;
  std::string lastError_;
};

}  // namespace veltra::output
