// The words pelorin-cli accepts for the source and output formats, and the
// option-word values they stand for.
#ifndef PELORIN_CLI_FORMAT_NAMES_H
#define PELORIN_CLI_FORMAT_NAMES_H

#include <map>
#include <string>

namespace pelorin::cli {

// Layout of the source: the values of the desktop program's source-format
// selector. A layout the engine learns later gets its word here.
inline const std::map<std::string, int> kSourceFormats = {
    {"auto", 0},
    {"ansi", 1},
    {"unicode", 2},
};

// Kind of PST written.
inline const std::map<std::string, int> kOutputFormats = {
    {"auto", 0},
    {"ansi", 1},
    {"unicode", 2},
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_FORMAT_NAMES_H
