#include "engine/pst/standard_folder.h"

#include <array>

#include "engine/prop/property_tags.h"

namespace veltra::pst {
namespace {

using prop::makeTag;
using prop::PT_BINARY;
using SF = StandardFolder;

// The Junk E-mail folder's entry ID is the fifth value of the root folder's
// PR_ADDITIONAL_REN_ENTRYIDS in the mail client's layout; it is not kept here.
constexpr std::array<StandardFolderInfo, 15> kFolders = {{
    {SF::IpmSubtree, "Top of Outlook data file", nullptr, nullptr, prop::PR_IPM_SUBTREE_ENTRYID,
     0x01, 0, true, true},
    {SF::Inbox, "Inbox", "IPF.Note", nullptr, prop::PR_IPM_INBOX_ENTRYID, 0x02, 0, false, false},
    {SF::Outbox, "Outbox", "IPF.Note", nullptr, prop::PR_IPM_OUTBOX_ENTRYID, 0x04, 0, false, true},
    {SF::DeletedItems, "Deleted Items", nullptr, "Deleted Items folder",
     prop::PR_IPM_WASTEBASKET_ENTRYID, 0x08, 0, false, true},
    {SF::SentItems, "Sent Items", "IPF.Note", nullptr, prop::PR_IPM_SENTMAIL_ENTRYID, 0x10, 0,
     false, true},
    {SF::Views, "IPM_VIEWS", nullptr, nullptr, prop::PR_VIEWS_ENTRYID, 0x20, 0, true, true},
    {SF::CommonViews, "IPM_COMMON_VIEWS", nullptr, "", prop::PR_COMMON_VIEWS_ENTRYID, 0x40, 0,
     true, true},
    {SF::Finder, "Search Root", nullptr, nullptr, prop::PR_FINDER_ENTRYID, 0x80, 0, true, true},
    {SF::Calendar, "Calendar", "IPF.Appointment", nullptr, 0, 0, makeTag(0x36D0, PT_BINARY), false,
     false},
    {SF::Contacts, "Contacts", "IPF.Contact", nullptr, 0, 0, makeTag(0x36D1, PT_BINARY), false,
     false},
    {SF::Drafts, "Drafts", "IPF.Note", nullptr, 0, 0, makeTag(0x36D7, PT_BINARY), false, false},
    {SF::Journal, "Journal", "IPF.Journal", nullptr, 0, 0, makeTag(0x36D2, PT_BINARY), false,
     false},
    {SF::Notes, "Notes", "IPF.StickyNote", nullptr, 0, 0, makeTag(0x36D3, PT_BINARY), false, false},
    {SF::Tasks, "Tasks", "IPF.Task", nullptr, 0, 0, makeTag(0x36D4, PT_BINARY), false, false},
    {SF::JunkEmail, "Junk E-mail", "IPF.Note", nullptr, 0, 0, 0, false, false},
}};

}  // namespace

const StandardFolderInfo& standardFolderInfo(StandardFolder folder) {
  return kFolders[static_cast<size_t>(folder)];
}

std::span<const StandardFolderInfo> standardFolders() { return kFolders; }

}  // namespace veltra::pst
