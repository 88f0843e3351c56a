// The choice of the source layout before the scan. A forced choice creates
// that layout's reader; the automatic choice runs the format detection of
// the ANSI, the Unicode and the 4096-byte-page layout over the whole file and
// keeps the reader that found the most valid B-tree pages. On equal counts a
// valid header of the layout decides, the 4096-byte-page layout before the
// Unicode one; without one, the earlier of ANSI and Unicode keeps its place.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ndb/ndb_reader.h"

namespace veltra::ndb {

// `sourceFormat` takes the values of base::FormatChoice; any value above
// the 4096-byte-page choice means ANSI. Progress of the three detections runs
// from 0 to 5, from 5 to 10 and from 11 to 16.
std::unique_ptr<NdbReader> chooseReader(ReaderSession& session, CFile64Ex& file, uint8_t sourceFormat);

}  // namespace veltra::ndb
