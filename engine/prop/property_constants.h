// Values that properties take, with MAPI's numbers: folder validity bits,
// recipient types, attachment methods, message flags, object types, and the
// property sets of named properties. The reader and the writer both take
// them from here.
#pragma once

#include "engine/prop/property_value.h"

namespace veltra::prop {

// PR_VALID_FOLDER_MASK bits.
inline constexpr ULONG FOLDER_IPM_SUBTREE_VALID = 0x00000001;
// Each folder has a bit of its own, so a mask is built with OR and tested with AND: a store with a
// valid subtree and Inbox has 0x01 | 0x02 = 0x03.
inline constexpr ULONG FOLDER_IPM_INBOX_VALID = 0x00000002;
inline constexpr ULONG FOLDER_IPM_OUTBOX_VALID = 0x00000004;
inline constexpr ULONG FOLDER_IPM_WASTEBASKET_VALID = 0x00000008;
inline constexpr ULONG FOLDER_IPM_SENTMAIL_VALID = 0x00000010;
inline constexpr ULONG FOLDER_VIEWS_VALID = 0x00000020;
inline constexpr ULONG FOLDER_COMMON_VIEWS_VALID = 0x00000040;
inline constexpr ULONG FOLDER_FINDER_VALID = 0x00000080;

// PR_RECIPIENT_TYPE.
inline constexpr ULONG MAPI_ORIG = 0;
// Recipient types are plain numbers, not bits: MAPI_BCC (3) equals MAPI_TO | MAPI_CC, so compare
// them with ==, never with &.
inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;

// PR_ATTACH_METHOD.
inline constexpr ULONG NO_ATTACHMENT = 0;
inline constexpr ULONG ATTACH_BY_VALUE = 1;
// The jump from 1 to 5 is MAPI's own: 2 to 4 are its by-reference methods, which have no name here
// but can still occur in a property.
inline constexpr ULONG ATTACH_EMBEDDED_MSG = 5;
inline constexpr ULONG ATTACH_OLE = 6;

// PR_MESSAGE_FLAGS.
inline constexpr ULONG MSGFLAG_READ = 0x00000001;
inline constexpr ULONG MSGFLAG_UNMODIFIED = 0x00000002;
// Bit 0x04 is skipped on purpose, since MAPI gives it to submitted messages; renumbering the flags
// would change their meaning in stored messages.
inline constexpr ULONG MSGFLAG_UNSENT = 0x00000008;
inline constexpr ULONG MSGFLAG_HASATTACH = 0x00000010;
inline constexpr ULONG MSGFLAG_ASSOCIATED = 0x00000040;

// PR_OBJECT_TYPE.
inline constexpr ULONG MAPI_STORE = 1;
inline constexpr ULONG MAPI_FOLDER = 3;
inline constexpr ULONG MAPI_MESSAGE = 5;
inline constexpr ULONG MAPI_MAILUSER = 6;
inline constexpr ULONG MAPI_ATTACH = 7;

// GUIDs compare field by field.
inline constexpr bool operator==(const GUID& a, const GUID& b) {
  // Sets that differ only in Data1, such as PS_MAPI and PS_PUBLIC_STRINGS, are told apart here
  // without reaching the byte loop.
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  // Data4 is an array, and == on two arrays would compare their addresses, so the eight bytes are
  // compared one by one.
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// Property sets of named properties.
inline constexpr GUID PS_MAPI = {0x00020328, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PS_PUBLIC_STRINGS = {0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PS_INTERNET_HEADERS = {0x00020386, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Appointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Address = {0x00062004, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Common = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The sets are not sorted by Data1 (0x00062003 follows 0x00062008), so nothing may rely on their
// order.
inline constexpr GUID PSETID_Task = {0x00062003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Log = {0x0006200A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Note = {0x0006200E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Report = {0x00062013, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Remote = {0x00062014, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_Sharing = {0x00062040, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PSETID_PostRss = {0x00062041, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Unlike the sets above, this one does not end in the C0 ... 46 bytes, so Data1 alone cannot stand
// for a set.
inline constexpr GUID PSETID_CalendarAssistant = {0x11000E07, 0xB51B, 0x40D6, {0xAF, 0x21, 0xCA, 0xA8, 0x5E, 0xDA, 0xB1, 0xD0}};

}  // namespace veltra::prop
