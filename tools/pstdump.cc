// pstdump: shows what a damaged OST or PST file still holds, read the way the
// recovery reads it. The source is scanned whole (no header, map or B-tree
// root is trusted), the node index rebuilt, and every node's heap read.
//
//   pstdump FILE [--source-format auto|ansi|unicode|unicode-4k] [--no-fast-scan] [--json] [--nid N | --all]
//
// Without --nid: the layout chosen, whether a header was found, the counts of
// valid B-tree pages, block candidates, distinct BIDs and nodes, then one line
// per node of the node index: NID, parent NID, object kind, display name or
// subject, number of properties and of PT_ERROR values. With --json the same
// as one JSON object. With --nid N: every property of node N and its tables.
// With --all: the same for every node, in the node index's order, so that
// two files can be compared value for value.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/node_record_source.h"
#include "engine/ltp/object_kind.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/table_context.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/file_error.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/reader_choice.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/text_conversion.h"
#include "engine/session/recovery_session.h"

namespace {

using namespace veltra;
using prop::SPropValue;

struct Arguments {
  std::string path;
  std::string sourceFormat = "auto";
  bool fastScan = true;
  bool json = false;
  bool oneNode = false;
  bool allNodes = false;
  uint32_t nid = 0;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "pstdump: %s\nusage: pstdump FILE [--source-format auto|ansi|unicode|unicode-4k] "
                       "[--no-fast-scan] [--json] [--nid N | --all]\n", message);
  std::exit(2);
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--source-format" && i + 1 < argc) {
      args.sourceFormat = argv[++i];
      if (args.sourceFormat != "auto" && args.sourceFormat != "ansi" && args.sourceFormat != "unicode" &&
          args.sourceFormat != "unicode-4k") {
        usage("--source-format takes auto, ansi or unicode");
      }
    } else if (arg == "--no-fast-scan") {
      args.fastScan = false;
    } else if (arg == "--json") {
      args.json = true;
    } else if (arg == "--all") {
      args.allNodes = true;
    } else if (arg == "--nid" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 0);
      if (end == argv[i] || *end != '\0' || value > 0xFFFFFFFFul) usage("--nid takes a number (0x... for hex)");
      args.oneNode = true;
      args.nid = static_cast<uint32_t>(value);
    } else if (!arg.empty() && arg[0] != '-' && args.path.empty()) {
      args.path = arg;
    } else {
      usage(("unexpected argument " + arg).c_str());
    }
  }
  if (args.path.empty()) usage("no file given");
  if (args.oneNode && args.allNodes) usage("--nid and --all exclude each other");
  return args;
}

const char* kindName(ltp::ObjectType objectType) {
  switch (objectType) {
    case ltp::ObjectType::Folder: return "folder";
    case ltp::ObjectType::Message: return "message";
    case ltp::ObjectType::Attachment: return "attachment";
    case ltp::ObjectType::Store: return "store";
    default: return "other";
  }
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Control characters would break the one-line-per-node listing.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

std::string hex(const uint8_t* bytes, size_t size, size_t limit = 64) {
  std::string out;
  char digits[4];
  for (size_t i = 0; i < size && i < limit; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  if (size > limit) out += "...";
  return out;
}

std::string unicode(const char16_t* text) {
  if (text == nullptr) return "(null)";
  size_t units = 0;
  while (text[units] != 0) ++units;
  return prop::utf16ToUtf8(text, units);
}

std::string fileTime(uint64_t ticks) {
  // 100 ns units since 1601-01-01.
  const int64_t seconds = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[64];
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) {
    return std::to_string(ticks);
  }
  return text;
}

template <typename T, typename F>
std::string list(const prop::SMultiValue<T>& values, F render) {
  std::string out = "[";
  for (prop::ULONG i = 0; i < values.cValues; ++i) {
    if (i > 0) out += ", ";
    out += render(values.lpValues[i]);
  }
  return out + "]";
}

std::string renderValue(const SPropValue& prop) {
  char text[96];
  const prop::PV& v = prop.Value;
  switch (prop::propType(prop.ulPropTag) & ~prop::MV_INSTANCE) {
    case prop::PT_NULL: return "null";
    case prop::PT_I2: return std::to_string(v.i);
    case prop::PT_LONG:
      std::snprintf(text, sizeof text, "%d (0x%08x)", v.l, v.ul);
      return text;
    case prop::PT_R4: return std::to_string(v.flt);
    case prop::PT_DOUBLE:
    case prop::PT_APPTIME: return std::to_string(v.dbl);
    case prop::PT_CURRENCY: return std::to_string(v.cur.int64);
    case prop::PT_BOOLEAN: return v.b ? "true" : "false";
    case prop::PT_I8: return std::to_string(v.li);
    case prop::PT_SYSTIME:
      return fileTime(static_cast<uint64_t>(v.li));
    case prop::PT_OBJECT:
      std::snprintf(text, sizeof text, "subnode 0x%08x, %u bytes", static_cast<uint32_t>(v.li),
                    static_cast<uint32_t>(static_cast<uint64_t>(v.li) >> 32));
      return text;
    case prop::PT_ERROR:
      std::snprintf(text, sizeof text, "error 0x%08x", static_cast<uint32_t>(v.err));
      return text;
    case prop::PT_STRING8: return jsonString(prop::codePageToUtf8(v.lpszA ? v.lpszA : "", prop::kDefaultCodePage));
    case prop::PT_UNICODE: return jsonString(unicode(v.lpszW));
    case prop::PT_CLSID: return hex(reinterpret_cast<const uint8_t*>(v.lpguid), 16);
    case prop::PT_BINARY: return std::to_string(v.bin.cb) + " bytes " + hex(v.bin.lpb, v.bin.cb);
    case prop::PT_MV_I2: return list(v.MVi, [](int16_t x) { return std::to_string(x); });
    case prop::PT_MV_LONG: return list(v.MVl, [](int32_t x) { return std::to_string(x); });
    case prop::PT_MV_R4: return list(v.MVflt, [](float x) { return std::to_string(x); });
    case prop::PT_MV_DOUBLE:
    case prop::PT_MV_APPTIME: return list(v.MVdbl, [](double x) { return std::to_string(x); });
    case prop::PT_MV_CURRENCY: return list(v.MVcur, [](prop::CURRENCY x) { return std::to_string(x.int64); });
    case prop::PT_MV_I8: return list(v.MVli, [](int64_t x) { return std::to_string(x); });
    case prop::PT_MV_SYSTIME:
      return list(v.MVft, [](prop::FILETIME x) {
        return fileTime(uint64_t{x.dwHighDateTime} << 32 | x.dwLowDateTime);
      });
    case prop::PT_MV_CLSID:
      return list(v.MVguid, [](const prop::GUID& g) { return hex(reinterpret_cast<const uint8_t*>(&g), 16); });
    case prop::PT_MV_STRING8:
      return list(v.MVszA, [](char* s) {
        return s ? jsonString(prop::codePageToUtf8(s, prop::kDefaultCodePage)) : std::string("(null)");
      });
    case prop::PT_MV_UNICODE: return list(v.MVszW, [](char16_t* s) { return jsonString(unicode(s)); });
    case prop::PT_MV_BINARY:
      return list(v.MVbin, [](const prop::SBinary& b) { return hex(b.lpb, b.cb, 32); });
    default: return "?";
  }
}

struct NodeSummary {
  ltp::ObjectType kind = ltp::ObjectType::None;
  std::string name;
  uint32_t props = 0;
  uint32_t errors = 0;
};

NodeSummary summarize(const ndb::NodeRecord& node) {
  NodeSummary summary;
  uint32_t count = 0;
  SPropValue* raw = nullptr;
  ltp::readAllProperties(node, count, raw);
  prop::MapiBuffer<SPropValue> props(raw);
  summary.props = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (prop::propType(props[i].ulPropTag) == prop::PT_ERROR) ++summary.errors;
  }
  summary.kind = ltp::mapiObjectTypeOfNid(node.nid);
  if (summary.kind == ltp::ObjectType::None) summary.kind = ltp::classifyProperties(count, props.get());
  summary.name = ltp::sourceDisplayName(node);
  if (summary.name.empty()) {
    summary.name = ltp::sourceStringProperty(node, 0x0037);
    // A subject may open with 0x01 and the length of its prefix ("RE: ").
    if (summary.name.size() >= 2 && summary.name[0] == '\x01') summary.name.erase(0, 2);
  }
  return summary;
}

void printProperties(const ndb::NodeRecord& node, const char* indent) {
  uint32_t count = 0;
  SPropValue* raw = nullptr;
  ltp::readAllProperties(node, count, raw);
  prop::MapiBuffer<SPropValue> props(raw);
  for (uint32_t i = 0; i < count; ++i) {
    std::printf("%s0x%08x  %s\n", indent, props[i].ulPropTag, oneLine(renderValue(props[i])).c_str());
  }
}

void printTable(const ndb::NodeRecord& node, const char* indent) {
  std::vector<prop::ULONG> columns;
  std::vector<SPropValue*> rows;
  if (!ltp::readTable(node, columns, rows)) return;
  std::printf("%scolumns:", indent);
  for (prop::ULONG tag : columns) std::printf(" 0x%08x", tag);
  std::printf("\n");
  for (size_t r = 0; r < rows.size(); ++r) {
    std::printf("%srow %zu:\n", indent, r);
    for (size_t c = 0; c < columns.size(); ++c) {
      std::printf("%s  0x%08x  %s\n", indent, rows[r][c].ulPropTag, oneLine(renderValue(rows[r][c])).c_str());
    }
  }
  ltp::freeRows(rows);
}

void printNode(ndb::NodeRecord& node) {
  std::printf("node 0x%08x, parent 0x%08x, %u bytes in %u blocks, %zu subnodes\n", node.nid, node.nidParent,
              node.dataSize, node.blockCount(), node.subnodes().size());
  switch (ltp::heapClient(node)) {
    case ltp::HeapClient::PropertyContext:
      std::printf("properties:\n");
      printProperties(node, "  ");
      break;
    case ltp::HeapClient::TableContext:
      std::printf("table:\n");
      printTable(node, "  ");
      break;
    default:
      std::printf("no property or table context\n");
  }
  node.subnodes().forEach([](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty()) return;
    const ndb::NodeRecord& sub = *list.back();
    switch (ltp::heapClient(sub)) {
      case ltp::HeapClient::TableContext:
        std::printf("subnode 0x%08x, table:\n", nid);
        printTable(sub, "  ");
        break;
      case ltp::HeapClient::PropertyContext:
        std::printf("subnode 0x%08x, properties:\n", nid);
        printProperties(sub, "  ");
        break;
      default:
        std::printf("subnode 0x%08x, %u bytes of data\n", nid, sub.dataSize);
    }
  });
}

const char* layoutName(ndb::LayoutKind kind) {
  switch (kind) {
    case ndb::LayoutKind::Ansi:
      return "ANSI";
    case ndb::LayoutKind::Unicode:
      return "Unicode";
    case ndb::LayoutKind::Unicode4k:
      return "Unicode, 4096-byte pages";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = parse(argc, argv);
  session::RecoverySession session;
  session.options.fastScan = args.fastScan ? 1 : 0;
  ndb::CFile64Ex file;
  ndb::FileError error;
  if (!file.Open(args.path, ndb::CFile64::kSourceMode, &error)) {
    std::fprintf(stderr, "pstdump: cannot open %s\n", args.path.c_str());
    return 1;
  }

  const uint8_t sourceFormat = args.sourceFormat == "ansi"         ? base::kFormatAnsi
                               : args.sourceFormat == "unicode"    ? base::kFormatUnicode
                               : args.sourceFormat == "unicode-4k" ? base::kFormatUnicode4k
                                                                   : base::kFormatAutomatic;
  const std::unique_ptr<ndb::NdbReader> reader = ndb::chooseReader(session, file, sourceFormat);
  reader->scanFile(17, 2);
  const ndb::ScanSummary& scan = reader->scanSummary();
  ndb::NodeMap& nodes = reader->nodeIndex();

  if (args.oneNode) {
    ndb::NodeRecord* node = nodes.find(args.nid);
    if (node == nullptr) {
      std::fprintf(stderr, "pstdump: node 0x%08x not found\n", args.nid);
      return 1;
    }
    node->prepare(ndb::NodeEncoding::Unknown);
    printNode(*node);
    return 0;
  }
  if (args.allNodes) {
    nodes.forEach([](uint32_t, ndb::NodeMap::List& list) {
      if (list.empty()) return;
      ndb::NodeRecord& node = *list.back();
      node.prepare(ndb::NodeEncoding::Unknown);
      printNode(node);
      node.releaseSubnodes();
    });
    return 0;
  }

  const char* layout = layoutName(reader->layout().kind);
  const uint64_t pages = scan.bbtPages + scan.nbtPages;
  if (args.json) {
    std::printf("{\"layout\": \"%s\", \"header_found\": %s, \"pages\": %" PRIu64 ", \"block_candidates\": %" PRIu64
                ", \"damaged_candidates\": %" PRIu64 ", \"blocks\": %zu, \"nodes\": %zu, \"items\": [",
                layout, scan.headerFound ? "true" : "false", pages, scan.blockCandidates, scan.damagedCandidates,
                reader->blockIndex().bidCount(), nodes.size());
  } else {
    std::printf("layout: %s\nheader found: %s\nvalid pages: %" PRIu64 "\nblock candidates: %" PRIu64
                " (%" PRIu64 " whose CRC fails)\nblocks (distinct BIDs): %zu\nnodes: %zu\n%-10s %-10s %-10s %6s %6s  %s\n",
                layout, scan.headerFound ? "yes" : "no", pages, scan.blockCandidates, scan.damagedCandidates,
                reader->blockIndex().bidCount(), nodes.size(), "NID", "PARENT", "KIND", "PROPS", "ERRORS", "NAME");
  }
  bool first = true;
  nodes.forEach([&](uint32_t nid, ndb::NodeMap::List& list) {
    if (list.empty()) return;
    ndb::NodeRecord& node = *list.back();
    node.prepare(ndb::NodeEncoding::Unknown);
    const NodeSummary summary = summarize(node);
    if (args.json) {
      std::printf("%s\n  {\"nid\": %u, \"parent\": %u, \"kind\": \"%s\", \"name\": %s, \"props\": %u, \"errors\": %u, "
                  "\"bid_data\": %" PRIu64 ", \"bid_sub\": %" PRIu64 "}",
                  first ? "" : ",", nid, node.nidParent, kindName(summary.kind), jsonString(summary.name).c_str(),
                  summary.props, summary.errors, node.bidData, node.bidSub);
    } else {
      std::printf("0x%08x 0x%08x %-10s %6u %6u  %s\n", nid, node.nidParent, kindName(summary.kind), summary.props,
                  summary.errors, oneLine(summary.name).c_str());
    }
    first = false;
    // Subnodes are only needed while this node is listed.
    node.releaseSubnodes();
  });
  if (args.json) std::printf("\n]}\n");
  return 0;
}
