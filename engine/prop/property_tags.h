// Property tags that the engine reads or writes: the readers and the writer
// both take tag constants from here.
//
// Text properties come in an 8-bit (_A, PT_STRING8) and a UTF-16 (_W,
// PT_UNICODE) form; the plain name is the 8-bit form.
#pragma once

#include "engine/prop/property_value.h"

namespace veltra::prop {

// Declares three constants for one identifier. With PR_SUBJECT and 0x0037, PR_SUBJECT_A is
// 0x0037001E, PR_SUBJECT_W is 0x0037001F and PR_SUBJECT equals the first. A search for the plain
// name by whole tag therefore misses a UTF-16 value; compare propId, or try both forms. The last
// declaration has no semicolon, so the use of the macro supplies it.
#define VELTRA_TEXT_TAG(name, id)                                  \
  inline constexpr ULONG name##_A = makeTag(id, PT_STRING8);       \
  inline constexpr ULONG name##_W = makeTag(id, PT_UNICODE);       \
  inline constexpr ULONG name = name##_A

// Envelope and message.
VELTRA_TEXT_TAG(PR_MESSAGE_CLASS, 0x001A);
inline constexpr ULONG PR_IMPORTANCE = makeTag(0x0017, PT_LONG);
// Ranges from -1 (not urgent) to 1 (urgent) in MAPI, so it has to be read through the signed
// member `l` of PV; through `ul`, -1 would turn into 4294967295.
inline constexpr ULONG PR_PRIORITY = makeTag(0x0026, PT_LONG);
inline constexpr ULONG PR_SENSITIVITY = makeTag(0x0036, PT_LONG);
VELTRA_TEXT_TAG(PR_SUBJECT, 0x0037);
inline constexpr ULONG PR_CLIENT_SUBMIT_TIME = makeTag(0x0039, PT_SYSTIME);
// The prefix, such as "RE: ", and PR_NORMALIZED_SUBJECT together make up PR_SUBJECT. Code that
// changes one of the three has to keep the others in step.
VELTRA_TEXT_TAG(PR_SUBJECT_PREFIX, 0x003D);
// The PR_SENT_REPRESENTING_ tags name the person on whose behalf a message was sent, the
// PR_SENDER_ tags the one who actually sent it. The two differ when a delegate sends, so neither
// group can replace the other.
inline constexpr ULONG PR_SENT_REPRESENTING_ENTRYID = makeTag(0x0041, PT_BINARY);
VELTRA_TEXT_TAG(PR_SENT_REPRESENTING_NAME, 0x0042);
inline constexpr ULONG PR_SENT_REPRESENTING_SEARCH_KEY = makeTag(0x003B, PT_BINARY);
VELTRA_TEXT_TAG(PR_SENT_REPRESENTING_ADDRTYPE, 0x0064);
VELTRA_TEXT_TAG(PR_SENT_REPRESENTING_EMAIL_ADDRESS, 0x0065);
VELTRA_TEXT_TAG(PR_CONVERSATION_TOPIC, 0x0070);
// Holds a 22-byte header for the first message of a thread and 5 more bytes for each reply level,
// so the answer to an answer has 22 + 2 * 5 = 32 bytes. Its length gives the depth in the thread.
inline constexpr ULONG PR_CONVERSATION_INDEX = makeTag(0x0071, PT_BINARY);
VELTRA_TEXT_TAG(PR_TRANSPORT_MESSAGE_HEADERS, 0x007D);
inline constexpr ULONG PR_RECIPIENT_TYPE = makeTag(0x0C15, PT_LONG);
inline constexpr ULONG PR_SENDER_ENTRYID = makeTag(0x0C19, PT_BINARY);
VELTRA_TEXT_TAG(PR_SENDER_NAME, 0x0C1A);
inline constexpr ULONG PR_SENDER_SEARCH_KEY = makeTag(0x0C1D, PT_BINARY);
VELTRA_TEXT_TAG(PR_SENDER_ADDRTYPE, 0x0C1E);
VELTRA_TEXT_TAG(PR_SENDER_EMAIL_ADDRESS, 0x0C1F);
VELTRA_TEXT_TAG(PR_DISPLAY_BCC, 0x0E02);
VELTRA_TEXT_TAG(PR_DISPLAY_CC, 0x0E03);
VELTRA_TEXT_TAG(PR_DISPLAY_TO, 0x0E04);
// Only search folders' contents tables have this column: the folder each row was found in.
VELTRA_TEXT_TAG(PR_PARENT_DISPLAY, 0x0E05);
inline constexpr ULONG PR_MESSAGE_DELIVERY_TIME = makeTag(0x0E06, PT_SYSTIME);
// A set of bits, so test single flags with a mask; comparing the whole value fails as soon as
// another flag is set.
inline constexpr ULONG PR_MESSAGE_FLAGS = makeTag(0x0E07, PT_LONG);
inline constexpr ULONG PR_MESSAGE_SIZE = makeTag(0x0E08, PT_LONG);
inline constexpr ULONG PR_PARENT_ENTRYID = makeTag(0x0E09, PT_BINARY);
// PT_OBJECT marks something that is opened, here a table, and not a value that can be read in
// place: PV has just the placeholder `x` for it. The same goes for the attachments below and the
// container tables of folders.
inline constexpr ULONG PR_MESSAGE_RECIPIENTS = makeTag(0x0E12, PT_OBJECT);
inline constexpr ULONG PR_MESSAGE_ATTACHMENTS = makeTag(0x0E13, PT_OBJECT);
inline constexpr ULONG PR_MESSAGE_STATUS = makeTag(0x0E17, PT_LONG);
inline constexpr ULONG PR_HASATTACH = makeTag(0x0E1B, PT_BOOLEAN);
VELTRA_TEXT_TAG(PR_NORMALIZED_SUBJECT, 0x0E1D);
inline constexpr ULONG PR_RTF_IN_SYNC = makeTag(0x0E1F, PT_BOOLEAN);
inline constexpr ULONG PR_ATTACH_SIZE = makeTag(0x0E20, PT_LONG);
inline constexpr ULONG PR_ATTACH_NUM = makeTag(0x0E21, PT_LONG);
inline constexpr ULONG PR_ACCESS = makeTag(0x0FF4, PT_LONG);
inline constexpr ULONG PR_INSTANCE_KEY = makeTag(0x0FF6, PT_BINARY);
inline constexpr ULONG PR_ACCESS_LEVEL = makeTag(0x0FF7, PT_LONG);
inline constexpr ULONG PR_MAPPING_SIGNATURE = makeTag(0x0FF8, PT_BINARY);
inline constexpr ULONG PR_RECORD_KEY = makeTag(0x0FF9, PT_BINARY);
inline constexpr ULONG PR_STORE_RECORD_KEY = makeTag(0x0FFA, PT_BINARY);
inline constexpr ULONG PR_STORE_ENTRYID = makeTag(0x0FFB, PT_BINARY);
inline constexpr ULONG PR_OBJECT_TYPE = makeTag(0x0FFE, PT_LONG);
inline constexpr ULONG PR_ENTRYID = makeTag(0x0FFF, PT_BINARY);
VELTRA_TEXT_TAG(PR_BODY, 0x1000);
// The bytes are compressed RTF and have to be expanded before they can be read as text.
inline constexpr ULONG PR_RTF_COMPRESSED = makeTag(0x1009, PT_BINARY);
// Shares the identifier 0x1013 with PR_BODY_HTML, so an HTML body can turn up under three tags:
// 0x10130102 as bytes, 0x1013001E as 8-bit text and 0x1013001F as UTF-16. A lookup by identifier
// alone must check propType before choosing a member of PV.
inline constexpr ULONG PR_HTML = makeTag(0x1013, PT_BINARY);
VELTRA_TEXT_TAG(PR_BODY_HTML, 0x1013);
VELTRA_TEXT_TAG(PR_INTERNET_MESSAGE_ID, 0x1035);
inline constexpr ULONG PR_ICON_INDEX = makeTag(0x1080, PT_LONG);

// Common to every object, address entries and containers.
inline constexpr ULONG PR_ROWID = makeTag(0x3000, PT_LONG);
VELTRA_TEXT_TAG(PR_DISPLAY_NAME, 0x3001);
VELTRA_TEXT_TAG(PR_ADDRTYPE, 0x3002);
VELTRA_TEXT_TAG(PR_EMAIL_ADDRESS, 0x3003);
VELTRA_TEXT_TAG(PR_COMMENT, 0x3004);
inline constexpr ULONG PR_CREATION_TIME = makeTag(0x3007, PT_SYSTIME);
inline constexpr ULONG PR_LAST_MODIFICATION_TIME = makeTag(0x3008, PT_SYSTIME);
inline constexpr ULONG PR_SEARCH_KEY = makeTag(0x300B, PT_BINARY);
inline constexpr ULONG PR_DISPLAY_TYPE = makeTag(0x3900, PT_LONG);
// Needed beside PR_EMAIL_ADDRESS, whose form depends on PR_ADDRTYPE: for an Exchange recipient
// (type EX) that one holds a directory name and not an Internet address.
VELTRA_TEXT_TAG(PR_SMTP_ADDRESS, 0x39FE);
inline constexpr ULONG PR_SEND_RICH_INFO = makeTag(0x3A40, PT_BOOLEAN);
VELTRA_TEXT_TAG(PR_RECIPIENT_DISPLAY_NAME, 0x5FF6);
inline constexpr ULONG PR_RECIPIENT_ENTRYID = makeTag(0x5FF7, PT_BINARY);
inline constexpr ULONG PR_RECIPIENT_FLAGS = makeTag(0x5FFD, PT_LONG);
inline constexpr ULONG PR_RECIPIENT_TRACK_STATUS = makeTag(0x5FFF, PT_LONG);

// Contacts.
VELTRA_TEXT_TAG(PR_GIVEN_NAME, 0x3A06);
VELTRA_TEXT_TAG(PR_BUSINESS_TELEPHONE_NUMBER, 0x3A08);
VELTRA_TEXT_TAG(PR_HOME_TELEPHONE_NUMBER, 0x3A09);
VELTRA_TEXT_TAG(PR_SURNAME, 0x3A11);
VELTRA_TEXT_TAG(PR_COMPANY_NAME, 0x3A16);
VELTRA_TEXT_TAG(PR_TITLE, 0x3A17);
VELTRA_TEXT_TAG(PR_MOBILE_TELEPHONE_NUMBER, 0x3A1C);
inline constexpr ULONG PR_BIRTHDAY = makeTag(0x3A42, PT_SYSTIME);
VELTRA_TEXT_TAG(PR_MIDDLE_NAME, 0x3A44);
VELTRA_TEXT_TAG(PR_NICKNAME, 0x3A4F);

// Message store.
inline constexpr ULONG PR_STORE_SUPPORT_MASK = makeTag(0x340D, PT_LONG);
inline constexpr ULONG PR_VALID_FOLDER_MASK = makeTag(0x35DF, PT_LONG);
inline constexpr ULONG PR_IPM_SUBTREE_ENTRYID = makeTag(0x35E0, PT_BINARY);
// The IPM subtree validation reports the Inbox's entry ID under this tag.
inline constexpr ULONG PR_IPM_INBOX_ENTRYID = makeTag(0x0000, PT_BINARY);
// The folder identifiers run on from 0x35E0, but 0x35E1 is not used here, since the Inbox has the
// tag above. A loop over consecutive identifiers would miss it.
inline constexpr ULONG PR_IPM_OUTBOX_ENTRYID = makeTag(0x35E2, PT_BINARY);
inline constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = makeTag(0x35E3, PT_BINARY);
inline constexpr ULONG PR_IPM_SENTMAIL_ENTRYID = makeTag(0x35E4, PT_BINARY);
inline constexpr ULONG PR_VIEWS_ENTRYID = makeTag(0x35E5, PT_BINARY);
inline constexpr ULONG PR_COMMON_VIEWS_ENTRYID = makeTag(0x35E6, PT_BINARY);
inline constexpr ULONG PR_FINDER_ENTRYID = makeTag(0x35E7, PT_BINARY);

// Folders.
inline constexpr ULONG PR_FOLDER_TYPE = makeTag(0x3601, PT_LONG);
inline constexpr ULONG PR_CONTENT_COUNT = makeTag(0x3602, PT_LONG);
inline constexpr ULONG PR_CONTENT_UNREAD = makeTag(0x3603, PT_LONG);
inline constexpr ULONG PR_SUBFOLDERS = makeTag(0x360A, PT_BOOLEAN);
inline constexpr ULONG PR_CONTAINER_HIERARCHY = makeTag(0x360E, PT_OBJECT);
inline constexpr ULONG PR_CONTAINER_CONTENTS = makeTag(0x360F, PT_OBJECT);
inline constexpr ULONG PR_FOLDER_ASSOCIATED_CONTENTS = makeTag(0x3610, PT_OBJECT);
VELTRA_TEXT_TAG(PR_CONTAINER_CLASS, 0x3613);
inline constexpr ULONG PR_ASSOC_CONTENT_COUNT = makeTag(0x3617, PT_LONG);

// Attachments.
inline constexpr ULONG PR_ATTACH_DATA_BIN = makeTag(0x3701, PT_BINARY);
// Has the identifier of PR_ATTACH_DATA_BIN and differs in type alone. PR_ATTACH_METHOD tells which
// to expect: bytes for an ordinary file, an object for an embedded message.
inline constexpr ULONG PR_ATTACH_DATA_OBJ = makeTag(0x3701, PT_OBJECT);
inline constexpr ULONG PR_ATTACH_ENCODING = makeTag(0x3702, PT_BINARY);
VELTRA_TEXT_TAG(PR_ATTACH_EXTENSION, 0x3703);
VELTRA_TEXT_TAG(PR_ATTACH_FILENAME, 0x3704);
inline constexpr ULONG PR_ATTACH_METHOD = makeTag(0x3705, PT_LONG);
// PR_ATTACH_FILENAME holds the short 8.3 form of the name, so this one is the better choice when
// both are present.
VELTRA_TEXT_TAG(PR_ATTACH_LONG_FILENAME, 0x3707);
VELTRA_TEXT_TAG(PR_ATTACH_PATHNAME, 0x3708);
inline constexpr ULONG PR_ATTACH_RENDERING = makeTag(0x3709, PT_BINARY);
inline constexpr ULONG PR_RENDERING_POSITION = makeTag(0x370B, PT_LONG);
VELTRA_TEXT_TAG(PR_ATTACH_MIME_TAG, 0x370E);
VELTRA_TEXT_TAG(PR_ATTACH_CONTENT_ID, 0x3712);
inline constexpr ULONG PR_ATTACH_FLAGS = makeTag(0x3714, PT_LONG);
inline constexpr ULONG PR_ATTACHMENT_HIDDEN = makeTag(0x7FFE, PT_BOOLEAN);

// Code pages of a message's 8-bit text.
inline constexpr ULONG PR_INTERNET_CPID = makeTag(0x3FDE, PT_LONG);
// Second choice after PR_INTERNET_CPID: textCodePage takes the first of the two that is not 0.
// Pass 0 for a missing one.
inline constexpr ULONG PR_MESSAGE_CODEPAGE = makeTag(0x3FFD, PT_LONG);

// The store's password CRC.
inline constexpr ULONG PR_PST_PASSWORD = makeTag(0x67FF, PT_LONG);

// Rows of table contexts in a PST.
inline constexpr ULONG PR_LTP_ROW_ID = makeTag(0x67F2, PT_LONG);
inline constexpr ULONG PR_LTP_ROW_VER = makeTag(0x67F3, PT_LONG);

// Name-to-ID map streams in the PST (node 0x61).
inline constexpr ULONG PR_NAMEID_STREAM_GUID = makeTag(0x0002, PT_BINARY);
// These low identifiers have this meaning only inside the map's own node; on a message the same
// numbers are ordinary properties. The entries refer to the other two streams, by index for a GUID
// and by offset for a string name, so the three must be read and written together.
inline constexpr ULONG PR_NAMEID_STREAM_ENTRY = makeTag(0x0003, PT_BINARY);
inline constexpr ULONG PR_NAMEID_STREAM_STRING = makeTag(0x0004, PT_BINARY);

#undef VELTRA_TEXT_TAG

}  // namespace veltra::prop
