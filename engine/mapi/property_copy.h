// Deep copies of property values into MAPI buffers: PropCopyMore copies one
// value with every string, binary and array it points to into blocks chained
// to a parent buffer, so that one MAPIFreeBuffer of the parent frees them.
#pragma once

#include <cstddef>

#include "engine/mapi/mapi_defs.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_value.h"

namespace veltra::mapi {

// Copies `source` into `destination`; the variable parts are allocated with
// MAPIAllocateMore on `parent`.
HRESULT PropCopyMore(SPropValue* destination, const SPropValue* source, void* parent);

// A new array of `count` values copied from `source`, in one parent buffer.
HRESULT copyPropertyArray(const SPropValue* source, size_t count, SPropValue** destination);

}  // namespace veltra::mapi
