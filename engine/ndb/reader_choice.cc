#include "engine/ndb/reader_choice.h"

#include "engine/base/recovery_options.h"

namespace veltra::ndb {
namespace {

// The detections' progress shares 0 to 16 out among the three passes.
constexpr uint8_t kDetectionDivisor = 18;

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

  // Each later layout replaces the choice with more pages, or with as many
  // and a header of its own: ANSI is the fallback, and of layouts with equal
  // counts and headers the 4096-byte-page one wins.
  struct Candidate {
    std::unique_ptr<NdbReader> reader;
    uint8_t progressBase;
  };
  Candidate candidates[] = {{std::make_unique<AnsiNdbReader>(session, file), 0},
                            {std::make_unique<UnicodeNdbReader>(session, file), 5},
                            {std::make_unique<Unicode4kNdbReader>(session, file), 11}};
  std::unique_ptr<NdbReader> chosen;
  uint64_t chosenPages = 0;
  for (Candidate& candidate : candidates) {
    bool header = false;
    uint64_t pages = 0;
    candidate.reader->detectFormat(header, pages, candidate.progressBase, kDetectionDivisor);
    if (!chosen || pages > chosenPages || (pages == chosenPages && header)) {
      chosen = std::move(candidate.reader);
      chosenPages = pages;
    }
  }
  return chosen;
}

}  // namespace veltra::ndb
