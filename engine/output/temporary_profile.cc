#include "engine/output/temporary_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/mapi/mapi.h"
#include "engine/mapi/ref_counted.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"

namespace veltra::output {
namespace {

using prop::HRESULT;
using prop::ULONG;

// The table holds no rows (the store provider's "no default store" answer).
constexpr HRESULT kNoRows = static_cast<HRESULT>(0x800B0001);

// "PstLoadTmp" and three digits, with the terminator.
constexpr ULONG kProfileNameSize = 14;
constexpr int kProfileNames = 1000;

struct ProfileState {
  mapi::ComPtr<mapi::IProfAdmin> profiles;
  mapi::ComPtr<mapi::IMsgServiceAdmin> services;
  bool created = false;
  mapi::MAPIUID serviceUid{};
};

ProfileState& profileState() {
  static ProfileState state;
  return state;
}

// Copies `text` into a block chained to `parent`.
HRESULT copyText(const std::string& text, void* parent, char** copy) {
  void* block = nullptr;
  HRESULT result = prop::MAPIAllocateMore(static_cast<ULONG>(text.size() + 1), parent, &block);
  if (prop::failed(result)) return result;
  std::memcpy(block, text.c_str(), text.size() + 1);
  *copy = static_cast<char*>(block);
  return prop::S_OK;
}

// Creates the profile under the first free name and configures its service.
HRESULT setUpProfile(ProfileState& state, const std::string& path, ULONG encryption,
                     const std::string& displayName, const std::string& newPassword, bool unicode,
                     char* name, const char* password, std::string* osReason) {
  HRESULT result = prop::MAPI_E_NO_ACCESS;
  for (int i = 0; i < kProfileNames && result == prop::MAPI_E_NO_ACCESS; ++i) {
    std::snprintf(name, kProfileNameSize, "PstLoadTmp%.3u", static_cast<unsigned>(i));
    result = state.profiles->CreateProfile(name, password, 0, 0);
  }
  if (result == prop::MAPI_E_NO_ACCESS) return result;
  if (result != prop::S_OK) return mapi::E_FAIL;
  state.created = true;

  if (prop::failed(state.profiles->AdminServices(name, password, 0, 0, state.services.out())) ||
      prop::failed(state.services->CreateMsgService(unicode ? "MSUPST MS" : "MSPST MS", "", 0, 0))) {
    return mapi::E_FAIL;
  }
  mapi::ComPtr<mapi::IMAPITable> table;
  mapi::SRowSet* rows = nullptr;
  if (prop::failed(state.services->GetMsgServiceTable(0, table.out())) ||
      prop::failed(table->QueryRows(1, 0, &rows))) {
    return mapi::E_FAIL;
  }
  HRESULT outcome = mapi::E_FAIL;
  for (ULONG i = 0; rows != nullptr && rows->cRows > 0 && i < rows->aRow[0].cValues; ++i) {
    const prop::SPropValue& value = rows->aRow[0].lpProps[i];
    if (value.ulPropTag == prop::PR_SERVICE_UID && value.Value.bin.cb == sizeof state.serviceUid.ab) {
      std::memcpy(state.serviceUid.ab, value.Value.bin.lpb, sizeof state.serviceUid.ab);
      outcome = prop::S_OK;
      break;
    }
  }
  mapi::FreeProws(rows);
  if (prop::failed(outcome)) return outcome;

  ULONG count = 0;
  prop::MapiBuffer<prop::SPropValue> values;
  if (prop::failed(serviceConfiguration(path, encryption, displayName, newPassword, password, unicode, &count,
                                        values.out()))) {
    return mapi::E_OUTOFMEMORY;
  }
  // The provider reports a file it cannot write only as a disk error; the
  // operating system's reason is still in errno right after the call.
  errno = 0;
  result = state.services->ConfigureMsgService(&state.serviceUid, 0, 0, count, values.get());
  if (prop::failed(result)) {
    if (osReason != nullptr && errno != 0) *osReason = std::strerror(errno);
    return mapi::E_FAIL;
  }
  return result;
}

}  // namespace

HRESULT serviceConfiguration(const std::string& path, ULONG encryption, const std::string& displayName,
                             const std::string& newPassword, const char* profilePassword, bool unicode,
                             ULONG* count, prop::SPropValue** values) {
  *count = 0;
  *values = nullptr;
  const ULONG total = unicode ? 2 : 6;
  void* block = nullptr;
  if (prop::failed(prop::MAPIAllocateBuffer(total * sizeof(prop::SPropValue), &block))) return mapi::E_OUTOFMEMORY;
  prop::MapiBuffer<prop::SPropValue> owned(static_cast<prop::SPropValue*>(block));
  std::memset(block, 0, total * sizeof(prop::SPropValue));
  prop::SPropValue* v = owned.get();
  v[0].ulPropTag = prop::PR_DISPLAY_NAME_A;
  v[1].ulPropTag = prop::PR_PST_PATH_A;
  if (prop::failed(copyText(displayName, block, &v[0].Value.lpszA)) ||
      prop::failed(copyText(path, block, &v[1].Value.lpszA))) {
    return mapi::E_OUTOFMEMORY;
  }
  if (!unicode) {
    v[2].ulPropTag = prop::PR_PST_REMEMBER_PW;
    v[2].Value.b = 1;
    v[3].ulPropTag = prop::PR_PST_ENCRYPTION;
    v[3].Value.ul = encryption;
    v[4].ulPropTag = prop::PR_PST_PW_SZ_NEW_A;
    v[5].ulPropTag = prop::PR_PST_PW_SZ_OLD_A;
    if (prop::failed(copyText(newPassword, block, &v[4].Value.lpszA)) ||
        prop::failed(copyText(profilePassword == nullptr ? "" : profilePassword, block, &v[5].Value.lpszA))) {
      return mapi::E_OUTOFMEMORY;
    }
  }
  *count = total;
  *values = owned.release();
  return prop::S_OK;
}

HRESULT createTemporaryProfile(const std::string& path, ULONG encryption, const std::string& displayName,
                               const std::string& newPassword, bool unicode, char** profileName,
                               char** profilePassword, std::string* osReason) {
  *profileName = nullptr;
  *profilePassword = nullptr;
  ProfileState& state = profileState();
  if (state.profiles || prop::failed(mapi::MAPIAdminProfiles(0, state.profiles.out()))) return mapi::E_FAIL;

  void* password = nullptr;
  void* name = nullptr;
  if (prop::failed(prop::MAPIAllocateBuffer(1, &password)) ||
      prop::failed(prop::MAPIAllocateBuffer(kProfileNameSize, &name))) {
    prop::MAPIFreeBuffer(password);
    state.profiles.reset();
    return mapi::E_OUTOFMEMORY;
  }
  static_cast<char*>(password)[0] = 0;
  static_cast<char*>(name)[0] = 0;

  HRESULT result = setUpProfile(state, path, encryption, displayName, newPassword, unicode,
                                static_cast<char*>(name), static_cast<char*>(password), osReason);
  if (prop::failed(result)) {
    state.services.reset();
    if (state.created) state.profiles->DeleteProfile(static_cast<char*>(name), 0);
    state.profiles.reset();
    state.created = false;
    prop::MAPIFreeBuffer(name);
    prop::MAPIFreeBuffer(password);
    return result;
  }
  *profileName = static_cast<char*>(name);
  *profilePassword = static_cast<char*>(password);
  return result;
}

HRESULT deleteTemporaryProfile(const char* profileName) {
  ProfileState& state = profileState();
  state.services.reset();
  HRESULT result = prop::S_OK;
  if (state.created && state.profiles) result = state.profiles->DeleteProfile(profileName, 0);
  state.profiles.reset();
  state.created = false;
  return result;
}

HRESULT findDefaultStore(mapi::IMAPISession* session, ULONG* entryIdSize, mapi::ENTRYID** entryId) {
  *entryIdSize = 0;
  *entryId = nullptr;
  mapi::ComPtr<mapi::IMAPITable> table;
  ULONG rowCount = 0;
  // An SPropTagArray with room for its two tags.
  struct {
    ULONG cValues;
    ULONG aulPropTag[2];
  } columns = {2, {prop::PR_DEFAULT_STORE, prop::PR_ENTRYID}};
  if (session == nullptr || prop::failed(session->GetMsgStoresTable(0, table.out())) ||
      prop::failed(table->GetRowCount(0, &rowCount)) || prop::failed(table->SetColumns(reinterpret_cast<prop::SPropTagArray*>(&columns), 0)) ||
      prop::failed(table->SeekRow(mapi::BOOKMARK_BEGINNING, 0, nullptr))) {
    return mapi::E_FAIL;
  }
  mapi::SRowSet* rows = nullptr;
  HRESULT result = table->QueryRows(static_cast<mapi::LONG>(rowCount), 0, &rows);
  if (result == kNoRows) return mapi::FreeProws(rows), kNoRows;
  if (prop::failed(result) || rows == nullptr) return mapi::FreeProws(rows), mapi::E_FAIL;
  if (rows->cRows == 0) return mapi::FreeProws(rows), kNoRows;
  result = mapi::E_FAIL;
  for (ULONG r = 0; r < rows->cRows && result == mapi::E_FAIL; ++r) {
    const mapi::SRow& row = rows->aRow[r];
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != prop::PR_DEFAULT_STORE || row.lpProps[0].Value.b != 1 ||
        row.lpProps[1].ulPropTag != prop::PR_ENTRYID) {
      continue;
    }
    const prop::SBinary& id = row.lpProps[1].Value.bin;
    void* copy = nullptr;
    if (prop::failed(prop::MAPIAllocateBuffer(id.cb, &copy))) {
      result = mapi::E_OUTOFMEMORY;
      break;
    }
    std::memcpy(copy, id.lpb, id.cb);
    *entryIdSize = id.cb;
    *entryId = static_cast<mapi::ENTRYID*>(copy);
    result = prop::S_OK;
  }
  mapi::FreeProws(rows);
  return result;
}

}  // namespace veltra::output
