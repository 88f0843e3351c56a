// Whether two decoded property values are the same: the same tag, numbers
// and times by value, texts, binaries and GUIDs by content, multi-valued ones
// element by element. For checks that read a store back and compare what
// they find with what was written or with another store's copy.
#pragma once

#include "engine/prop/property_value.h"

namespace pelorin::test {

bool sameValue(const veltra::prop::SPropValue& a, const veltra::prop::SPropValue& b);

}  // namespace pelorin::test
