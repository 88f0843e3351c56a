// Profiles, message services and sessions. Profiles live in a process-wide
// registry while the layer is initialised: each has its PST services, and a
// configured service holds its open store file until the store is logged
// off, the profile deleted or the layer uninitialised.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/mapi/mapi.h"
#include "engine/mapi/memory_table.h"
#include "engine/mapi/store_objects.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/store.h"

namespace veltra::mapi {
namespace {

constexpr const char* kAnsiService = "MSPST MS";
constexpr const char* kUnicodeService = "MSUPST MS";

// Identifies entry IDs of message stores handed out by this layer: the
// provider UID of the personal-folder services.
constexpr uint8_t kStoreProviderUid[16] = {0x4E, 0x49, 0x54, 0x41, 0xF9, 0xBF, 0xB8, 0x01,
                                           0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00};
constexpr size_t kStoreEntryIdSize = 4 + 16 + 16;

struct Service {
  MAPIUID uid{};
  bool unicode = false;
  std::string displayName;
  std::string path;
  std::shared_ptr<pst::PstStore> store;
};

struct Profile {
  std::vector<std::shared_ptr<Service>> services;  // in creation order
};

struct Registry {
  int initialised = 0;
  std::map<std::string, Profile> profiles;
  uint32_t nextServiceNumber = 1;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

Profile* findProfile(const char* name) {
  if (name == nullptr) return nullptr;
  auto found = registry().profiles.find(name);
  return found == registry().profiles.end() ? nullptr : &found->second;
}

void closeStores(Profile& profile) {
  for (const std::shared_ptr<Service>& service : profile.services) {
    if (service->store && !service->store->closed()) service->store->close();
    service->store.reset();
  }
}

std::string text8(const SPropValue& value) {
  return value.Value.lpszA == nullptr ? std::string() : std::string(value.Value.lpszA);
}

std::vector<uint8_t> storeEntryId(const Service& service) {
  std::vector<uint8_t> id(kStoreEntryIdSize, 0);
  std::memcpy(id.data() + 4, kStoreProviderUid, 16);
  std::memcpy(id.data() + 20, service.uid.ab, 16);
  return id;
}

ndb::NodeEncoding cryptOf(ULONG encryption) {
  if (encryption & PSTF_NO_ENCRYPTION) return ndb::NodeEncoding::None;
  if (encryption & PSTF_BEST_ENCRYPTION) return ndb::NodeEncoding::Cyclic;
  return ndb::NodeEncoding::Permute;
}

class ServiceAdmin : public RefCounted<IMsgServiceAdmin> {
 public:
  explicit ServiceAdmin(std::string profile) : profile_(std::move(profile)) {}

  HRESULT CreateMsgService(const char* service, const char*, ULONG, ULONG) override {
    Profile* profile = findProfile(profile_.c_str());
    if (profile == nullptr) return MAPI_E_NOT_FOUND;
    if (service == nullptr) return MAPI_E_INVALID_PARAMETER;
    bool unicode = std::strcmp(service, kUnicodeService) == 0;
    if (!unicode && std::strcmp(service, kAnsiService) != 0) return MAPI_E_NOT_FOUND;
    auto created = std::make_shared<Service>();
    created->unicode = unicode;
    uint32_t number = registry().nextServiceNumber++;
    static constexpr uint8_t kUidBase[12] = {0x56, 0x45, 0x4C, 0x54, 0x52, 0x41,
                                             0x53, 0x56, 0x43, 0x00, 0x01, 0x02};
    std::memcpy(created->uid.ab, kUidBase, sizeof kUidBase);
    std::memcpy(created->uid.ab + 12, &number, 4);
    profile->services.push_back(std::move(created));
    return S_OK;
  }

  HRESULT GetMsgServiceTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    Profile* profile = findProfile(profile_.c_str());
    if (profile == nullptr) return MAPI_E_NOT_FOUND;
    ComPtr<MemoryTable> rows(new MemoryTable());
    for (auto it = profile->services.rbegin(); it != profile->services.rend(); ++it) {
      const Service& service = **it;
      SPropValue values[3]{};
      values[0].ulPropTag = PR_SERVICE_UID;
      values[0].Value.bin.cb = sizeof service.uid.ab;
      values[0].Value.bin.lpb = const_cast<uint8_t*>(service.uid.ab);
      values[1].ulPropTag = PR_SERVICE_NAME;
      values[1].Value.lpszA = const_cast<char*>(service.unicode ? kUnicodeService : kAnsiService);
      values[2].ulPropTag = PR_DISPLAY_NAME;
      values[2].Value.lpszA = const_cast<char*>(service.displayName.c_str());
      HRESULT result = rows->addRow(values, 3);
      if (failed(result)) return result;
    }
    *table = rows.detach();
    return S_OK;
  }

  HRESULT ConfigureMsgService(const MAPIUID* uid, ULONG, ULONG, ULONG valueCount,
                              const SPropValue* values) override {
    Profile* profile = findProfile(profile_.c_str());
    if (profile == nullptr) return MAPI_E_NOT_FOUND;
    if (uid == nullptr || (values == nullptr && valueCount != 0)) return MAPI_E_INVALID_PARAMETER;
    Service* service = nullptr;
    for (const std::shared_ptr<Service>& candidate : profile->services) {
      if (std::memcmp(candidate->uid.ab, uid->ab, 16) == 0) service = candidate.get();
    }
    if (service == nullptr) return MAPI_E_NOT_FOUND;
    // A configured service keeps its store; it cannot be pointed elsewhere.
    if (service->store) return MAPI_E_NO_SUPPORT;
    std::string path;
    std::string displayName;
    std::string newPassword;
    ULONG encryption = PSTF_COMPRESSABLE_ENCRYPTION;  // the mail client's default
    for (ULONG i = 0; i < valueCount; ++i) {
      switch (values[i].ulPropTag) {
        case PR_PST_PATH: path = text8(values[i]); break;
        case PR_DISPLAY_NAME: displayName = text8(values[i]); break;
        case PR_PST_ENCRYPTION: encryption = values[i].Value.ul; break;
        case PR_PST_PW_SZ_NEW: newPassword = text8(values[i]); break;
        default: break;  // remembering or checking a password needs nothing here
      }
    }
    if (path.empty()) return MAPI_E_UNCONFIGURED;
    // Protecting a new store with a password is not offered.
    if (!newPassword.empty()) return MAPI_E_NO_SUPPORT;
    std::string error;
    std::unique_ptr<pst::PstStore> store =
        pst::PstStore::create(path, service->unicode ? ndb::LayoutKind::Unicode : ndb::LayoutKind::Ansi,
                              cryptOf(encryption), displayName, &error);
    if (!store) return MAPI_E_DISK_ERROR;
    service->path = path;
    service->displayName = displayName;
    service->store = std::move(store);
    return S_OK;
  }

 private:
  std::string profile_;
};

class ProfAdmin : public RefCounted<IProfAdmin> {
 public:
  HRESULT CreateProfile(const char* name, const char*, ULONG, ULONG) override {
    if (registry().initialised == 0) return MAPI_E_NOT_INITIALIZED;
    if (name == nullptr || name[0] == 0) return MAPI_E_INVALID_PARAMETER;
    if (findProfile(name) != nullptr) return MAPI_E_NO_ACCESS;
    registry().profiles.emplace(name, Profile{});
    return S_OK;
  }

  HRESULT DeleteProfile(const char* name, ULONG) override {
    Profile* profile = findProfile(name);
    if (profile == nullptr) return MAPI_E_NOT_FOUND;
    closeStores(*profile);
    registry().profiles.erase(name);
    return S_OK;
  }

  HRESULT AdminServices(const char* name, const char*, ULONG, ULONG, IMsgServiceAdmin** admin) override {
    if (admin == nullptr) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    if (findProfile(name) == nullptr) return MAPI_E_NOT_FOUND;
    *admin = new ServiceAdmin(name);
    return S_OK;
  }
};

class Session : public RefCounted<IMAPISession> {
 public:
  explicit Session(std::string profile) : profile_(std::move(profile)) {}

  HRESULT GetMsgStoresTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    Profile* profile = live();
    if (profile == nullptr) return MAPI_E_END_OF_SESSION;
    ComPtr<MemoryTable> rows(new MemoryTable());
    bool first = true;
    for (const std::shared_ptr<Service>& service : profile->services) {
      if (!service->store) continue;
      std::vector<uint8_t> entryId = storeEntryId(*service);
      const prop::GUID& recordKey = service->store->recordKey();
      SPropValue values[5]{};
      values[0].ulPropTag = PR_DEFAULT_STORE;
      values[0].Value.b = first ? 1 : 0;
      values[1].ulPropTag = PR_ENTRYID;
      values[1].Value.bin = {static_cast<ULONG>(entryId.size()), entryId.data()};
      values[2].ulPropTag = PR_DISPLAY_NAME;
      values[2].Value.lpszA = const_cast<char*>(service->displayName.c_str());
      values[3].ulPropTag = PR_MDB_PROVIDER;
      values[3].Value.bin = {16, const_cast<uint8_t*>(kStoreProviderUid)};
      values[4].ulPropTag = PR_RECORD_KEY;
      values[4].Value.bin = {sizeof recordKey,
                             reinterpret_cast<uint8_t*>(const_cast<prop::GUID*>(&recordKey))};
      HRESULT result = rows->addRow(values, 5);
      if (failed(result)) return result;
      first = false;
    }
    *table = rows.detach();
    return S_OK;
  }

  HRESULT OpenMsgStore(ULONG, ULONG entryIdSize, const ENTRYID* entryId, const IID* iid, ULONG,
                       IMsgStore** store) override {
    if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    if (iid != nullptr && !(*iid == IID_IMsgStore || *iid == IID_IMAPIProp || *iid == IID_IUnknown)) {
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    Profile* profile = live();
    if (profile == nullptr) return MAPI_E_END_OF_SESSION;
    const auto* bytes = reinterpret_cast<const uint8_t*>(entryId);
    if (bytes == nullptr || entryIdSize != kStoreEntryIdSize || std::memcmp(bytes + 4, kStoreProviderUid, 16) != 0) {
      return MAPI_E_INVALID_ENTRYID;
    }
    for (const std::shared_ptr<Service>& service : profile->services) {
      if (std::memcmp(service->uid.ab, bytes + 20, 16) != 0) continue;
      if (!service->store) return MAPI_E_NOT_FOUND;
      // A store file once completed is not opened again.
      if (service->store->closed()) return MAPI_E_NO_SUPPORT;
      *store = new MsgStore(service->store);
      return S_OK;
    }
    return MAPI_E_NOT_FOUND;
  }

  HRESULT Logoff(ULONG, ULONG, ULONG) override {
    loggedOff_ = true;
    return S_OK;
  }

 private:
  Profile* live() const { return loggedOff_ ? nullptr : findProfile(profile_.c_str()); }

  std::string profile_;
  bool loggedOff_ = false;
};

}  // namespace

HRESULT MAPIInitialize(void*) {
  ++registry().initialised;
  return S_OK;
}

void MAPIUninitialize() {
  Registry& state = registry();
  if (state.initialised == 0) return;
  if (--state.initialised > 0) return;
  for (auto& [name, profile] : state.profiles) closeStores(profile);
  state.profiles.clear();
}

HRESULT MAPIAdminProfiles(ULONG, IProfAdmin** admin) {
  if (admin == nullptr) return MAPI_E_INVALID_PARAMETER;
  *admin = nullptr;
  if (registry().initialised == 0) return MAPI_E_NOT_INITIALIZED;
  *admin = new ProfAdmin();
  return S_OK;
}

HRESULT MAPILogonEx(ULONG, const char* profileName, const char*, ULONG flags, IMAPISession** session) {
  if (session == nullptr) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  if (registry().initialised == 0) return MAPI_E_NOT_INITIALIZED;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (findProfile(profileName) == nullptr) return MAPI_E_LOGON_FAILED;
  *session = new Session(profileName);
  return S_OK;
}

}  // namespace veltra::mapi
