#include "engine/mapi/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/pst/compound_file.h"
#include "engine/mapi/mapi.h"
#include "engine/pst/attachment.h"

namespace veltra::mapi {
namespace {

// Reads the whole regular file open at `fd` from its first byte.
HRESULT readWholeDescriptor(int fd, std::vector<uint8_t>* bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return STG_E_ACCESSDENIED;
  bytes->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return STG_E_READFAULT;
    done += static_cast<size_t>(got);
  }
  return S_OK;
}

// A read-only storage over `bytes` when they form a sound compound file.
HRESULT openCheckedStorage(std::vector<uint8_t> bytes, IStorage** storage) {
  if (!pst::checkCompoundFile(bytes, nullptr)) {
    static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    bool signed_ = bytes.size() >= 512 && std::equal(kSignature, kSignature + 8, bytes.begin());
    return signed_ ? STG_E_DOCFILECORRUPT : STG_E_INVALIDHEADER;
  }
  *storage = new Storage(std::move(bytes));
  return S_OK;
}

}  // namespace

Storage::Storage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

Storage::Storage(std::vector<uint8_t> bytes, pst::PstAttachment& attachment, IUnknown* holder)
    : bytes_(std::move(bytes)), attachment_(&attachment), holder_(ComPtr<IUnknown>::share(holder)) {}

HRESULT Storage::CopyTo(ULONG excludedIidCount, const IID*, const void* excludedNames, IStorage* destination) {
  if (destination == nullptr) return STG_E_INVALIDPARAMETER;
  if (excludedIidCount != 0 || excludedNames != nullptr) return MAPI_E_NO_SUPPORT;
  auto* target = dynamic_cast<Storage*>(destination);
  if (target == nullptr) return MAPI_E_NO_SUPPORT;
  if (target->attachment_ == nullptr) return STG_E_ACCESSDENIED;
  if (target == this) return S_OK;
  target->bytes_ = bytes_;
  target->changed_ = true;
  return S_OK;
}

HRESULT Storage::Commit(ULONG) {
  if (attachment_ == nullptr || !changed_) return S_OK;
  attachment_->setStorageData(bytes_);
  changed_ = false;
  return S_OK;
}

HRESULT StgOpenStorage(const char* path, IStorage* priority, ULONG mode, const void* excludedNames,
                       ULONG, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPARAMETER;
  *storage = nullptr;
  if (path == nullptr || priority != nullptr || excludedNames != nullptr) return STG_E_INVALIDPARAMETER;
  // Only reading is offered: the storages written are those of attachments.
  if ((mode & (STGM_WRITE | STGM_READWRITE)) != 0) return STG_E_ACCESSDENIED;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
  std::vector<uint8_t> bytes;
  const HRESULT result = readWholeDescriptor(fd, &bytes);
  ::close(fd);
  return failed(result) ? result : openCheckedStorage(std::move(bytes), storage);
}

HRESULT StgOpenStorageOnMemory(std::vector<uint8_t> bytes, ULONG mode, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPARAMETER;
  *storage = nullptr;
  if ((mode & (STGM_WRITE | STGM_READWRITE)) != 0) return STG_E_ACCESSDENIED;
  return openCheckedStorage(std::move(bytes), storage);
}

}  // namespace veltra::mapi
