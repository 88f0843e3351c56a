// The interfaces of the messaging layer: profile and service administration,
// sessions, tables, the message store with its folders, messages and
// attachments, and compound-file storages. They keep the operation names,
// arguments and results of MAPI so that callers read like MAPI clients.
//
// Objects are reference counted: every interface pointer handed out carries
// one reference that its receiver gives back with Release (or UlRelease,
// which accepts null). A child object (a folder, message or attachment) keeps
// what it needs of its parents alive by itself.
#pragma once

#include <cstdint>

#include "engine/mapi/mapi_defs.h"
#include "engine/prop/property_value.h"

namespace veltra::mapi {

using LONG = int32_t;

struct ENTRYID {
  uint8_t abFlags[4];
  uint8_t ab[1];
};

// One row of a table or one address entry: the values are one MAPI buffer.
struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  SPropValue* lpProps;
};

// A row set is one MAPI buffer; each row's values are a buffer of their own
// (FreeProws frees both).
struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};

struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  SPropValue* rgPropVals;
};

struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
};

struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  HRESULT scode;
};

struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};

// A named property: a property set and a numeric (MNID_ID) or string
// (MNID_STRING, UTF-16) name.
struct MAPINAMEID {
  GUID* lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    char16_t* lpwstrName;
  } Kind;
};

struct MAPIERROR;

class IUnknown {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Releases `object` unless it is null; answers the remaining reference count.
ULONG UlRelease(IUnknown* object);

class IMAPITable : public IUnknown {
 public:
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  // The columns QueryRows answers, in this order; a row lacking a column
  // answers PT_ERROR with MAPI_E_NOT_FOUND in its place.
  virtual HRESULT SetColumns(const SPropTagArray* columns, ULONG flags) = 0;
  virtual HRESULT SeekRow(ULONG origin, LONG rowCount, LONG* rowsSought) = 0;
  // Up to `rowCount` rows from the cursor on, moving the cursor past them; an
  // empty row set at the end of the table.
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) = 0;
};

// Frees a row set from QueryRows with every row's values; null is accepted.
void FreeProws(SRowSet* rows);

class IStorage : public IUnknown {
 public:
  // Copies this storage whole into `destination`; exclusions are not
  // supported (they must be empty).
  virtual HRESULT CopyTo(ULONG excludedIidCount, const IID* excludedIids, const void* excludedNames,
                         IStorage* destination) = 0;
  virtual HRESULT Commit(ULONG flags) = 0;
};

class IMAPIProp : public IUnknown {
 public:
  // `tags` null asks for every property. A tag of type PT_UNSPECIFIED matches
  // the value whatever its type. A property that is missing comes back as
  // PT_ERROR with MAPI_E_NOT_FOUND, and the result is MAPI_W_ERRORS_RETURNED.
  virtual HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                           SPropValue** values) = 0;
  // Values the object does not accept (computed properties, PT_OBJECT values,
  // PT_ERROR and PT_NULL) are left out and listed in `problems` when it is
  // given; the result is S_OK unless the object cannot be changed at all.
  virtual HRESULT SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) = 0;
  // The property tags (PT_UNSPECIFIED with the ID) of named properties; with
  // MAPI_CREATE unknown names get new IDs, without it they answer PT_ERROR
  // tags and MAPI_W_ERRORS_RETURNED.
  virtual HRESULT GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags,
                                  SPropTagArray** tags) = 0;
  // IID_IStorage on PR_ATTACH_DATA_OBJ of an attachment: the compound-file
  // storage (MAPI_CREATE for a new, empty one). IID_IMessage on
  // PR_ATTACH_DATA_OBJ: the attached message (MAPI_CREATE makes it).
  virtual HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                               IUnknown** object) = 0;
  virtual HRESULT SaveChanges(ULONG flags) = 0;
};

class IAttach : public IMAPIProp {};

class IMessage : public IMAPIProp {
 public:
  virtual HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* attachmentNumber,
                               IAttach** attachment) = 0;
  // MODRECIP_ADD appends every entry as a recipient.
  virtual HRESULT ModifyRecipients(ULONG flags, const ADRLIST* recipients) = 0;
};

class IMAPIFolder : public IMAPIProp {
 public:
  virtual HRESULT CreateFolder(ULONG folderType, const char* name, const char* comment,
                               const IID* iid, ULONG flags, IMAPIFolder** folder) = 0;
  // Without DEL_FOLDERS and DEL_MESSAGES only an empty subfolder is deleted.
  virtual HRESULT DeleteFolder(ULONG entryIdSize, const ENTRYID* entryId, ULONG uiParam,
                               void* progress, ULONG flags) = 0;
  virtual HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) = 0;
};

class IMsgStore : public IMAPIProp {
 public:
  // A folder of the store by its entry ID; no entry ID opens the root
  // folder. `object` receives an IMAPIFolder.
  virtual HRESULT OpenEntry(ULONG entryIdSize, const ENTRYID* entryId, const IID* iid, ULONG flags,
                            ULONG* objectType, IUnknown** object) = 0;
  // Completes the store file; the store and its objects accept no changes
  // afterwards.
  virtual HRESULT StoreLogoff(ULONG* flags) = 0;
};

class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenMsgStore(ULONG uiParam, ULONG entryIdSize, const ENTRYID* entryId,
                               const IID* iid, ULONG flags, IMsgStore** store) = 0;
  virtual HRESULT Logoff(ULONG uiParam, ULONG flags, ULONG reserved) = 0;
};

class IMsgServiceAdmin : public IUnknown {
 public:
  // Known services: "MSPST MS" (ANSI personal folders) and "MSUPST MS"
  // (Unicode personal folders).
  virtual HRESULT CreateMsgService(const char* service, const char* displayName, ULONG uiParam,
                                   ULONG flags) = 0;
  // Rows of PR_SERVICE_UID, PR_SERVICE_NAME and PR_DISPLAY_NAME, the newest
  // service first.
  virtual HRESULT GetMsgServiceTable(ULONG flags, IMAPITable** table) = 0;
  // PR_PST_PATH names the store file, which is created here; PR_DISPLAY_NAME
  // names the store; PR_PST_ENCRYPTION chooses the block encoding.
  virtual HRESULT ConfigureMsgService(const MAPIUID* serviceUid, ULONG uiParam, ULONG flags,
                                      ULONG valueCount, const SPropValue* values) = 0;
};

class IProfAdmin : public IUnknown {
 public:
  // MAPI_E_NO_ACCESS when a profile of that name exists.
  virtual HRESULT CreateProfile(const char* name, const char* password, ULONG uiParam,
                                ULONG flags) = 0;
  virtual HRESULT DeleteProfile(const char* name, ULONG flags) = 0;
  virtual HRESULT AdminServices(const char* name, const char* password, ULONG uiParam, ULONG flags,
                                IMsgServiceAdmin** admin) = 0;
};

}  // namespace veltra::mapi
