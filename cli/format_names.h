// The words pelorin-cli accepts for the source and output formats, in the
// order the help lists them, and the option-word values they stand for. The
// first word of each list is the default.
#ifndef PELORIN_CLI_FORMAT_NAMES_H
#define PELORIN_CLI_FORMAT_NAMES_H

#include <string>
#include <utility>
#include <vector>

namespace pelorin::cli {

using FormatWords = std::vector<std::pair<std::string, int>>;

// Layout of the source: the values of the desktop program's source-format
// selector, and 3 for the 4096-byte pages of the mail client's offline folder
// files since its 2013 release, which only pelorin-cli offers.
inline const FormatWords kSourceFormats = {
    {"auto", 0},
    {"ansi", 1},
    {"unicode", 2},
    {"4k", 3},
};

// Kind of PST written.
inline const FormatWords kOutputFormats = {
    {"auto", 0},
    {"ansi", 1},
    {"unicode", 2},
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_FORMAT_NAMES_H
