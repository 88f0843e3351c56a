// Reading a node's property context into MAPI property values, and the value
// decoder shared with the table reader.
//
// Damage is handled per value: a record or value that cannot be decoded still
// yields an entry whose type is PT_ERROR (identifier kept), so the caller sees
// which property was lost and keeps all the others. Arrays and single values
// are one MAPIAllocateBuffer block each, with everything their values point to
// chained to it; the caller releases them with one MAPIFreeBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/prop/property_value.h"

namespace veltra::ltp {

// All properties of the node, one entry per BTH leaf record in stored order.
// True with count 0 and props null when the node holds no reachable property
// context; false (props null) only when the array cannot be allocated.
// Entries are PT_ERROR with MAPI_E_NO_SUPPORT when the heap is not a property
// context (tag 0x0000000A), MAPI_E_CORRUPT_DATA for records whose key or
// data size is not 2 / 6 (tag 0x0000000A), MAPI_E_BAD_VALUE for values that
// cannot be decoded.
bool readAllProperties(const NodeSource& node, uint32_t& count, prop::SPropValue*& props);

// The property with exactly this tag (identifier and type). False, prop null,
// when it is absent or its value cannot be decoded.
bool readProperty(const NodeSource& node, prop::ULONG tag, prop::SPropValue*& prop);

// Decodes the value form of the type in prop.ulPropTag (set by the caller)
// from `size` bytes: a PC record's 4-byte value-or-HNID (cellMode false) or a
// table cell (cellMode true). Variable data is allocated with
// MAPIAllocateMore on parentBlock. False when the value cannot be decoded;
// prop.Value is then not to be used.
bool decodeValue(const Heap& heap, bool cellMode, const uint8_t* bytes, size_t size, void* parentBlock,
                 prop::SPropValue& prop);
bool decodeValue(const NodeSource& node, bool cellMode, const uint8_t* bytes, size_t size,
                 void* parentBlock, prop::SPropValue& prop);

// Text of a string property of a property-context node as UTF-8: the 8-bit
// form (converted from the node's code page, Windows-1252 when it names none)
// when it reads, else the Unicode form; empty text otherwise.
std::string sourceStringProperty(const NodeSource& node, uint16_t propId);
// sourceStringProperty for PR_DISPLAY_NAME.
std::string sourceDisplayName(const NodeSource& node);

// The bytes of a PT_BINARY value; empty for any other type.
void binaryValue(const prop::SPropValue& prop, std::vector<uint8_t>& bytes);

}  // namespace veltra::ltp
