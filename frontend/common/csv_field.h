// Fields of the report's CSV files, as both front ends write them (RFC 4180).
#pragma once

#include <string>
#include <string_view>

namespace pelorin::frontend::common {

// Appends one field to `out`: as it is, or quoted with its quotes doubled
// when it holds a comma, a quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view field);

}  // namespace pelorin::frontend::common
