#include "engine/ndb/reader_choice.h"

#include "engine/base/recovery_options.h"

namespace veltra::ndb {

std::unique_ptr<NdbReader> chooseReader(ReaderSession& session, CFile64Ex& file, uint8_t sourceFormat) {
  if (sourceFormat == session::kFormatUnicode) return std::make_unique<UnicodeNdbReader>(session, file);
  if (sourceFormat != session::kFormatAutomatic) return std::make_unique<AnsiNdbReader>(session, file);

  auto ansi = std::make_unique<AnsiNdbReader>(session, file);
  auto unicode = std::make_unique<UnicodeNdbReader>(session, file);
  bool ansiHeader = false, unicodeHeader = false;
  uint64_t ansiPages = 0, unicodePages = 0;
  ansi->detectFormat(ansiHeader, ansiPages, 0, 12);
  unicode->detectFormat(unicodeHeader, unicodePages, 8, 12);
  if (unicodePages > ansiPages || (unicodePages == ansiPages && unicodeHeader)) return unicode;
  return ansi;
}

}  // namespace veltra::ndb
