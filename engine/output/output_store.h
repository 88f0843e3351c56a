// OutputStore writes one output volume after another through the PST writer:
// for each volume a new store file at the volume's path with its standard
// folders. close() completes the volume's file; open() always begins with
// close(). One OutputStore serves one recovery.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/base/string_table.h"
#include "engine/output/folder_names.h"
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
  // The folders the passes name themselves, numbered from 1 for each
  // recovery (one OutputStore serves all its volumes; see FolderNumbers).
  // A new folder below `parent` under the next lost-folder name, for a
  // source folder that may still give it a name of its own; null on failure.
  pst::PstFolder* createLostFolder(pst::PstFolder* parent);
  // `folder`, made by createLostFolder, has taken what names it: it uses the
  // lost-folder number when it kept its placeholder name.
  void lostFolderNamed(const pst::PstFolder* folder);
  // A new group folder below the IPM subtree under the next group number;
  // null on failure.
  pst::PstFolder* createGroupFolder();
  // Deletes `folder` when it holds no subfolder and no message
  // (deleteEmptyFolder); the number it took, when no later folder took one,
  // is the next again. True when it was deleted.
  bool removeEmptyFolder(pst::PstFolder* folder);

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
  FolderNumbers lostFolders_{base::kStringLostFolderName};
  FolderNumbers groupFolders_{base::kStringGroupFolderName};
};

}  // namespace veltra::output
