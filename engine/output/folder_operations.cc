#include "engine/output/folder_operations.h"

#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"
#include "engine/pst/folder.h"

namespace veltra::output {

std::string folderDisplayName(const pst::PstFolder* folder) {
  if (folder == nullptr) return {};
  if (const prop::SPropValue* name = folder->property(prop::PR_DISPLAY_NAME_A)) {
    return name->Value.lpszA != nullptr ? prop::codePageToUtf8(name->Value.lpszA, prop::kDefaultCodePage) : "";
  }
  if (const prop::SPropValue* name = folder->property(prop::PR_DISPLAY_NAME_W)) {
    const char16_t* text = name->Value.lpszW;
    return text != nullptr ? prop::utf16ToUtf8(text, prop::unicodeLength(text)) : "";
  }
  return {};
}

bool deleteEmptyFolder(pst::PstFolder* folder) {
  pst::PstFolder* parent = folder != nullptr ? folder->parent() : nullptr;
  if (parent == nullptr || !folder->subfolders().empty() ||
      folder->messageCount(false) + folder->messageCount(true) != 0) {
    return false;
  }
  return parent->deleteFolder(folder->nid()) == prop::S_OK;
}

}  // namespace veltra::output
