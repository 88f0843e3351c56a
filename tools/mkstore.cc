// mkstore writes a synthetic PST store through the PST writer, the way the
// recovery engine writes its output: a nested folder tree, messages with
// plain, HTML and RTF bodies, recipients, attachments of chosen sizes,
// attached messages, compound-file attachments, contacts, appointments,
// named properties and non-Latin text. The same options and seed give the
// same content.
//
//   mkstore OUT [--format ansi|unicode] [--messages N] [--seed S]
//               [--folders N] [--body-size BYTES] [--attachment-size BYTES]
//               [--attachment-every K] [--contacts N] [--appointments N]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/prop/property_list.h"
#include "engine/prop/property_tags.h"
#include "engine/pst/attachment.h"
#include "engine/pst/compound_file.h"
#include "engine/pst/folder.h"
#include "engine/pst/message.h"
#include "engine/pst/store.h"

using namespace veltra::prop;
using veltra::pst::PstAttachment;
using veltra::pst::PstFolder;
using veltra::pst::PstMessage;
using veltra::pst::PstStore;

namespace {

// The defaults hold for options left off the command line. 0 contacts or appointments also leaves
// out their folder, 0 folders sends every message to the Inbox, and attachmentEvery 0 turns plain
// file attachments off.
struct Options {
  std::string out;
  bool unicode = true;
  uint64_t messages = 100;
  uint64_t seed = 1;
  uint64_t folders = 6;
  // Counted in UTF-16 units, since bodyText cuts to this length: 2048 adds 4096 payload bytes for
  // a Unicode store and 2048 for an ANSI one.
  uint64_t bodySize = 2048;
  uint64_t attachmentSize = 10240;
  uint64_t attachmentEvery = 4;
  uint64_t contacts = 5;
  uint64_t appointments = 5;
};

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // The state moves by an odd constant modulo 2^64, so it passes through each 64-bit value once
  // before repeating, and a seed of 0 works like any other. The shifts and multiplications mix
  // only the returned copy, not state_.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Answers 0 to n - 1. below(0) makes no draw, while below(1) also answers 0 but advances the
  // state. Adding, dropping or reordering a draw shifts the random content written after it for
  // the same seed.
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }

 private:
  uint64_t state_;
};

const char16_t* const kWords[] = {u"report", u"meeting", u"budget", u"quarter", u"review", u"draft",
                                  u"schedule", u"project", u"update", u"invoice", u"travel", u"notes",
                                  u"agenda", u"release", u"customer", u"summary"};
const char16_t* const kCyrillic[] = {u"\u041E\u0442\u0447\u0451\u0442", u"\u0432\u0441\u0442\u0440\u0435\u0447\u0430",
                                     u"\u0431\u044E\u0434\u0436\u0435\u0442", u"\u043F\u0440\u043E\u0435\u043A\u0442"};
// Picked from only when unicode is true. The entries lie in the basic multilingual plane, so
// bodyText may cut at any index without splitting a surrogate pair.
const char16_t* const kCjk[] = {u"\u4F1A\u8BAE", u"\u62A5\u544A", u"\u65E5\u672C\u8A9E", u"\uD55C\uAD6D\uC5B4",
                                u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"};
// Display name, then address. writeContact splits the name at its first space, so each name needs
// one: without it the surname's substr would start past the end and throw std::out_of_range.
const char* const kPeople[][2] = {{"Alice Martin", "alice.martin@example.com"},
                                  {"Bob Keller", "bob.keller@example.org"},
                                  {"Chloe Dubois", "chloe.dubois@example.net"},
                                  {"Dmitri Volkov", "dmitri.volkov@example.com"},
                                  {"Eva Lindqvist", "eva.lindqvist@example.se"}};

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// With nonLatin set, words at even positions come from the other scripts and odd ones stay
// English. An ANSI store skips the draw that picks the script, so the same seed gives different
// content in the two formats.
std::u16string words(Random& random, size_t count, bool nonLatin, bool unicode) {
  std::u16string out;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) out += u' ';
    if (nonLatin && i % 2 == 0) {
      // An ANSI store holds Cyrillic in code page 1251; a Unicode store any script.
      out += unicode && random.below(2) == 0 ? kCjk[random.below(std::size(kCjk))]
                                             : kCyrillic[random.below(std::size(kCyrillic))];
    } else {
      out += kWords[random.below(std::size(kWords))];
    }
  }
  return out;
}

// Sentences of 12 words are added until size is reached, then the text is cut to exactly size
// units, even in mid-word. Size 0 gives an empty text and uses no draws.
std::u16string bodyText(Random& random, size_t size, bool nonLatin, bool unicode) {
  std::u16string out;
  while (out.size() < size) {
    out += words(random, 12, nonLatin, unicode);
    out += u".\r\n";
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> randomBytes(Random& random, size_t size) {
  std::vector<uint8_t> bytes(size);
  // Each draw gives eight bytes, lowest first by shifting, so the result does not depend on the
  // host's byte order. For size 10 the second draw supplies only bytes 8 and 9.
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = random.next();
    for (size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  return bytes;
}

// PR_RTF_COMPRESSED in its uncompressed form ("MELA"): the 16-byte header and
// the RTF text as it is.
std::vector<uint8_t> rtfUncompressed(const std::string& rtf) {
  std::vector<uint8_t> out(16 + rtf.size());
  // The first field counts what follows it: the other 12 header bytes plus the text. For 100 bytes
  // of RTF the fields are 112, 100, the mark and 0, and the result is 116 bytes. Stored low byte
  // first, the mark reads M, E, L, A.
  uint32_t fields[4] = {static_cast<uint32_t>(rtf.size() + 12), static_cast<uint32_t>(rtf.size()), 0x414C454D, 0};
  for (int f = 0; f < 4; ++f) {
    for (int b = 0; b < 4; ++b) out[4 * f + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
  }
  std::memcpy(out.data() + 16, rtf.data(), rtf.size());
  return out;
}

// File times count 100-nanosecond steps from 1601, and the base is the start of 2001. A whole
// number of seconds below 6000 days is added, at 10,000,000 steps a second, so the latest result
// falls in June 2017.
uint64_t fileTime(Random& random) {
  // Between 2001 and 2020.
  return 126227808000000000ull + random.below(6000ull * 24 * 3600) * 100000ull * 100;
}

// Exits with 1, where usage() exits with 2 for a bad command line. std::exit does not return to
// main, so store->close() is not reached after it.
[[noreturn]] void fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "mkstore: %s failed: %s\n", what, why.c_str());
  std::exit(1);
}

// Sets every value of `list` on a folder, message or attachment.
template <typename Object>
void set(Object& object, const PropertyList& list) {
  for (const SPropValue& value : list.values()) {
    const HRESULT result = object.setProperty(value);
    if (failed(result)) {
      std::fprintf(stderr, "mkstore: property 0x%08X refused (0x%08X)\n", value.ulPropTag,
                   static_cast<unsigned>(result));
      std::exit(1);
    }
  }
}

// Fills the open store in one pass and keeps the totals for the closing line. It holds references,
// so options and store must outlive it. Its one Random feeds all generated content, which makes
// the order of calls part of the result.
class Writer {
 public:
  Writer(const Options& options, PstStore& store) : options_(options), store_(store), random_(options.seed) {}

  void run() {
    // The named property IDs come first because the item writers build tags from them; until then
    // they are 0. The modulo below needs a non-empty mailFolders_, which buildFolders ensures by
    // adding the Inbox. With 6 folders there are 7 targets, so messages 0 and 7 go to the Inbox.
    namedIds();
    buildFolders();
    for (uint64_t i = 0; i < options_.messages; ++i) writeMessage(i, *mailFolders_[i % mailFolders_.size()]);
    if (options_.contacts != 0) {
      PstFolder& contacts = folder(store_.ipmSubtree(), "Contacts", "IPF.Contact");
      for (uint64_t i = 0; i < options_.contacts; ++i) writeContact(i, contacts);
    }
    if (options_.appointments != 0) {
      PstFolder& calendar = folder(store_.ipmSubtree(), "Calendar", "IPF.Appointment");
      for (uint64_t i = 0; i < options_.appointments; ++i) writeAppointment(i, calendar);
    }
    // The folder count covers the generated tree, not the Inbox, Contacts or Calendar. Attached
    // messages are left out of the message count and appear among the attachments.
    std::printf("mkstore: %llu folders, %llu messages, %llu attachments, %llu contacts, %llu appointments, "
                "%llu payload bytes\n",
                static_cast<unsigned long long>(allFolders_.size()), static_cast<unsigned long long>(options_.messages),
                static_cast<unsigned long long>(attachments_), static_cast<unsigned long long>(options_.contacts),
                static_cast<unsigned long long>(options_.appointments), static_cast<unsigned long long>(payload_));
  }

 private:
  // A name makes a string-named property and forces its number to 0; a null name makes a numbered
  // one from lid. An ID of 0 from the store is taken as failure.
  uint16_t namedId(const GUID& set, uint32_t lid, const char16_t* name) {
    veltra::pst::PropertyName key{set, name != nullptr, name == nullptr ? lid : 0, name == nullptr ? u"" : name};
    const uint16_t id = store_.namedPropertyId(key, true);
    if (id == 0) fail("creating a named property", "the name-to-ID map is full");
    return id;
  }

  void namedIds() {
    serialId_ = namedId(PS_PUBLIC_STRINGS, 0, u"MkstoreSerial");
    keywordsId_ = namedId(PS_PUBLIC_STRINGS, 0, u"Keywords");
    email1Id_ = namedId(PSETID_Address, 0x8083, nullptr);
    email1NameId_ = namedId(PSETID_Address, 0x8080, nullptr);
    startId_ = namedId(PSETID_Appointment, 0x820D, nullptr);
    endId_ = namedId(PSETID_Appointment, 0x820E, nullptr);
    locationId_ = namedId(PSETID_Appointment, 0x8208, nullptr);
  }

  PstFolder& folder(PstFolder& parent, const std::string& name, const char* containerClass) {
    PstFolder* created = parent.createFolder(name, true);
    if (created == nullptr) fail("creating a folder", store_.lastError());
    PropertyList list(options_.unicode);
    list.text(propId(PR_CONTAINER_CLASS), widen(containerClass));
    set(*created, list);
    return *created;
  }

  // A tree of nested folders below the IPM subtree: each new folder goes
  // below one of the earlier ones; messages go to the Inbox and every folder.
  void buildFolders() {
    mailFolders_.push_back(store_.standardFolder(veltra::pst::StandardFolder::Inbox, false));
    std::vector<PstFolder*> parents = {&store_.ipmSubtree()};
    for (uint64_t i = 0; i < options_.folders; ++i) {
      // Each folder made joins parents, so a later one may nest below it. The first has only the
      // IPM subtree to go to, yet below(1) still uses a draw. The Inbox receives messages but does
      // not become a parent.
      PstFolder* parent = parents[random_.below(parents.size())];
      std::string name = "Folder " + std::to_string(i + 1);
      PstFolder* created = &folder(*parent, name, "IPF.Note");
      parents.push_back(created);
      mailFolders_.push_back(created);
      allFolders_.push_back(created);
    }
  }

  // Shared by top-level and attached messages. An attached message gets the serial of its carrier,
  // so the value is not unique in the store. Serials count from 0 and subject numbers from 1:
  // serial 4 goes with "#5".
  void commonMessageProperties(PropertyList& list, uint64_t serial, const std::u16string& subject) {
    list.text(propId(PR_SUBJECT), subject);
    list.text(propId(PR_CONVERSATION_TOPIC), subject);
    const auto& sender = kPeople[random_.below(std::size(kPeople))];
    list.text(propId(PR_SENDER_NAME), widen(sender[0]));
    list.text(propId(PR_SENDER_EMAIL_ADDRESS), widen(sender[1]));
    list.text(propId(PR_SENDER_ADDRTYPE), u"SMTP");
    list.text(propId(PR_SENT_REPRESENTING_NAME), widen(sender[0]));
    list.text(propId(PR_SENT_REPRESENTING_EMAIL_ADDRESS), widen(sender[1]));
    list.text(propId(PR_SENT_REPRESENTING_ADDRTYPE), u"SMTP");
    uint64_t when = fileTime(random_);
    list.time(PR_CLIENT_SUBMIT_TIME, when);
    // Delivery comes 600,000,000 steps of 100 ns, one minute, after submission.
    list.time(PR_MESSAGE_DELIVERY_TIME, when + 600000000ull);
    list.i4(PR_MESSAGE_FLAGS, random_.below(3) == 0 ? 0 : MSGFLAG_READ);
    list.i4(PR_IMPORTANCE, static_cast<int32_t>(random_.below(3)));
    list.i4(makeTag(serialId_, PT_LONG), static_cast<int32_t>(serial));
    std::vector<std::u16string> keywords = {kWords[random_.below(std::size(kWords))], u"mkstore"};
    if (options_.unicode) {
      list.multiUnicode(makeTag(keywordsId_, PT_MV_UNICODE), keywords);
    } else {
      list.multiString8(makeTag(keywordsId_, PT_MV_STRING8), {list.eightBit(keywords[0]), list.eightBit(keywords[1])});
    }
  }

  void addRecipients(PstMessage& message, bool nonLatin) {
    size_t count = 1 + random_.below(3);
    for (size_t r = 0; r < count; ++r) {
      // The draw is made anew for each recipient, so one person may appear twice: draws of 3 and
      // then 2 both give index 3, once as To and once as Cc.
      const auto& person = kPeople[(r + random_.below(std::size(kPeople))) % std::size(kPeople)];
      PropertyList row(options_.unicode, nonLatin ? 1251 : 1252);
      std::u16string name = widen(person[0]);
      if (nonLatin && r == 0) name = u"\u0418\u0432\u0430\u043D \u041F\u0435\u0442\u0440\u043E\u0432";
      row.text(propId(PR_DISPLAY_NAME), name);
      row.text(propId(PR_EMAIL_ADDRESS), widen(person[1]));
      row.text(propId(PR_ADDRTYPE), u"SMTP");
      row.i4(PR_RECIPIENT_TYPE, r == 0 ? MAPI_TO : MAPI_CC);
      message.addRecipient(row.data(), row.size());
    }
  }

  void save(PstMessage& message) {
    if (failed(message.save())) fail("saving a message", store_.lastError());
  }

  void save(PstAttachment& attachment) {
    if (failed(attachment.save())) fail("saving an attachment", store_.lastError());
  }

  void attachFile(PstMessage& message, const std::string& name, size_t size) {
    PstAttachment& attachment = message.createAttachment();
    PropertyList list(options_.unicode);
    list.i4(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    list.text(propId(PR_ATTACH_FILENAME), widen(name));
    list.text(propId(PR_ATTACH_LONG_FILENAME), widen(name));
    list.text(propId(PR_ATTACH_EXTENSION), u".bin");
    list.binary(PR_ATTACH_DATA_BIN, randomBytes(random_, size));
    list.i4(PR_RENDERING_POSITION, -1);
    set(attachment, list);
    save(attachment);
    ++attachments_;
    payload_ += size;
  }

  void attachOle(PstMessage& message) {
    PstAttachment& attachment = message.createAttachment();
    PropertyList list(options_.unicode);
    list.i4(PR_ATTACH_METHOD, ATTACH_OLE);
    list.text(propId(PR_ATTACH_FILENAME), u"object.ole");
    list.i4(PR_RENDERING_POSITION, -1);
    set(attachment, list);
    // A braced list is evaluated from left to right, so the 20 bytes are drawn before the size and
    // content of the second stream, whatever the compiler. That stream has 6000 to 8999 bytes.
    std::vector<uint8_t> file = veltra::pst::buildCompoundFile(
        {{u"\u0001Ole", randomBytes(random_, 20)}, {u"CONTENTS", randomBytes(random_, 6000 + random_.below(3000))}});
    // Checked as the engine checks a recovered compound file before storing it.
    std::string why;
    if (!veltra::pst::checkCompoundFile(file, &why)) fail("building a compound file", why);
    attachment.setStorageData(file);
    save(attachment);
    ++attachments_;
    payload_ += file.size();
  }

  // Adds two to attachments_, one here and one in attachFile for the file inside. Saving goes from
  // the inside out: the inner file, the inner message, the attachment that carries it, and last
  // the outer message, which the caller saves.
  void attachMessage(PstMessage& message, uint64_t serial) {
    PstAttachment& attachment = message.createAttachment();
    std::u16string subject = u"Attached: " + words(random_, 4, false, options_.unicode);
    PropertyList list(options_.unicode);
    list.i4(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    list.text(propId(PR_DISPLAY_NAME), subject);
    list.i4(PR_RENDERING_POSITION, -1);
    set(attachment, list);
    PstMessage& inner = *attachment.embeddedMessage(true);
    PropertyList content(options_.unicode);
    content.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
    commonMessageProperties(content, serial, subject);
    std::u16string body = bodyText(random_, 300, false, options_.unicode);
    content.text(propId(PR_BODY), body);
    set(inner, content);
    addRecipients(inner, false);
    attachFile(inner, "inner" + std::to_string(serial) + ".bin", 1000 + random_.below(2000));
    save(inner);
    save(attachment);
    ++attachments_;
    payload_ += body.size() * (options_.unicode ? 2 : 1);
  }

  // The index alone decides the variants. With the defaults, 100 messages give 20 non-Latin ones,
  // 25 files, 10 attached messages with a file each and 7 compound files, so 25 + 20 + 7 = 52
  // attachments. Compound files fall only on RTF messages, as i % 15 == 2 implies i % 3 == 2.
  void writeMessage(uint64_t i, PstFolder& target) {
    bool nonLatin = i % 5 == 4;
    std::unique_ptr<PstMessage> message = target.createMessage(false);
    PropertyList list(options_.unicode, nonLatin ? 1251 : 1252);
    std::u16string subject = words(random_, 3 + random_.below(5), nonLatin, options_.unicode) + u" #" +
                             widen(std::to_string(i + 1));
    list.text(propId(PR_MESSAGE_CLASS), u"IPM.Note");
    commonMessageProperties(list, i, subject);
    if (nonLatin) {
      list.i4(PR_INTERNET_CPID, options_.unicode ? 65001 : 1251);
      list.i4(PR_MESSAGE_CODEPAGE, options_.unicode ? 65001 : 1251);
    }
    std::u16string body = bodyText(random_, options_.bodySize, nonLatin, options_.unicode);
    list.text(propId(PR_BODY), body);
    payload_ += body.size() * (options_.unicode ? 2 : 1);
    switch (i % 3) {
      case 1: {
        std::string html = "<html><body><p>" + list.eightBit(body.substr(0, 200)) + "</p></body></html>";
        list.binary(PR_HTML, std::vector<uint8_t>(html.begin(), html.end()));
        payload_ += html.size();
        break;
      }
      case 2: {
        std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 " +
                          list.eightBit(body.substr(0, 200)) + "\\par}";
        list.binary(PR_RTF_COMPRESSED, rtfUncompressed(rtf));
        list.boolean(PR_RTF_IN_SYNC, true);
        payload_ += rtf.size();
        break;
      }
      default:
        break;
    }
    set(*message, list);
    addRecipients(*message, nonLatin);
    if (options_.attachmentEvery != 0 && i % options_.attachmentEvery == 0) {
      attachFile(*message, "file" + std::to_string(i + 1) + ".bin", options_.attachmentSize);
    }
    if (i % 10 == 1) attachMessage(*message, i);
    if (i % 15 == 2) attachOle(*message);
    save(*message);
  }

  // Draws nothing from random_, so the number of contacts does not change the appointments of a
  // seed. The people repeat after five, and the number added to the name keeps them apart: index 5
  // is "Alice Martin 6".
  void writeContact(uint64_t i, PstFolder& target) {
    const auto& person = kPeople[i % std::size(kPeople)];
    std::string given = std::string(person[0]).substr(0, std::string(person[0]).find(' '));
    std::string surname = std::string(person[0]).substr(given.size() + 1);
    std::unique_ptr<PstMessage> message = target.createMessage(false);
    PropertyList list(options_.unicode);
    std::u16string name = widen(person[0]) + u" " + widen(std::to_string(i + 1));
    list.text(propId(PR_MESSAGE_CLASS), u"IPM.Contact");
    list.text(propId(PR_SUBJECT), name);
    list.text(propId(PR_DISPLAY_NAME), name);
    list.text(propId(PR_GIVEN_NAME), widen(given));
    list.text(propId(PR_SURNAME), widen(surname));
    list.text(propId(PR_COMPANY_NAME), u"Example Ltd");
    list.text(propId(PR_BUSINESS_TELEPHONE_NUMBER), u"+1 555 0100 " + widen(std::to_string(i)));
    list.text(email1Id_, widen(person[1]));
    list.text(email1NameId_, name);
    list.i4(PR_MESSAGE_FLAGS, MSGFLAG_READ);
    set(*message, list);
    save(*message);
  }

  void writeAppointment(uint64_t i, PstFolder& target) {
    std::unique_ptr<PstMessage> message = target.createMessage(false);
    PropertyList list(options_.unicode);
    uint64_t start = fileTime(random_);
    list.text(propId(PR_MESSAGE_CLASS), u"IPM.Appointment");
    list.text(propId(PR_SUBJECT), u"Appointment: " + words(random_, 3, false, options_.unicode));
    list.text(propId(PR_BODY), bodyText(random_, 200, false, options_.unicode));
    // time() takes a whole tag and text() a bare ID, so the start and end IDs are joined with
    // their type here and locationId_ below is not. The end adds 36,000,000,000 steps of 100 ns,
    // one hour.
    list.time(makeTag(startId_, PT_SYSTIME), start);
    list.time(makeTag(endId_, PT_SYSTIME), start + 36000000000ull);
    list.text(locationId_, u"Room " + widen(std::to_string(100 + i)));
    list.i4(PR_MESSAGE_FLAGS, MSGFLAG_READ);
    set(*message, list);
    save(*message);
  }

  const Options& options_;
  PstStore& store_;
  Random random_;
  // Message targets: the Inbox, then the generated folders. allFolders_ has the generated ones
  // alone and serves the count.
  std::vector<PstFolder*> mailFolders_;
  std::vector<PstFolder*> allFolders_;
  uint16_t serialId_ = 0, keywordsId_ = 0, email1Id_ = 0, email1NameId_ = 0, startId_ = 0, endId_ = 0,
           locationId_ = 0;
  uint64_t attachments_ = 0;
  // Bytes of bodies, HTML, RTF and attachments of mail messages. Subjects, recipients, contacts
  // and appointments are not counted.
  uint64_t payload_ = 0;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: mkstore OUT [--format ansi|unicode] [--messages N] [--seed S] [--folders N]\n"
               "               [--body-size BYTES] [--attachment-size BYTES] [--attachment-every K]\n"
               "               [--contacts N] [--appointments N]\n");
  std::exit(2);
}

uint64_t number(const char* text) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  // An empty text leaves end at the start and trailing characters leave it short of the
  // terminator, so "" and "12k" both end in usage().
  if (end == text || *end != 0) usage();
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      if (!options.out.empty()) usage();
      options.out = arg;
      continue;
    }
    // Each option takes the next argument as its value, whatever it looks like, so this check must
    // come before argv[++i] reads it.
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (arg == "--format") {
      if (std::strcmp(value, "ansi") == 0) {
        options.unicode = false;
      } else if (std::strcmp(value, "unicode") == 0) {
        options.unicode = true;
      } else {
        usage();
      }
    } else if (arg == "--messages") {
      options.messages = number(value);
    } else if (arg == "--seed") {
      options.seed = number(value);
    } else if (arg == "--folders") {
      options.folders = number(value);
    } else if (arg == "--body-size") {
      options.bodySize = number(value);
    } else if (arg == "--attachment-size") {
      options.attachmentSize = number(value);
    } else if (arg == "--attachment-every") {
      options.attachmentEvery = number(value);
    } else if (arg == "--contacts") {
      options.contacts = number(value);
    } else if (arg == "--appointments") {
      options.appointments = number(value);
    } else {
      usage();
    }
  }
  if (options.out.empty()) usage();
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  std::string error;
  // The mail client's default block encoding, and the standard folders a
  // new store gets from the client.
  std::unique_ptr<PstStore> store =
      PstStore::create(options.out, options.unicode ? veltra::ndb::LayoutKind::Unicode : veltra::ndb::LayoutKind::Ansi,
                       veltra::ndb::NodeEncoding::Permute, "Synthetic Personal Folders", &error);
  if (!store) {
    std::fprintf(stderr, "mkstore: %s: %s\n", options.out.c_str(), error.c_str());
    return 1;
  }
  uint32_t validFolders = 0;
  // Comes before the Writer, whose buildFolders looks up the Inbox.
  store->validateIpmSubtree(&validFolders);
  Writer(options, *store).run();
  // The Writer was a temporary and is gone by now. A failure while closing still counts as a
  // failed run, with exit status 1.
  if (!store->close()) fail("closing the store", store->lastError());
  return 0;
}
