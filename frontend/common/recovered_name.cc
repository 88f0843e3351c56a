#include "frontend/common/recovered_name.h"

namespace pelorin::frontend::common {

namespace {

// Where the extension starts, or npos when the last name has none.
size_t ExtensionStart(std::string_view path) {
  const size_t mark = path.find_last_of(".\\/:");
  return mark != std::string_view::npos && path[mark] == '.' ? mark : std::string_view::npos;
}

}  // namespace

std::string RemoveFileExt(std::string_view path) { return std::string(path.substr(0, ExtensionStart(path))); }

std::string ExtractFileExt(std::string_view path) {
  const size_t dot = ExtensionStart(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string MakeRecoveredName(std::string_view sourcePath) {
  const std::string named = RemoveFileExt(sourcePath) + "_recovered" + ExtractFileExt(sourcePath);
  return RemoveFileExt(named) + ".pst";
}

}  // namespace pelorin::frontend::common
