// The report of recoverable items: one row per message a run writes (or, in
// a dry run, would write), sent through the caller's callback as the
// message is written. ItemFacts gathers what a row says while the message is
// copied, including what the copy could not read; ItemReport turns facts into
// cells. A row's cells are built into one reused buffer and sent from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/prop/mapi_memory.h"
#include "veltra/recovery.h"

namespace veltra::session {

// Where a written message was found.
enum class ItemOrigin { OwnFolder, LostAndFound, OlderVersion };

// What a message lost on its way to the output.
struct ItemLosses {
  bool body = false;
  bool properties = false;
  bool namedProperties = false;
  bool recipients = false;
  bool unnamedAttachments = false;
  // Parts read from blocks, or the index entry from a page, whose checksum fails.
  bool checksum = false;
  std::vector<std::string> attachmentNames;

  void lostAttachment(std::string name);
  bool any() const;
};

struct ItemFacts {
  std::string subject;
  std::string messageClass;
  bool associated = false;
  std::string sender;
  uint64_t time = 0;  // FILETIME of delivery, else creation; 0 when unknown
  uint64_t size = 0;
  uint32_t attachments = 0;
  // The message says it has recipients or attachments.
  bool expectsRecipients = false;
  bool expectsAttachments = false;
  ItemOrigin origin = ItemOrigin::OwnFolder;
  ItemLosses losses;
  // Parts read from blocks whose flipped bits were undone from their CRC.
  bool repaired = false;

  // Takes class, sender, time, size and the values that failed to decode
  // from the message's own properties.
  void noteProperties(uint32_t count, const prop::SPropValue* props, uint32_t codePage);
};

// An attachment's name as its properties (or its table row) give it: the
// long file name, else the file name, else the display name.
std::string attachmentNameOf(uint32_t count, const prop::SPropValue* props, uint32_t codePage);

// "whole", "partial: ..." naming each loss, "repaired: checksum", "older
// version" or "lost and found".
std::string statusText(const ItemFacts& facts);
// A FILETIME as "YYYY-MM-DD hh:mm:ss" (UTC); empty for 0 or out of range.
std::string dateText(uint64_t fileTime);

class ItemReport {
 public:
  ItemReport(VeltraProgressCallback callback, void* context) : callback_(callback), context_(context) {}

  // The column count and the caption row.
  void begin();
  void addRow(const ItemFacts& facts, std::string_view folder, std::string_view volume);
  uint32_t rows() const { return rows_; }

 private:
  void cell(std::string_view text, std::string_view suffix = {});
  void send();

  VeltraProgressCallback callback_;
  void* context_;
  uint32_t rows_ = 0;
  std::string cells_;
  std::vector<size_t> starts_;
};

}  // namespace veltra::session
