// Path names as both front ends derive them. The names are UTF-8; an
// extension is the text from the last '.' that follows every '/' (and, for
// names typed in the Windows manner, '\' and ':').
#ifndef PELORIN_FRONTEND_COMMON_RECOVERED_NAME_H
#define PELORIN_FRONTEND_COMMON_RECOVERED_NAME_H

#include <string>
#include <string_view>

namespace pelorin::frontend::common {

// The path without its extension.
std::string RemoveFileExt(std::string_view path);
// The extension of the path with its '.', empty when there is none.
std::string ExtractFileExt(std::string_view path);
// The default output of a source: box.ost gives box_recovered.pst.
std::string MakeRecoveredName(std::string_view sourcePath);

}  // namespace pelorin::frontend::common

#endif  // PELORIN_FRONTEND_COMMON_RECOVERED_NAME_H
