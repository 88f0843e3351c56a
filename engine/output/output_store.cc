#include "engine/output/output_store.h"

#include "engine/mapi/mapi.h"
#include "engine/mapi/store_objects.h"
#include "engine/output/folder_names.h"
#include "engine/output/folder_operations.h"
#include "engine/output/output_path.h"
#include "engine/output/temporary_profile.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"

namespace veltra::output {

namespace {

constexpr uint8_t kUnicodeFormat = 0x40;

}  // namespace

OutputStore::~OutputStore() { close(); }

bool OutputStore::initialiseMapi() { return mapi::MAPIInitialize(nullptr) == prop::S_OK; }

bool OutputStore::open(const std::string& path, prop::ULONG encryption, const std::string& displayName,
                       const std::string& newPassword, uint8_t formatChar) {
  path_ = path;
  encryption_ = encryption;
  displayName_ = displayName;
  newPassword_ = newPassword;
  formatChar_ = formatChar;
  unicode_ = formatChar == kUnicodeFormat;
  close();
  lastError_.clear();
  if (!prepareOutputPath(path_, &lastError_)) return false;
  if (openVolume()) return true;
  // Whatever of the volume's file was made never takes the path.
  const std::string reason = lastError_;
  if (written_ != nullptr) written_->abandon();
  close();
  lastError_ = reason;
  return false;
}

bool OutputStore::openVolume() {
  char* profilePassword = nullptr;
  if (prop::failed(createTemporaryProfile(path_, encryption_, displayName_, newPassword_, unicode_, &profileName_,
                                          &profilePassword, &lastError_))) {
    return false;
  }
  const prop::HRESULT logon =
      mapi::MAPILogonEx(0, profileName_, profilePassword,
                        mapi::MAPI_EXTENDED | mapi::MAPI_EXPLICIT_PROFILE | mapi::MAPI_NEW_SESSION, session_.out());
  prop::MAPIFreeBuffer(profilePassword);
  if (prop::failed(logon)) return false;

  prop::ULONG entryIdSize = 0;
  mapi::ENTRYID* entryId = nullptr;
  if (prop::failed(findDefaultStore(session_.get(), &entryIdSize, &entryId))) return false;
  const prop::HRESULT opened = session_->OpenMsgStore(0, entryIdSize, entryId, nullptr,
                                                      mapi::MDB_WRITE | mapi::MAPI_BEST_ACCESS, store_.out());
  prop::MAPIFreeBuffer(entryId);
  if (prop::failed(opened)) return false;
  if (auto* ours = dynamic_cast<mapi::MsgStore*>(store_.get())) written_ = &ours->pstStore();

  prop::ULONG count = 0;
  prop::MapiBuffer<prop::SPropValue> values;
  if (prop::failed(mapi::HrValidateIPMSubtree(store_.get(), mapi::MAPI_FORCE_CREATE | mapi::MAPI_FULL_IPM_TREE,
                                              &count, values.out(), nullptr)) ||
      count == 0 || !values) {
    return false;
  }
  folders_ = openStandardFolders(store_.get(), count, values.get());
  values.reset();

  mapi::IMAPIFolder* inbox = nullptr;
  if (findFolder(prop::PR_IPM_INBOX_ENTRYID, &inbox)) inboxName_ = mapiStringProperty(inbox, prop::propId(prop::PR_DISPLAY_NAME));
  storePath_ = path_;
  return folders_.count(prop::PR_IPM_SUBTREE_ENTRYID) != 0;
}

bool OutputStore::close() {
  folders_.clear();
  inboxName_.clear();
  bool completed = true;
  if (store_) {
    prop::ULONG flags = mapi::LOGOFF_NO_WAIT;
    if (prop::failed(store_->StoreLogoff(&flags))) {
      completed = false;
      lastError_ = written_ != nullptr && !written_->lastError().empty() ? written_->lastError()
                                                                          : "cannot complete " + storePath_;
    }
    store_.reset();
  }
  written_ = nullptr;
  storePath_.clear();
  if (session_) {
    session_->Logoff(0, 0, 0);
    session_.reset();
  }
  if (profileName_ != nullptr) {
    deleteTemporaryProfile(profileName_);
    prop::MAPIFreeBuffer(profileName_);
    profileName_ = nullptr;
  }
  return completed;
}

std::string OutputStore::writeFailure() const {
  return written_ != nullptr ? written_->writeFailure() : std::string();
}

bool OutputStore::nearlyFull() const { return written_ != nullptr && written_->nearlyFull(); }

void OutputStore::discard() {
  if (written_ != nullptr) written_->abandon();
  close();
  lastError_.clear();
}

void OutputStore::shutdown() {
  close();
  mapi::MAPIUninitialize();
}

uint64_t OutputStore::fileSize() const { return written_ != nullptr ? written_->sizeOnDisk() : 0; }

bool OutputStore::findFolder(prop::ULONG tag, mapi::IMAPIFolder** folder) const {
  auto found = folders_.find(tag);
  if (found == folders_.end()) return false;
  *folder = found->second.get();
  return true;
}

mapi::IMAPIFolder* OutputStore::createGroupFolder() {
  mapi::IMAPIFolder* subtree = nullptr;
  if (!findFolder(prop::PR_IPM_SUBTREE_ENTRYID, &subtree)) return nullptr;
  const std::string name = nextGroupFolderName();
  mapi::IMAPIFolder* folder = nullptr;
  if (prop::failed(subtree->CreateFolder(mapi::FOLDER_GENERIC, name.c_str(), nullptr, nullptr,
                                         mapi::OPEN_IF_EXISTS | mapi::MAPI_DEFERRED_ERRORS, &folder)) ||
      folder == nullptr) {
    mapi::UlRelease(folder);
    return nullptr;
  }
  folder->SaveChanges(mapi::KEEP_OPEN_READWRITE | mapi::MAPI_DEFERRED_ERRORS);
  return folder;
}

bool OutputStore::deleteGroupFolder(mapi::IMAPIFolder* folder) {
  mapi::IMAPIFolder* subtree = nullptr;
  if (folder == nullptr || !findFolder(prop::PR_IPM_SUBTREE_ENTRYID, &subtree)) return false;
  return deleteFolder(folder, subtree);
}

}  // namespace veltra::output
