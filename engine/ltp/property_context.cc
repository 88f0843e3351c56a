/*
 * Decodes the properties of a node's heap into MAPI property values. Records come out of the
 * heap's BTH through a visitor: readAllProperties collects them first and decodes them afterwards,
 * while readProperty decodes the one matching record during the walk. Both go through decodeRecord
 * to decodeValue, which takes small values from the record itself and follows an ID into the heap
 * or a subnode for the rest. Variable-size data is copied into blocks chained to the caller's
 * parent block, so a result outlives the heap and is released with a single MAPIFreeBuffer.
 */
#include "engine/ltp/property_context.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "engine/ltp/ltp_format.h"
#include "engine/prop/mapi_memory.h"
#include "engine/prop/property_tags.h"
#include "engine/prop/text_conversion.h"

namespace veltra::ltp {

using prop::SPropValue;
using prop::ULONG;

namespace {

constexpr ULONG kErrorTag = prop::PT_ERROR;  // identifier 0, type PT_ERROR

// A chained block of `size` bytes, or null (also for sizes MAPI cannot express).
void* allocateMore(size_t size, void* parent) {
  // MAPI takes sizes as 32-bit ULONG; without this check the cast would cut a larger size down and
  // the caller would write past the block.
  if (size > std::numeric_limits<ULONG>::max()) return nullptr;
  void* block = nullptr;
  if (prop::failed(prop::MAPIAllocateMore(static_cast<ULONG>(size), parent, &block))) return nullptr;
  return block;
}

void setError(SPropValue& prop, ULONG tag, prop::HRESULT code) {
  prop.ulPropTag = tag;
  prop.Value.err = code;
}

// 8-bit text with a terminating zero byte.
char* copyString8(const uint8_t* bytes, size_t n, void* parent) {
  auto* text = static_cast<char*>(allocateMore(n + 1, parent));
  if (text == nullptr) return nullptr;
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(text, bytes, n);
  text[n] = '\0';
  return text;
}

// UTF-16 text; the 16-bit terminator goes at n rounded down to even, so an
// odd last byte is overwritten.
char16_t* copyUnicode(const uint8_t* bytes, size_t n, void* parent) {
  auto* text = static_cast<uint8_t*>(allocateMore(n + 2, parent));
  if (text == nullptr) return nullptr;
  if (n > 0) std::memcpy(text, bytes, n);
  // With n = 5, 7 bytes are allocated and bytes 4 and 5 become the terminator, leaving two
  // characters; with n = 4, the terminator follows the last character.
  const size_t end = n & ~size_t{1};
  text[end] = 0;
  text[end + 1] = 0;
  return reinterpret_cast<char16_t*>(text);
}

// Copies an array of fixed-size elements. A trailing partial element is dropped, so 10 bytes of
// 4-byte values give 2 entries, and fewer bytes than one element give an empty array and success.
template <typename T>
bool decodeFixedArray(std::span<const uint8_t> bytes, void* parent, prop::SMultiValue<T>& array) {
  const size_t n = bytes.size() / sizeof(T);
  array.cValues = 0;
  array.lpValues = nullptr;
  if (n == 0) return true;
  if (n > std::numeric_limits<ULONG>::max()) return false;
  void* values = allocateMore(n * sizeof(T), parent);
  if (values == nullptr) return false;
  std::memcpy(values, bytes.data(), n * sizeof(T));
  array.cValues = static_cast<ULONG>(n);
  array.lpValues = static_cast<T*>(values);
  return true;
}

// The multi-valued variable-size layout: u32 count, count u32 offsets from
// the start of the bytes, then the values back to back.
bool decodeCountedOffsets(std::span<const uint8_t> bytes, uint16_t type, void* parent, SPropValue& prop) {
  const size_t n = bytes.size();
  if (n < 4) return false;
  const uint32_t count = loadU32(bytes.data());
  // The union's MVbin member stands for all three counted types here, strings included; this
  // relies on their arrays sharing the same layout of a count followed by a pointer.
  prop.Value.MVbin.cValues = 0;
  prop.Value.MVbin.lpValues = nullptr;
  if (count == 0) return true;
  // The count must leave room for its offset table: 3 values need 16 bytes. The 64-bit product
  // matters, since a count of 0x40000000 would wrap to 0 in 32 bits and pass.
  if (n < 4 * uint64_t{count} + 4) return false;
  const size_t entrySize = type == prop::PT_MV_BINARY ? sizeof(prop::SBinary) : sizeof(void*);
  void* entries = allocateMore(entrySize * count, parent);
  if (entries == nullptr) return false;
  // Entries that are skipped or whose allocation fails below stay null or empty, so the array can
  // be returned without tracking them.
  std::memset(entries, 0, entrySize * count);
  for (uint32_t i = 0; i < count; ++i) {
    size_t start = loadU32(bytes.data() + 4 + 4 * size_t{i});
    // A value ends where the next one starts, and the last ends with the data. For 2 values in 20
    // bytes with offsets 12 and 15, the lengths are 3 and 5.
    size_t end = i + 1 < count ? loadU32(bytes.data() + 8 + 4 * size_t{i}) : n;
    // Offsets come from the file, so both are clamped to the data before a pointer is formed. A
    // pair that runs backwards costs just its own entry, and the others keep their positions.
    start = std::min(start, n);
    end = std::min(end, n);
    if (end < start) continue;
    const uint8_t* value = bytes.data() + start;
    const size_t length = end - start;
    switch (type) {
      case prop::PT_MV_STRING8:
        static_cast<char**>(entries)[i] = copyString8(value, length, parent);
        break;
      case prop::PT_MV_UNICODE:
        static_cast<char16_t**>(entries)[i] = copyUnicode(value, length, parent);
        break;
      default: {
        if (length == 0) break;
        auto* data = static_cast<uint8_t*>(allocateMore(length, parent));
        if (data == nullptr) break;
        std::memcpy(data, value, length);
        static_cast<prop::SBinary*>(entries)[i] = {static_cast<ULONG>(length), data};
        break;
      }
    }
  }
  prop.Value.MVbin.cValues = count;
  prop.Value.MVbin.lpValues = static_cast<prop::SBinary*>(entries);
  return true;
}

// The bytes an HNID names: nothing for 0, a subnode's data (read into
// `subnodeData`), or an allocation where it lies in the heap.
bool readHnid(const Heap& heap, uint32_t hnid, std::vector<uint8_t>& subnodeData, std::span<const uint8_t>& bytes) {
  bytes = {};
  if (hnid == 0) return true;
  // The subnode object goes away on return, so its data is read into the caller's vector and
  // `bytes` points there; the vector must live as long as the span is used.
  if (!hnidIsHid(hnid)) {
    const std::unique_ptr<NodeSource> sub = heap.node().subnode(hnid);
    if (sub == nullptr || !sub->readData(subnodeData)) return false;
    bytes = subnodeData;
    return true;
  }
  return heap.viewItem(hnid, bytes);
}

// The types whose value is the bytes an HNID names, of any length; a
// PT_CLSID's HNID names 16 bytes, read on their own.
bool isHnidType(uint16_t type) { return type != prop::PT_CLSID && tcCellHoldsHnid(type); }

// Decodes a value whose 4 raw bytes are an HNID. An HNID of 0 gives an empty string, binary or
// fixed-size array, but fails for the counted types, which need at least their 4-byte count.
bool decodeHnidValue(const Heap& heap, uint16_t type, const uint8_t* raw, size_t size, void* parent,
                     SPropValue& prop) {
  if (size < 4 || !isHnidType(type)) return false;
  std::vector<uint8_t> subnodeData;
  std::span<const uint8_t> bytes;
  if (!readHnid(heap, loadU32(raw), subnodeData, bytes)) return false;
  switch (type) {
    case prop::PT_STRING8:
      prop.Value.lpszA = copyString8(bytes.data(), bytes.size(), parent);
      return prop.Value.lpszA != nullptr;
    case prop::PT_UNICODE:
      prop.Value.lpszW = copyUnicode(bytes.data(), bytes.size(), parent);
      return prop.Value.lpszW != nullptr;
    case prop::PT_BINARY: {
      // An empty binary is a valid value with a null pointer, so readers must check the count or
      // the pointer first.
      prop.Value.bin = {0, nullptr};
      if (bytes.empty()) return true;
      if (bytes.size() > std::numeric_limits<ULONG>::max()) return false;
      auto* data = static_cast<uint8_t*>(allocateMore(bytes.size(), parent));
      if (data == nullptr) return false;
      std::memcpy(data, bytes.data(), bytes.size());
      prop.Value.bin = {static_cast<ULONG>(bytes.size()), data};
      return true;
    }
    case prop::PT_MV_I2:
      return decodeFixedArray(bytes, parent, prop.Value.MVi);
    case prop::PT_MV_LONG:
      return decodeFixedArray(bytes, parent, prop.Value.MVl);
    case prop::PT_MV_R4:
      return decodeFixedArray(bytes, parent, prop.Value.MVflt);
    case prop::PT_MV_DOUBLE:
      return decodeFixedArray(bytes, parent, prop.Value.MVdbl);
    case prop::PT_MV_CURRENCY:
      return decodeFixedArray(bytes, parent, prop.Value.MVcur);
    case prop::PT_MV_APPTIME:
      return decodeFixedArray(bytes, parent, prop.Value.MVat);
    case prop::PT_MV_I8:
      return decodeFixedArray(bytes, parent, prop.Value.MVli);
    case prop::PT_MV_SYSTIME:
      return decodeFixedArray(bytes, parent, prop.Value.MVft);
    case prop::PT_MV_CLSID:
      return decodeFixedArray(bytes, parent, prop.Value.MVguid);
    case prop::PT_MV_STRING8:
    case prop::PT_MV_UNICODE:
    case prop::PT_MV_BINARY:
      return decodeCountedOffsets(bytes, type, parent, prop);
    default:
      return false;
  }
}

// The first `length` bytes of a heap allocation named by the 4 bytes at raw.
bool readHeapValue(const Heap& heap, const uint8_t* raw, size_t size, size_t length,
                   std::span<const uint8_t>& bytes) {
  return size >= 4 && heap.viewItem(loadU32(raw), bytes) && bytes.size() >= length;
}

// Records a usual message's property context holds, room for which a read
// makes at once.
constexpr size_t kTypicalRecords = 64;

// One BTH leaf record as collected for readAllProperties.
struct Record {
  uint8_t sig;
  bool wellFormed;
  uint8_t data[PcRecord::kSize];
};

int collectRecord(uint8_t sig, const uint8_t* key, uint32_t cbKey, const uint8_t* data, uint32_t cbEnt,
                  void* context) {
  // A record of unexpected size is kept, with its data zeroed, so that it still takes a place in
  // the result as an error entry.
  Record record{sig, cbKey == kPcKeySize && cbEnt == kPcDataSize, {}};
  if (record.wellFormed) {
    std::memcpy(record.data, key, kPcKeySize);
    std::memcpy(record.data + kPcKeySize, data, kPcDataSize);
  }
  static_cast<std::vector<Record>*>(context)->push_back(record);
  return 0;
}

// Decodes a well-formed PC record into prop; a value that fails becomes
// PT_ERROR with MAPI_E_BAD_VALUE and keeps its identifier.
void decodeRecord(const Heap& heap, const uint8_t* data, void* parent, SPropValue& prop) {
  const PcRecord record = PcRecord::read(data);
  prop.ulPropTag = prop::makeTag(record.wPropId, record.wPropType);
  // The value follows the 2-byte type, which itself follows the key. If decoding fails, a tag such
  // as 0x0037001F turns into 0x0037000A, so the identifier still shows which property was lost.
  if (!decodeValue(heap, false, data + kPcKeySize + 2, 4, parent, prop)) {
    setError(prop, prop::changeType(prop.ulPropTag, prop::PT_ERROR), prop::MAPI_E_BAD_VALUE);
  }
}

// What matchRecord needs during the walk. `prop` must be the start of a MAPIAllocateBuffer block,
// because the value's data is chained to it.
struct PropertySearch {
  const Heap* heap;
  ULONG tag;
  SPropValue* prop;
  bool found;
};

int matchRecord(uint8_t sig, const uint8_t* key, uint32_t cbKey, const uint8_t* data, uint32_t cbEnt,
                void* context) {
  auto* search = static_cast<PropertySearch*>(context);
  // The first matching record wins; later records with the same tag are ignored even when the
  // first one failed to decode.
  if (search->found || sig != kClientPropertyContext || cbKey != kPcKeySize || cbEnt != kPcDataSize) return 0;
  if (prop::makeTag(loadU16(key), loadU16(data)) != search->tag) return 0;
  search->found = true;
  uint8_t bytes[PcRecord::kSize];
  std::memcpy(bytes, key, kPcKeySize);
  std::memcpy(bytes + kPcKeySize, data, kPcDataSize);
  decodeRecord(*search->heap, bytes, search->prop, *search->prop);
  return 0;
}

// Finds one property by exact tag, type included. On success the caller frees `prop` with
// MAPIFreeBuffer; on failure `prop` is null.
bool readProperty(const Heap& heap, ULONG tag, SPropValue*& prop) {
  prop = nullptr;
  if (tag == prop::PT_NULL) return false;
  void* block = nullptr;
  if (prop::failed(prop::MAPIAllocateBuffer(sizeof(SPropValue), &block))) return false;
  auto* value = static_cast<SPropValue*>(block);
  std::memset(value, 0, sizeof(SPropValue));
  PropertySearch search{&heap, tag, value, false};
  // decodeRecord changes the type to PT_ERROR when a value cannot be read, so comparing the tag
  // again turns a found but unreadable property into a failure.
  if (heap.enumerateBth(matchRecord, &search) && search.found && value->ulPropTag == tag) {
    prop = value;
    return true;
  }
  prop::MAPIFreeBuffer(block);
  return false;
}

}  // namespace

// Decodes one value by the type in prop.ulPropTag, which the caller must set beforehand; the tag
// itself is left unchanged. In `cellMode` an 8-byte value lies in `bytes` directly, otherwise the
// first 4 bytes name the heap allocation holding it. After a false result prop.Value must not be
// used.
bool decodeValue(const Heap& heap, bool cellMode, const uint8_t* bytes, size_t size, void* parentBlock,
                 SPropValue& prop) {
  // The instance flag marks a column expanded to one value per row and is removed so that the type
  // matches the cases below.
  const uint16_t type = prop::propType(prop.ulPropTag) & ~prop::MV_INSTANCE;
  std::span<const uint8_t> item;
  switch (type) {
    case prop::PT_NULL:
      return true;
    case prop::PT_I2:
      if (size < 2) return false;
      prop.Value.i = static_cast<int16_t>(loadU16(bytes));
      return true;
    case prop::PT_LONG:
      if (size < 4) return false;
      prop.Value.ul = loadU32(bytes);
      return true;
    case prop::PT_R4:
      if (size < 4) return false;
      std::memcpy(&prop.Value.flt, bytes, 4);
      return true;
    case prop::PT_BOOLEAN:
      if (size < 1) return false;
      prop.Value.b = bytes[0];
      return true;
    case prop::PT_DOUBLE:
    case prop::PT_CURRENCY:
    case prop::PT_APPTIME:
    case prop::PT_I8:
    case prop::PT_SYSTIME:
    case prop::PT_OBJECT: {
      const uint8_t* value = bytes;
      if (!cellMode) {
        if (!readHeapValue(heap, bytes, size, 8, item)) return false;
        value = item.data();
      } else if (type == prop::PT_OBJECT || size < 8) {
        // Cells need all 8 bytes in place, and a PT_OBJECT is not accepted in a cell.
        return false;
      }
      // Every 8-byte member of the union shares these bytes; a PT_OBJECT
      // keeps its subnode NID in the low and its size in the high half.
      prop.Value.li = static_cast<int64_t>(loadU64(value));
      return true;
    }
    case prop::PT_CLSID: {
      // A GUID is reached through a heap ID in both modes, so `cellMode` plays no part here.
      if (!readHeapValue(heap, bytes, size, sizeof(prop::GUID), item)) return false;
      auto* guid = static_cast<prop::GUID*>(allocateMore(sizeof(prop::GUID), parentBlock));
      if (guid == nullptr) return false;
      std::memcpy(guid, item.data(), sizeof(prop::GUID));
      prop.Value.lpguid = guid;
      return true;
    }
    default:
      return decodeHnidValue(heap, type, bytes, size, parentBlock, prop);
  }
}

// Builds a Heap for this one value; code decoding many values of a node can use the Heap overload
// with a single instance.
bool decodeValue(const NodeSource& node, bool cellMode, const uint8_t* bytes, size_t size, void* parentBlock,
                 SPropValue& prop) {
  return decodeValue(Heap(node), cellMode, bytes, size, parentBlock, prop);
}

// Returns false just when the result array is too large or cannot be allocated. A heap that cannot
// be enumerated or has no records gives true with a count of 0 and null `props`, so callers must
// look at the count.
bool readAllProperties(const NodeSource& node, uint32_t& count, SPropValue*& props) {
  count = 0;
  props = nullptr;
  const Heap heap(node);
  std::vector<Record> records;
  records.reserve(kTypicalRecords);
  if (!heap.enumerateBth(collectRecord, &records) || records.empty()) return true;
  // The byte size of the array, not just its count, has to fit the ULONG passed to the allocator.
  if (records.size() > std::numeric_limits<ULONG>::max() / sizeof(SPropValue)) return false;
  void* block = nullptr;
  if (prop::failed(prop::MAPIAllocateBuffer(static_cast<ULONG>(records.size() * sizeof(SPropValue)), &block))) {
    return false;
  }
  auto* values = static_cast<SPropValue*>(block);
  std::memset(values, 0, records.size() * sizeof(SPropValue));
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    // Records of another kind of heap are not decoded; each becomes an error entry with identifier
    // 0, which keeps the count equal to the number of records.
    if (record.sig != kClientPropertyContext) {
      setError(values[i], kErrorTag, prop::MAPI_E_NO_SUPPORT);
    } else if (!record.wellFormed) {
      setError(values[i], kErrorTag, prop::MAPI_E_CORRUPT_DATA);
    } else {
      // `block` is the parent of every value's data, so freeing the array frees all of it.
      decodeRecord(heap, record.data, block, values[i]);
    }
  }
  count = static_cast<uint32_t>(records.size());
  props = values;
  return true;
}

bool readProperty(const NodeSource& node, ULONG tag, SPropValue*& prop) {
  return readProperty(Heap(node), tag, prop);
}

// Returns a text property as UTF-8, trying the 8-bit form before the Unicode one. An empty result
// can mean an empty value, a missing or unreadable property, or a node that is no property
// context.
std::string sourceStringProperty(const NodeSource& node, uint16_t propId) {
  const Heap heap(node);
  if (heap.client() != HeapClient::PropertyContext) return {};
  SPropValue* prop = nullptr;
  if (readProperty(heap, prop::makeTag(propId, prop::PT_STRING8), prop)) {
    // The text is copied before its block is freed, and the copy ends at the first zero byte.
    const std::string raw(prop->Value.lpszA);
    prop::MAPIFreeBuffer(prop);
    uint32_t pages[2] = {};
    const ULONG tags[2] = {prop::PR_INTERNET_CPID, prop::PR_MESSAGE_CODEPAGE};
    for (size_t i = 0; i < 2; ++i) {
      SPropValue* page = nullptr;
      // A code page the node lacks stays 0. readProperty leaves `page` null in that case, which
      // MAPIFreeBuffer accepts.
      if (readProperty(heap, tags[i], page)) pages[i] = page->Value.ul;
      prop::MAPIFreeBuffer(page);
    }
    return prop::codePageToUtf8(raw, prop::textCodePage(pages[0], pages[1], prop::kDefaultCodePage));
  }
  if (readProperty(heap, prop::makeTag(propId, prop::PT_UNICODE), prop)) {
    std::string result = prop::textValueToUtf8(*prop, prop::kDefaultCodePage);
    prop::MAPIFreeBuffer(prop);
    return result;
  }
  return {};
}

std::string sourceDisplayName(const NodeSource& node) {
  return sourceStringProperty(node, prop::propId(prop::PR_DISPLAY_NAME));
}

// Clears `bytes` first, so a value of another type or an empty binary leaves no bytes from an
// earlier call behind.
void binaryValue(const SPropValue& prop, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (prop::propType(prop.ulPropTag) == prop::PT_BINARY && prop.Value.bin.cb > 0 && prop.Value.bin.lpb) {
    bytes.assign(prop.Value.bin.lpb, prop.Value.bin.lpb + prop.Value.bin.cb);
  }
}

}  // namespace veltra::ltp
