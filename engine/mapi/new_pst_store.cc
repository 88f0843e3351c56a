#include "engine/mapi/new_pst_store.h"

#include <cstdio>
#include <vector>

#include "engine/mapi/mapi.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"

namespace veltra::mapi {
namespace {

std::string describe(const char* step, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(result));
  return std::string(step) + " failed (0x" + code + ")";
}

}  // namespace

std::unique_ptr<NewPstStore> NewPstStore::create(const std::string& path, bool unicode,
                                                 const std::string& displayName, std::string* error) {
  std::unique_ptr<NewPstStore> store(new NewPstStore());
  std::string why;
  if (failed(store->open(path, unicode, displayName, &why))) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  return store;
}

NewPstStore::~NewPstStore() { close(); }

HRESULT NewPstStore::open(const std::string& path, bool unicode, const std::string& displayName,
                          std::string* error) {
  HRESULT result = MAPIInitialize(nullptr);
  if (failed(result)) return *error = describe("MAPIInitialize", result), result;
  initialised_ = true;
  if (failed(result = MAPIAdminProfiles(0, profiles_.out()))) {
    return *error = describe("MAPIAdminProfiles", result), result;
  }
  for (int i = 0;; ++i) {
    profileName_ = "NewPstStore" + std::to_string(i);
    result = profiles_->CreateProfile(profileName_.c_str(), "", 0, 0);
    if (result != MAPI_E_NO_ACCESS) break;
  }
  if (failed(result)) return *error = describe("CreateProfile", result), result;

  ComPtr<IMsgServiceAdmin> services;
  if (failed(result = profiles_->AdminServices(profileName_.c_str(), "", 0, 0, services.out())) ||
      failed(result = services->CreateMsgService(unicode ? "MSUPST MS" : "MSPST MS", "", 0, 0))) {
    return *error = describe("creating the service", result), result;
  }
  ComPtr<IMAPITable> table;
  SRowSet* rows = nullptr;
  if (failed(result = services->GetMsgServiceTable(0, table.out())) ||
      failed(result = table->QueryRows(1, 0, &rows))) {
    return *error = describe("reading the service table", result), result;
  }
  MAPIUID uid{};
  for (ULONG i = 0; rows->cRows == 1 && i < rows->aRow[0].cValues; ++i) {
    const SPropValue& value = rows->aRow[0].lpProps[i];
    if (value.ulPropTag == PR_SERVICE_UID && value.Value.bin.cb == sizeof uid.ab) {
      std::copy(value.Value.bin.lpb, value.Value.bin.lpb + 16, uid.ab);
    }
  }
  FreeProws(rows);
  SPropValue config[2]{};
  config[0].ulPropTag = PR_DISPLAY_NAME;
  config[0].Value.lpszA = const_cast<char*>(displayName.c_str());
  config[1].ulPropTag = PR_PST_PATH;
  config[1].Value.lpszA = const_cast<char*>(path.c_str());
  if (failed(result = services->ConfigureMsgService(&uid, 0, 0, 2, config))) {
    return *error = describe("ConfigureMsgService", result), result;
  }

  if (failed(result = MAPILogonEx(0, profileName_.c_str(), "",
                                  MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE | MAPI_NEW_SESSION, session_.out()))) {
    return *error = describe("MAPILogonEx", result), result;
  }
  if (failed(result = session_->GetMsgStoresTable(0, table.out())) ||
      failed(result = table->QueryRows(1, 0, &rows))) {
    return *error = describe("reading the stores table", result), result;
  }
  std::vector<uint8_t> entryId;
  for (ULONG i = 0; rows->cRows == 1 && i < rows->aRow[0].cValues; ++i) {
    const SPropValue& value = rows->aRow[0].lpProps[i];
    if (value.ulPropTag == PR_ENTRYID) entryId.assign(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb);
  }
  FreeProws(rows);
  if (failed(result = session_->OpenMsgStore(0, static_cast<ULONG>(entryId.size()),
                                             reinterpret_cast<const ENTRYID*>(entryId.data()), nullptr,
                                             MDB_WRITE | MAPI_BEST_ACCESS, store_.out()))) {
    return *error = describe("OpenMsgStore", result), result;
  }
  ULONG count = 0;
  SPropValue* values = nullptr;
  if (failed(result = HrValidateIPMSubtree(store_.get(), MAPI_FORCE_CREATE | MAPI_FULL_IPM_TREE, &count,
                                           &values, nullptr))) {
    return *error = describe("HrValidateIPMSubtree", result), result;
  }
  MapiBuffer<SPropValue> owned(values);
  for (ULONG i = 0; i < count; ++i) {
    if (propType(values[i].ulPropTag) != PT_BINARY) continue;
    ULONG type = 0;
    IUnknown* object = nullptr;
    if (failed(result = store_->OpenEntry(values[i].Value.bin.cb,
                                          reinterpret_cast<const ENTRYID*>(values[i].Value.bin.lpb),
                                          &IID_IMAPIFolder, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, &object))) {
      return *error = describe("OpenEntry", result), result;
    }
    folders_[values[i].ulPropTag] = ComPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(object));
  }
  return S_OK;
}

IMAPIFolder* NewPstStore::folder(ULONG tag) const {
  auto found = folders_.find(tag);
  return found == folders_.end() ? nullptr : found->second.get();
}

IMAPIFolder* NewPstStore::ipmSubtree() const { return folder(PR_IPM_SUBTREE_ENTRYID); }

HRESULT NewPstStore::close() {
  HRESULT result = S_OK;
  folders_.clear();
  if (store_) {
    ULONG flags = LOGOFF_NO_WAIT;
    result = store_->StoreLogoff(&flags);
    store_.reset();
  }
  if (session_) {
    session_->Logoff(0, 0, 0);
    session_.reset();
  }
  if (profiles_) {
    profiles_->DeleteProfile(profileName_.c_str(), 0);
    profiles_.reset();
  }
  if (initialised_) {
    MAPIUninitialize();
    initialised_ = false;
  }
  return result;
}

}  // namespace veltra::mapi
