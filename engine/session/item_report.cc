#include "engine/session/item_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "engine/prop/property_constants.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"

namespace veltra::session {
namespace {

// addRow writes its cells in a fixed order, so a change to the captions needs the same change
// there.
constexpr const char* kCaptions[VELTRA_REPORT_COLUMN_COUNT] = VELTRA_REPORT_CAPTIONS;
constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;
// 369 years with 89 leap days are 134,774 days of 86,400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

bool isBody(uint16_t id) {
  return id == prop::propId(prop::PR_BODY) || id == prop::propId(prop::PR_HTML) ||
         id == prop::propId(prop::PR_RTF_COMPRESSED);
}

// Whether a text value holds at least one character; no conversion needed.
bool holdsText(const prop::SPropValue& value) {
  switch (prop::propType(value.ulPropTag)) {
    case prop::PT_STRING8:
      return value.Value.lpszA != nullptr && value.Value.lpszA[0] != '\0';
    case prop::PT_UNICODE:
      return value.Value.lpszW != nullptr && value.Value.lpszW[0] != u'\0';
    default:
      return false;
  }
}

// The high half is widened before the shift, or its bits would be lost: high 1 and low 0 give
// 4294967296.
uint64_t fileTimeOf(const prop::SPropValue& value) {
  return uint64_t(value.Value.ft.dwHighDateTime) << 32 | value.Value.ft.dwLowDateTime;
}

}  // namespace

// Unnamed losses share one flag, so several of them show as a single "attachments" in the status.
void ItemLosses::lostAttachment(std::string name) {
  if (name.empty()) {
    unnamedAttachments = true;
  } else {
    attachmentNames.push_back(std::move(name));
  }
}

bool ItemLosses::any() const {
  return body || properties || namedProperties || recipients || unnamedAttachments || checksum ||
         !attachmentNames.empty();
}

std::string attachmentNameOf(uint32_t count, const prop::SPropValue* props, uint32_t codePage) {
  // Earlier entries win: the long file name is what the user saw.
  constexpr uint16_t kNameIds[] = {prop::propId(prop::PR_ATTACH_LONG_FILENAME), prop::propId(prop::PR_ATTACH_FILENAME),
                                   prop::propId(prop::PR_DISPLAY_NAME)};
  // The names form the outer loop so that their rank decides, not the order of the properties; a
  // name that converts to empty text falls through to the next candidate.
  for (uint16_t id : kNameIds) {
    for (uint32_t i = 0; i < count; ++i) {
      if (prop::propId(props[i].ulPropTag) != id) continue;
      std::string name = prop::textValueToUtf8(props[i], codePage);
      if (!name.empty()) return name;
    }
  }
  return {};
}

void ItemFacts::noteProperties(uint32_t count, const prop::SPropValue* props, uint32_t codePage) {
  uint64_t delivered = 0;
  uint64_t created = 0;
  std::string senderAddress;
  for (uint32_t i = 0; i < count; ++i) {
    const prop::SPropValue& value = props[i];
    const uint16_t id = prop::propId(value.ulPropTag);
    // An error-typed value holds no usable data, so it is only counted as a loss and never reaches
    // the reads below.
    if (prop::propType(value.ulPropTag) == prop::PT_ERROR) {
      if (isBody(id)) {
        losses.body = true;
      } else if (id >= 0x8000) {
        losses.namedProperties = true;
      } else {
        losses.properties = true;
      }
      continue;
    }
    // The switch compares whole tags, so a property stored with an unexpected type is not read
    // through the wrong union member. The texts further down compare the id alone, since they may
    // be 8-bit or Unicode.
    switch (value.ulPropTag) {
      case prop::PR_MESSAGE_DELIVERY_TIME:
        delivered = fileTimeOf(value);
        break;
      case prop::PR_CREATION_TIME:
        created = fileTimeOf(value);
        break;
      case prop::PR_MESSAGE_SIZE:
        size = value.Value.ul;
        break;
      case prop::PR_HASATTACH:
        expectsAttachments = expectsAttachments || value.Value.b != 0;
        break;
      case prop::PR_MESSAGE_FLAGS:
        expectsAttachments = expectsAttachments || (value.Value.ul & prop::MSGFLAG_HASATTACH) != 0;
        break;
      default:
        break;
    }
    if (id == prop::propId(prop::PR_MESSAGE_CLASS)) {
      // An empty class leaves an earlier one in place.
      if (std::string text = prop::textValueToUtf8(value, codePage); !text.empty()) messageClass = std::move(text);
    } else if (id == prop::propId(prop::PR_SENDER_NAME)) {
      sender = prop::textValueToUtf8(value, codePage);
    } else if (id == prop::propId(prop::PR_SENDER_EMAIL_ADDRESS)) {
      senderAddress = prop::textValueToUtf8(value, codePage);
    } else if (id == prop::propId(prop::PR_DISPLAY_TO) || id == prop::propId(prop::PR_DISPLAY_CC) ||
               id == prop::propId(prop::PR_DISPLAY_BCC)) {
      expectsRecipients = expectsRecipients || holdsText(value);
    }
  }
  if (sender.empty()) sender = std::move(senderAddress);
  // Set afresh on each call: without either time among these properties it becomes 0, which
  // dateText shows as an empty cell.
  time = delivered != 0 ? delivered : created;
}

std::string statusText(const ItemFacts& facts) {
  const ItemLosses& lost = facts.losses;
  if (lost.any()) {
    std::string text = "partial: ";
    const size_t start = text.size();
    const auto add = [&text, start](std::string_view part) {
      if (text.size() > start) text += ", ";
      text += part;
    };
    if (lost.body) add("body");
    for (const std::string& name : lost.attachmentNames) add("attachment '" + name + "'");
    if (lost.unnamedAttachments) add("attachments");
    if (lost.recipients) add("recipients");
    if (lost.namedProperties) add("named properties");
    if (lost.properties) add("properties");
    if (lost.checksum) add("checksum");
    return text;
  }
  if (facts.repaired) return "repaired: checksum";
  switch (facts.origin) {
    case ItemOrigin::OlderVersion:
      return "older version";
    case ItemOrigin::LostAndFound:
      return "lost and found";
    case ItemOrigin::OwnFolder:
      break;
  }
  return "whole";
}

std::string dateText(uint64_t fileTime) {
  if (fileTime == 0) return {};
  // Dividing first makes the value small enough for the signed type, and times before 1970 come
  // out negative. 116444736000000000 gives 0, that is "1970-01-01 00:00:00".
  const int64_t seconds = int64_t(fileTime / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // A 64-bit FILETIME reaches far beyond year 9999, which would break the four-digit format.
  if (::gmtime_r(&when, &parts) == nullptr || parts.tm_year + 1900 > 9999) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

void ItemReport::begin() {
  if (callback_ == nullptr) return;
  int32_t columns = VELTRA_REPORT_COLUMN_COUNT;
  callback_(VELTRA_CB_REPORT_COLUMNS, &columns, context_);
  for (const char* caption : kCaptions) cell(caption);
  send();
}

void ItemReport::addRow(const ItemFacts& facts, std::string_view folder, std::string_view volume) {
  // Counted before the callback check, so rows() is right without a callback too; the first row is
  // number 1.
  ++rows_;
  if (callback_ == nullptr) return;
  char number[24];
  const auto numberCell = [&](uint64_t value) {
    // to_chars adds no terminator, so the length comes from its end pointer. The buffer can serve
    // each number in turn because cell copies the text at once.
    cell(std::string_view(number, std::to_chars(number, number + sizeof number, value).ptr - number));
  };
  numberCell(rows_);
  cell(facts.subject);
  cell(folder);
  cell(volume);
  cell(facts.messageClass, facts.associated ? " (associated)" : "");
  cell(facts.sender);
  cell(dateText(facts.time));
  numberCell(facts.size);
  numberCell(facts.attachments);
  cell(statusText(facts));
  send();
}

void ItemReport::cell(std::string_view text, std::string_view suffix) {
  const size_t start = cells_.size();
  // Kept as an offset, since a growing buffer may move and leave pointers dangling. Cells "1" and
  // "Hi" start at 0 and 2.
  starts_.push_back(start);
  cells_.append(text).append(suffix);
  // A zero inside a value would end the cell early for the caller.
  std::replace(cells_.begin() + static_cast<std::ptrdiff_t>(start), cells_.end(), '\0', ' ');
  // Added after the replacement, which would otherwise turn this terminator into a space.
  cells_.push_back('\0');
}

// Expects a callback; both callers return early without one. The pointers handed out hold only
// during the call, because the next row overwrites the buffer.
void ItemReport::send() {
  for (size_t start : starts_) callback_(VELTRA_CB_REPORT_CELL, cells_.data() + start, context_);
  cells_.clear();
  starts_.clear();
}

}  // namespace veltra::session
