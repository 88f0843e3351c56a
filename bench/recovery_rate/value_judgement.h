// The values of a recovered item judged against the original's, both read
// with the project's own reader, named properties matched by name: a value
// is the same, differs from the original in no more bytes than flipped bits
// hit the item, or is misread (another length, more bytes changed). Values
// the recovery rewrites in any case (those that differ already when the
// intact store is recovered) are not judged.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/ltp/node_source.h"
#include "engine/ltp/property_context.h"
#include "engine/prop/mapi_memory.h"
#include "tests/support/name_to_id_map.h"

namespace pelorin::test {

struct ValueJudgement {
  size_t judged = 0, changed = 0, misread = 0, missing = 0;  // changed: within the flipped bytes
  std::set<std::string> differing;              // keys of the values that differ at all
  std::vector<std::string> misreadKeys, missingKeys;
};

// The stored bytes of a value, multi-valued ones element after element.
inline std::vector<uint8_t> valueBytes(const veltra::prop::SPropValue& value) {
  using namespace veltra::prop;
  const PV& v = value.Value;
  const auto raw = [](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  switch (propType(value.ulPropTag)) {
    case PT_I2: return raw(&v.i, 2);
    case PT_LONG: case PT_R4: return raw(&v.l, 4);
    case PT_BOOLEAN: return raw(&v.b, 1);
    case PT_DOUBLE: case PT_APPTIME: case PT_CURRENCY: case PT_I8: case PT_SYSTIME: return raw(&v.li, 8);
    case PT_STRING8: return raw(v.lpszA, std::strlen(v.lpszA));
    case PT_UNICODE: return raw(v.lpszW, 2 * std::char_traits<char16_t>::length(v.lpszW));
    case PT_CLSID: return raw(v.lpguid, sizeof(GUID));
    case PT_BINARY: return raw(v.bin.lpb, v.bin.cb);
    case PT_MV_BINARY: {
      std::vector<uint8_t> all;
      for (ULONG i = 0; i < v.MVbin.cValues; ++i) {
        const std::vector<uint8_t> one = raw(v.MVbin.lpValues[i].lpb, v.MVbin.lpValues[i].cb);
        all.insert(all.end(), one.begin(), one.end());
        all.push_back(0xFF);
      }
      return all;
    }
    case PT_MV_UNICODE: {
      std::vector<uint8_t> all;
      for (ULONG i = 0; i < v.MVszW.cValues; ++i) {
        const std::vector<uint8_t> one =
            raw(v.MVszW.lpValues[i], 2 * std::char_traits<char16_t>::length(v.MVszW.lpValues[i]));
        all.insert(all.end(), one.begin(), one.end());
        all.push_back(0xFF);
      }
      return all;
    }
    case PT_MV_LONG: return raw(v.MVl.lpValues, 4 * v.MVl.cValues);
    default: return raw(&v, sizeof v);  // not judged by content
  }
}

// The values of a node by key: the tag for ordinary properties, the name and
// type for named ones (left out when the map does not name them).
inline std::map<std::string, std::vector<uint8_t>> valuesByKey(const veltra::ltp::NodeSource& node,
                                                               const NameToIdMap& names) {
  using namespace veltra::prop;
  std::map<std::string, std::vector<uint8_t>> values;
  uint32_t count = 0;
  SPropValue* props = nullptr;
  if (!veltra::ltp::readAllProperties(node, count, props)) return values;
  for (uint32_t i = 0; i < count; ++i) {
    const ULONG tag = props[i].ulPropTag;
    if (propType(tag) == PT_ERROR) continue;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", unsigned(tag));
    std::string key = hex;
    if (propId(tag) >= 0x8000) {
      const auto name = names.nameOf(uint16_t(propId(tag)));
      if (!name) continue;
      key = nameText(*name) + "/" + key.substr(4);
    }
    values[key] = valueBytes(props[i]);
  }
  MAPIFreeBuffer(props);
  return values;
}

// Judges every value of the original but those in `rewritten` (a value the
// recovered item lacks is missing); flippedBytes is the number of flipped bytes in the item's blocks.
inline ValueJudgement judgeValues(const std::map<std::string, std::vector<uint8_t>>& original,
                                  const std::map<std::string, std::vector<uint8_t>>& recovered, size_t flippedBytes,
                                  const std::set<std::string>& rewritten) {
  ValueJudgement judgement;
  for (const auto& [key, bytes] : original) {
    const auto found = recovered.find(key);
    if (found == recovered.end() || found->second != bytes) judgement.differing.insert(key);
    if (rewritten.count(key) != 0) continue;
    if (found == recovered.end()) {
      ++judgement.missing;
      judgement.missingKeys.push_back(key);
      continue;
    }
    ++judgement.judged;
    if (found->second == bytes) continue;
    size_t differ = 0;
    if (found->second.size() == bytes.size()) {
      for (size_t i = 0; i < bytes.size(); ++i) differ += found->second[i] != bytes[i];
    }
    if (found->second.size() == bytes.size() && differ <= flippedBytes) {
      ++judgement.changed;
    } else {
      ++judgement.misread;
      judgement.misreadKeys.push_back(key);
    }
  }
  return judgement;
}

}  // namespace pelorin::test
