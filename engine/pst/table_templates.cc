#include "engine/pst/table_templates.h"


namespace veltra::pst {
namespace {

std::vector<prop::ULONG> columnsOf(TableTemplate table) {
  switch (table) {
    case TableTemplate::Hierarchy:
      return {0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F, 0x36020003,
              0x36030003, 0x360A000B, 0x3613001F, 0x66350003, 0x66360003};
    case TableTemplate::Contents:
      return {0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B,
              0x0058000B, 0x0070001F, 0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003,
              0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3C0102,
              0x0E3D0102, 0x10970003, 0x30080040, 0x30130102, 0x65C60003};
    case TableTemplate::AssociatedContents:
      return {0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x6800001F, 0x6803000B, 0x68051003,
              0x682F001F, 0x70030003, 0x70040102, 0x70050102, 0x7006001F, 0x70070003};
    case TableTemplate::SearchContents:
      return {0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x0042001F, 0x0057000B,
              0x0058000B, 0x0E03001F, 0x0E04001F, 0x0E05001F, 0x0E060040, 0x0E070003,
              0x0E080003, 0x0E170003, 0x0E2A000B, 0x30080040, 0x67F10003};
    case TableTemplate::ReceiveFolders: return {0x001A001F, 0x66050003};
    case TableTemplate::OutgoingQueue: return {0x00390040, 0x0E100003, 0x0E140003};
    case TableTemplate::Attachments: return {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003};
    case TableTemplate::Recipients:
      return {0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102, 0x3001001F,
              0x3002001F, 0x3003001F, 0x300B0102, 0x39000003, 0x39FF001F, 0x3A40000B};
    case TableTemplate::Template6B6: return {0x0E330014, 0x0E370102, 0x0E380003};
    case TableTemplate::Template6D7:
      return {0x001A001F, 0x0E300102, 0x0E310102, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3E0102};
    case TableTemplate::Template6F8: return {0x0E330014, 0x30070040};
  }
  return {};
}

}  // namespace

uint32_t tableTemplateNid(TableTemplate table) {
  switch (table) {
    case TableTemplate::Hierarchy: return 0x60D;
    case TableTemplate::Contents: return 0x60E;
    case TableTemplate::AssociatedContents: return 0x60F;
    case TableTemplate::SearchContents: return 0x610;
    case TableTemplate::ReceiveFolders: return 0x62B;
    case TableTemplate::OutgoingQueue: return 0x64C;
    case TableTemplate::Attachments: return 0x671;
    case TableTemplate::Recipients: return 0x692;
    case TableTemplate::Template6B6: return 0x6B6;
    case TableTemplate::Template6D7: return 0x6D7;
    case TableTemplate::Template6F8: return 0x6F8;
  }
  return 0;
}

prop::ULONG tagForFormat(prop::ULONG tag, LayoutKind format) {
  if (format == LayoutKind::Unicode) return tag;
  const uint16_t type = prop::propType(tag);
  if (type == prop::PT_UNICODE) return prop::changeType(tag, prop::PT_STRING8);
  if (type == prop::PT_MV_UNICODE) return prop::changeType(tag, prop::PT_MV_STRING8);
  return tag;
}

std::vector<prop::ULONG> tableColumns(TableTemplate table, LayoutKind format) {
  std::vector<prop::ULONG> columns;
  for (prop::ULONG tag : columnsOf(table)) columns.push_back(tagForFormat(tag, format));
  return columns;
}

}  // namespace veltra::pst
