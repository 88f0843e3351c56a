#include "engine/output/output_store.h"

#include <cerrno>
#include <cstring>

#include "engine/output/folder_names.h"
#include "engine/output/folder_operations.h"
#include "engine/output/output_path.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/folder.h"
#include "engine/pst/store.h"

namespace veltra::output {
namespace {

// The block encoding of a new volume: the Unicode provider takes the mail
// client's default, compressible encoding; the 8-bit one is configured with
// none.
ndb::NodeEncoding volumeEncoding(OutputKind kind) {
  return kind == OutputKind::Unicode ? ndb::NodeEncoding::Permute : ndb::NodeEncoding::None;
}

// The standard folders of the IPM subtree, made where missing, by the tag
// the store reports each under (0x00000102 for the Inbox).
std::map<prop::ULONG, pst::PstFolder*> standardFolders(pst::PstStore& store) {
  std::map<prop::ULONG, pst::PstFolder*> folders;
  for (const pst::StandardFolderEntry& entry : store.validateIpmSubtree(nullptr)) {
    folders[entry.tag] = store.standardFolder(entry.folder, false);
  }
  return folders;
}

}  // namespace

OutputStore::OutputStore() = default;

OutputStore::~OutputStore() { close(); }

bool OutputStore::open(const std::string& path, const std::string& displayName, OutputKind kind) {
  kind_ = kind;
  close();
  lastError_.clear();
  if (!prepareOutputPath(path, &lastError_)) return false;
  if (openVolume(path, displayName)) return true;
  // Whatever of the volume's file was made never takes the path.
  const std::string reason = lastError_;
  discard();
  lastError_ = reason;
  return false;
}

bool OutputStore::openVolume(const std::string& path, const std::string& displayName) {
  // The writer reports a file it cannot create only as a failure; the
  // operating system's reason is still in errno right after the call.
  errno = 0;
  std::string error;
  store_ = pst::PstStore::create(path, unicode() ? ndb::LayoutKind::Unicode : ndb::LayoutKind::Ansi,
                                 volumeEncoding(kind_), displayName, &error);
  if (!store_) {
    if (errno != 0) lastError_ = std::strerror(errno);
    return false;
  }
  storePath_ = path;
  folders_ = standardFolders(*store_);
  inboxName_ = folderDisplayName(folder(prop::PR_IPM_INBOX_ENTRYID));
  return folders_.count(prop::PR_IPM_SUBTREE_ENTRYID) != 0;
}

bool OutputStore::close() {
  lostFolders_.volumeClosed();
  groupFolders_.volumeClosed();
  folders_.clear();
  inboxName_.clear();
  bool completed = true;
  if (store_ && !store_->closed() && !store_->close()) {
    completed = false;
    lastError_ = !store_->lastError().empty() ? store_->lastError() : "cannot complete " + storePath_;
  }
  store_.reset();
  storePath_.clear();
  return completed;
}

void OutputStore::discard() {
  if (store_) store_->abandon();
  close();
  lastError_.clear();
}

std::string OutputStore::writeFailure() const { return store_ ? store_->writeFailure() : std::string(); }

bool OutputStore::nearlyFull() const { return store_ && store_->nearlyFull(); }

bool OutputStore::sizeLimited() const { return store_ && store_->sizeLimited(); }

uint64_t OutputStore::fileSize() const { return store_ ? store_->sizeOnDisk() : 0; }

pst::PstFolder* OutputStore::folder(prop::ULONG tag) const {
  const auto found = folders_.find(tag);
  return found != folders_.end() ? found->second : nullptr;
}

pst::PstFolder* OutputStore::createLostFolder(pst::PstFolder* parent) {
  return parent != nullptr ? parent->createFolder(lostFolders_.next(), true) : nullptr;
}

void OutputStore::lostFolderNamed(const pst::PstFolder* folder) {
  if (folder != nullptr) lostFolders_.taken(folder->nid(), folderDisplayName(folder));
}

pst::PstFolder* OutputStore::createGroupFolder() {
  pst::PstFolder* subtree = folder(prop::PR_IPM_SUBTREE_ENTRYID);
  const std::string name = groupFolders_.next();
  pst::PstFolder* group = subtree != nullptr ? subtree->createFolder(name, true) : nullptr;
  if (group != nullptr) groupFolders_.taken(group->nid(), name);
  return group;
}

bool OutputStore::removeEmptyFolder(pst::PstFolder* folder) {
  const uint32_t nid = folder != nullptr ? folder->nid() : 0;
  if (!deleteEmptyFolder(folder)) return false;
  lostFolders_.released(nid);
  groupFolders_.released(nid);
  return true;
}

}  // namespace veltra::output
