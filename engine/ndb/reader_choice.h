// The choice of the source layout before the scan. A forced choice creates
// that layout's reader; the automatic choice runs the ANSI and then the
// Unicode format detection over the whole file and keeps the reader that
// found more valid B-tree pages, on equal counts the Unicode one when its
// detection found a valid Unicode header, else the ANSI one.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ndb/ndb_reader.h"

namespace veltra::ndb {

// `sourceFormat` takes the values of session::FormatChoice; any value above
// the Unicode choice means ANSI. Progress of the two detections runs from 0
// to 8 and from 8 to 16.
std::unique_ptr<NdbReader> chooseReader(ReaderSession& session, CFile64Ex& file, uint8_t sourceFormat);

}  // namespace veltra::ndb
