#include "engine/ndb/reader_choice.h"

#include "engine/base/recovery_options.h"
#include "engine/ndb/file_scanner.h"

namespace veltra::ndb {
namespace {

// The detection reports progress from 0 to 16.
constexpr uint8_t kDetectionDivisor = 6;

}  // namespace

std::unique_ptr<NdbReader> chooseReader(ReaderSession& session, CFile64Ex& file, uint8_t sourceFormat) {
  switch (sourceFormat) {
    case base::kFormatAutomatic:
      break;
    case base::kFormatUnicode:
      return std::make_unique<UnicodeNdbReader>(session, file);
    case base::kFormatUnicode4k:
      return std::make_unique<Unicode4kNdbReader>(session, file);
    default:
      return std::make_unique<AnsiNdbReader>(session, file);
  }

  // One pass over the file detects all three layouts. Each later layout
  // replaces the choice with more pages, or with as many and a header of its
  // own: ANSI is the fallback, and of layouts with equal counts and headers
  // the 4096-byte-page one wins.
  std::unique_ptr<NdbReader> candidates[] = {std::make_unique<AnsiNdbReader>(session, file),
                                             std::make_unique<UnicodeNdbReader>(session, file),
                                             std::make_unique<Unicode4kNdbReader>(session, file)};
  NdbReader* const readers[] = {candidates[0].get(), candidates[1].get(), candidates[2].get()};
  const std::vector<FileScanner::Detection> found = FileScanner::detect(readers, 0, kDetectionDivisor);
  size_t chosen = 0;
  for (size_t i = 1; i < found.size(); ++i) {
    const FileScanner::Detection& best = found[chosen];
    if (found[i].validPages > best.validPages || (found[i].validPages == best.validPages && found[i].headerFound)) {
      chosen = i;
    }
  }
  return std::move(candidates[chosen]);
}

}  // namespace veltra::ndb
