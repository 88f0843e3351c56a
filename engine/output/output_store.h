// OutputStore writes one output volume after another through the messaging
// layer: for each volume a temporary profile with one personal-folder service
// pointing at the volume's path, a session logged on to it, the store opened
// for writing and its standard folders. close() completes the volume's file
// and removes the profile; open() always begins with close(), so a failed or
// repeated open cannot leak a profile. One recovery at a time per process.
#pragma once

#include <cstdint>
#include <string>

#include "engine/mapi/interfaces.h"
#include "engine/mapi/ref_counted.h"
#include "engine/output/standard_folders.h"

namespace veltra::pst {
class PstStore;
}

namespace veltra::output {

class OutputStore {
 public:
  OutputStore() = default;
  // Closes what is still open.
  ~OutputStore();
  OutputStore(const OutputStore&) = delete;
  OutputStore& operator=(const OutputStore&) = delete;

  // Initialises the messaging layer; true only when that succeeds.
  bool initialiseMapi();
  // Creates a new store file for `path`, which replaces a regular file there
  // only when close() completes it.
  // formatChar 0x40 selects the Unicode provider, any other value the 8-bit
  // one. True when the store and at least its IPM subtree are open.
  bool open(const std::string& path, prop::ULONG encryption, const std::string& displayName,
            const std::string& newPassword, uint8_t formatChar);
  // Releases what open() obtained, completing the store file and putting it
  // at its path, and removes the temporary profile. Harmless when nothing is
  // open. False when the volume's file could not be completed (a broken
  // file, writeFailure(), never can; or its hidden name or folder was removed
  // while it was written), and then it never takes the path. lastError()
  // says why, naming the file.
  bool close();
  // Gives the open volume up: its file never takes its path.
  void discard();
  // close(), then uninitialises the messaging layer.
  void shutdown();

  // Why the open volume's file could not be written (its path and the
  // system's reason); empty while it could. Once set, the volume can only be
  // discarded.
  std::string writeFailure() const;
  // Whether the volume's store is close to the largest size its format
  // allows (only an ANSI store has one); a new volume should begin.
  bool nearlyFull() const;
  // The current size of the volume's file, as the open file tells it; 0
  // when no volume is open.
  uint64_t fileSize() const;
  // The open message store of the volume, null when none is open; the
  // output store keeps its reference.
  mapi::IMsgStore* messageStore() const { return store_.get(); }
  // The Inbox's display name, empty when the store has no Inbox.
  const std::string& inboxName() const { return inboxName_; }
  // The open standard folder under `tag` (0x00000102 for the Inbox,
  // PR_IPM_SUBTREE_ENTRYID, ...); the store keeps its reference.
  bool findFolder(prop::ULONG tag, mapi::IMAPIFolder** folder) const;
  // A new group folder below the IPM subtree, named by nextGroupFolderName;
  // the caller owns the reference. Null on failure.
  mapi::IMAPIFolder* createGroupFolder();
  // Deletes an (empty) group folder from the IPM subtree.
  bool deleteGroupFolder(mapi::IMAPIFolder* folder);

  // The operating system's reason why the last open() could not create the
  // volume's file ("Permission denied", "No space left on device", ...),
  // empty when it failed for another reason or did not fail; after a failed
  // close(), why the volume could not be completed.
  const std::string& lastError() const { return lastError_; }
  bool unicode() const { return unicode_; }

 private:
  // open() once the path is free: the profile, the session, the store and
  // its standard folders.
  bool openVolume();

  std::string path_;
  prop::ULONG encryption_ = 0;
  std::string displayName_;
  std::string newPassword_;
  uint8_t formatChar_ = 0x20;
  mapi::ComPtr<mapi::IMAPISession> session_;
  mapi::ComPtr<mapi::IMsgStore> store_;
  // The PST store behind store_, for what the messaging interfaces do not
  // tell (why a write failed, how much room is left, the file's size); null
  // without one.
  pst::PstStore* written_ = nullptr;
  char* profileName_ = nullptr;  // a MAPI buffer
  FolderMap folders_;
  std::string inboxName_;
  std::string storePath_;
  bool unicode_ = false;
  std::string lastError_;
};

}  // namespace veltra::output
