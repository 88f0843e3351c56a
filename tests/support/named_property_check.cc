/*
 * Checks a recovered node against its original by property name, since the two stores may number
 * the same name differently. The original's properties are indexed by name first, then each named
 * property of the recovered node is looked up there and its value compared without its ID. The
 * check runs one way: a property the recovered node has lost is not reported.
 */
#include "tests/support/named_property_check.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ltp/property_context.h"
#include "engine/prop/mapi_memory.h"
#include "tests/support/property_value_match.h"

namespace pelorin::test {
namespace {

namespace prop = veltra::prop;
using veltra::pst::PropertyName;

constexpr uint16_t kFirstNamedId = 0x8000;

// A node's decoded properties, in one block.
struct PropertyArray {
  // A failed read leaves an empty range, so the loops over it simply do nothing.
  explicit PropertyArray(const veltra::ltp::NodeSource& node) {
    if (!veltra::ltp::readAllProperties(node, count, *props.out())) count = 0;
  }
  const prop::SPropValue* begin() const { return props.get(); }
  const prop::SPropValue* end() const { return props.get() + count; }

  uint32_t count = 0;
  prop::MapiBuffer<prop::SPropValue> props;
};

bool isNamed(const prop::SPropValue& prop) {
  return prop::propId(prop.ulPropTag) >= kFirstNamedId && prop::propType(prop.ulPropTag) != prop::PT_ERROR;
}

// An empty binary or text: what a writer puts when it lost the value.
bool isEmpty(const prop::SPropValue& prop) {
  // Only chooses the wording of a report; it does not decide whether a value is wrong.
  switch (prop::propType(prop.ulPropTag)) {
    case prop::PT_BINARY: return prop.Value.bin.cb == 0;
    case prop::PT_UNICODE: return prop.Value.lpszW == nullptr || *prop.Value.lpszW == 0;
    case prop::PT_STRING8: return prop.Value.lpszA == nullptr || *prop.Value.lpszA == 0;
    default: return false;
  }
}

// The value with the ID part of its tag cleared, so that values stored under
// different IDs compare by type and content.
prop::SPropValue withoutId(const prop::SPropValue& prop) {
  // sameValue rejects unequal tags, so 0x8005001F and 0x8012001F must both become 0x0000001F
  // first. The copy is shallow and shares its pointers with `prop`.
  prop::SPropValue copy = prop;
  copy.ulPropTag = prop::propType(prop.ulPropTag);
  return copy;
}

// The stored bytes of a text or binary value; none for other types.
std::optional<std::string_view> rawBytes(const prop::SPropValue& prop) {
  const prop::PV& v = prop.Value;
  switch (prop::propType(prop.ulPropTag)) {
    case prop::PT_BINARY: return std::string_view(reinterpret_cast<const char*>(v.bin.lpb), v.bin.cb);
    case prop::PT_STRING8: return std::string_view(v.lpszA);
    case prop::PT_UNICODE:
      // The view needs a size in bytes, hence twice the number of UTF-16 units; the terminator is
      // not included.
      return std::string_view(reinterpret_cast<const char*>(v.lpszW), 2 * std::char_traits<char16_t>::length(v.lpszW));
    default: return std::nullopt;
  }
}

// Whether two values of one type differ in at most `bytes` bytes at one length.
bool alikeButFor(const prop::SPropValue& a, const prop::SPropValue& b, size_t bytes) {
  const auto left = rawBytes(a), right = rawBytes(b);
  // With `bytes` at 0 there is no tolerance and sameValue alone decides. Numbers have no raw bytes
  // and so get no tolerance either.
  if (bytes == 0 || prop::propType(a.ulPropTag) != prop::propType(b.ulPropTag) || !left || !right ||
      left->size() != right->size()) {
    return false;
  }
  size_t differ = 0;
  // Counts bytes, not bits or characters: several flipped bits in one byte count once, while a
  // UTF-16 unit can count twice.
  for (size_t i = 0; i < left->size(); ++i) differ += (*left)[i] != (*right)[i];
  return differ <= bytes;
}

}  // namespace

std::vector<std::string> namedPropertiesUnderOtherNames(const veltra::ltp::NodeSource& original,
                                                        const NameToIdMap& originalNames,
                                                        const veltra::ltp::NodeSource& recovered,
                                                        const NameToIdMap& recoveredNames, size_t flippedBytes) {
  // byName points into originalProps, which must therefore live as long as the map.
  const PropertyArray originalProps(original), recoveredProps(recovered);
  std::map<PropertyName, const prop::SPropValue*> byName;
  for (const prop::SPropValue& prop : originalProps) {
    // Tests the ID alone, not isNamed: an original value that could not be decoded stays in the
    // index, so its recovered counterpart is passed over below instead of being reported as not in
    // the original.
    if (prop::propId(prop.ulPropTag) < kFirstNamedId) continue;
    if (const auto name = originalNames.nameOf(prop::propId(prop.ulPropTag))) byName[*name] = &prop;
  }
  std::vector<std::string> wrong;
  for (const prop::SPropValue& prop : recoveredProps) {
    if (!isNamed(prop)) continue;
    const auto name = recoveredNames.nameOf(prop::propId(prop.ulPropTag));
    if (!name) {
      char text[64];
      std::snprintf(text, sizeof text, "0x%08x: no name in the recovered map", prop.ulPropTag);
      wrong.emplace_back(text);
      continue;
    }
    const auto kept = byName.find(*name);
    if (kept == byName.end()) {
      wrong.push_back(nameText(*name) + ": not in the original");
    } else if (prop::propType(kept->second->ulPropTag) != prop::PT_ERROR &&
               !sameValue(withoutId(*kept->second), withoutId(prop)) &&
               !alikeButFor(*kept->second, prop, flippedBytes)) {
      wrong.push_back(nameText(*name) + (isEmpty(prop) ? ": empty, the original's value is not"
                                                       : ": another value than the original's"));
    }
  }
  return wrong;
}

}  // namespace pelorin::test
