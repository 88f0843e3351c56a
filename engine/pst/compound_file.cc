#include "engine/pst/compound_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/ndb/little_endian.h"

namespace veltra::pst {
namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kDirectoryEntrySize = 128;

enum EntryType : uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

using ndb::loadU16;
using ndb::loadU32;
using ndb::loadU64;
using ndb::storeU16;
using ndb::storeU32;
using ndb::storeU64;

// Raised inside the check; turned into its answer.
struct Unsound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Checker {
 public:
  explicit Checker(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  void run() {
    readHeader();
    readFat();
    std::vector<uint32_t> directory = chain(fat_, loadU32(at(48)), sectorCount_, "directory");
    std::vector<uint8_t> entries = gather(directory, sectorSize_);
    entryCount_ = entries.size() / kDirectoryEntrySize;
    entries_ = std::move(entries);
    if (entryCount_ == 0 || entry(0)[66] != kRoot) throw Unsound("the first directory entry is not the root");
    readMiniStream();
    walkTree();
  }

 private:
  const uint8_t* at(size_t offset) const { return bytes_.data() + offset; }
  const uint8_t* sector(uint32_t index) const { return at((size_t{index} + 1) * sectorSize_); }
  const uint8_t* entry(size_t index) const { return entries_.data() + index * kDirectoryEntrySize; }

  void readHeader() {
    if (bytes_.size() < 512) throw Unsound("shorter than a compound-file header");
    if (std::memcmp(at(0), kSignature, sizeof kSignature) != 0) throw Unsound("no compound-file signature");
    if (loadU16(at(28)) != 0xFFFE) throw Unsound("wrong byte order mark");
    uint16_t major = loadU16(at(26));
    uint16_t sectorShift = loadU16(at(30));
    if (!((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12))) {
      throw Unsound("unknown version or sector size");
    }
    if (loadU16(at(32)) != 6) throw Unsound("mini sectors are not 64 bytes");
    if (loadU32(at(56)) != kMiniStreamCutoff) throw Unsound("mini stream cutoff is not 4096");
    sectorSize_ = size_t{1} << sectorShift;
    if (bytes_.size() < sectorSize_) throw Unsound("shorter than its header sector");
    sectorCount_ = static_cast<uint32_t>(
        std::min<uint64_t>((bytes_.size() - 1) / sectorSize_, kMaxRegularSector));
    // A last sector cut short by the end of the file is read as far as it
    // goes (gather() fills the rest with zeros).
  }

  std::vector<uint8_t> gather(const std::vector<uint32_t>& sectors, size_t size) const {
    std::vector<uint8_t> out(sectors.size() * size, 0);
    for (size_t i = 0; i < sectors.size(); ++i) {
      size_t offset = (size_t{sectors[i]} + 1) * sectorSize_;
      size_t available = std::min(sectorSize_, bytes_.size() - offset);
      std::memcpy(out.data() + i * size, at(offset), available);
    }
    return out;
  }

  void readFat() {
    uint32_t fatSectors = loadU32(at(44));
    std::vector<uint32_t> fatList;
    for (size_t i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i) {
      fatList.push_back(loadU32(at(76 + 4 * i)));
    }
    uint32_t difat = loadU32(at(68));
    uint32_t difatCount = loadU32(at(72));
    size_t perDifat = sectorSize_ / 4 - 1;
    for (uint32_t n = 0; n < difatCount && fatList.size() < fatSectors; ++n) {
      if (difat >= sectorCount_) throw Unsound("DIFAT sector outside the file");
      std::vector<uint8_t> data = gather({difat}, sectorSize_);
      for (size_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i) {
        fatList.push_back(loadU32(data.data() + 4 * i));
      }
      difat = loadU32(data.data() + 4 * perDifat);
    }
    if (fatList.size() != fatSectors || fatSectors == 0) throw Unsound("FAT sector list incomplete");
    for (uint32_t index : fatList) {
      if (index >= sectorCount_) throw Unsound("FAT sector outside the file");
    }
    std::vector<uint8_t> data = gather(fatList, sectorSize_);
    fat_.resize(data.size() / 4);
    for (size_t i = 0; i < fat_.size(); ++i) fat_[i] = loadU32(data.data() + 4 * i);
  }

  // The sectors of a chain; `limit` is the number of sectors it may address.
  static std::vector<uint32_t> chain(const std::vector<uint32_t>& table, uint32_t start, uint32_t limit,
                                     const char* what) {
    std::vector<uint32_t> sectors;
    for (uint32_t current = start; current != kEndOfChain;) {
      if (current >= limit || current >= table.size()) {
        throw Unsound(std::string(what) + " chain leaves the file");
      }
      if (sectors.size() >= limit) throw Unsound(std::string(what) + " chain loops");
      sectors.push_back(current);
      current = table[current];
    }
    return sectors;
  }

  void readMiniStream() {
    const uint8_t* root = entry(0);
    uint64_t miniSize = loadU64(root + 120);
    uint32_t miniFatStart = loadU32(at(60));
    uint32_t miniFatCount = loadU32(at(64));
    if (miniFatCount == 0 || miniFatStart == kEndOfChain) return;
    std::vector<uint32_t> miniFatSectors = chain(fat_, miniFatStart, sectorCount_, "mini FAT");
    std::vector<uint8_t> data = gather(miniFatSectors, sectorSize_);
    miniFat_.resize(data.size() / 4);
    for (size_t i = 0; i < miniFat_.size(); ++i) miniFat_[i] = loadU32(data.data() + 4 * i);
    std::vector<uint32_t> streamSectors = chain(fat_, loadU32(root + 116), sectorCount_, "mini stream");
    if (streamSectors.size() * sectorSize_ < miniSize) throw Unsound("mini stream shorter than its size");
    miniSectorCount_ = static_cast<uint32_t>(std::min<uint64_t>(miniSize / 64, kMaxRegularSector));
  }

  void checkStream(const uint8_t* e) {
    uint64_t size = loadU64(e + 120);
    if (sectorSize_ == 512) size &= 0xFFFFFFFF;  // version 3 keeps only the low half
    uint32_t start = loadU32(e + 116);
    if (size == 0) return;
    if (size < kMiniStreamCutoff) {
      std::vector<uint32_t> mini = chain(miniFat_, start, miniSectorCount_, "mini stream");
      if (mini.size() * 64 < size) throw Unsound("stream longer than its mini chain");
    } else {
      std::vector<uint32_t> sectors = chain(fat_, start, sectorCount_, "stream");
      if (sectors.size() * sectorSize_ < size) throw Unsound("stream longer than its chain");
    }
  }

  void walkTree() {
    std::vector<bool> seen(entryCount_, false);
    seen[0] = true;
    std::vector<uint32_t> pending{loadU32(entry(0) + 76)};
    while (!pending.empty()) {
      uint32_t id = pending.back();
      pending.pop_back();
      if (id == kNoStream) continue;
      if (id >= entryCount_) throw Unsound("directory entry outside the directory");
      if (seen[id]) throw Unsound("directory tree loops");
      seen[id] = true;
      const uint8_t* e = entry(id);
      uint16_t nameLength = loadU16(e + 64);
      if (nameLength > 64 || nameLength % 2 != 0) throw Unsound("bad directory entry name");
      if (e[66] == kStream) {
        checkStream(e);
      } else if (e[66] == kStorage) {
        pending.push_back(loadU32(e + 76));
      } else {
        throw Unsound("directory entry of unknown type in the tree");
      }
      pending.push_back(loadU32(e + 68));
      pending.push_back(loadU32(e + 72));
    }
  }

  std::span<const uint8_t> bytes_;
  size_t sectorSize_ = 512;
  uint32_t sectorCount_ = 0;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  uint32_t miniSectorCount_ = 0;
  std::vector<uint8_t> entries_;
  size_t entryCount_ = 0;
};

// Order of sibling names in a directory tree: shorter first, then by the
// upper-cased characters.
bool nameBefore(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = (a[i] >= u'a' && a[i] <= u'z') ? a[i] - 32 : a[i];
    char16_t y = (b[i] >= u'a' && b[i] <= u'z') ? b[i] - 32 : b[i];
    if (x != y) return x < y;
  }
  return false;
}

size_t ceilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

}  // namespace

bool checkCompoundFile(std::span<const uint8_t> bytes, std::string* why) {
  try {
    Checker(bytes).run();
    return true;
  } catch (const Unsound& unsound) {
    if (why != nullptr) *why = unsound.what();
    return false;
  }
}

std::vector<uint8_t> buildCompoundFile(const std::vector<CompoundFileStream>& input) {
  constexpr size_t kSector = 512;
  std::vector<const CompoundFileStream*> streams;
  for (const CompoundFileStream& stream : input) streams.push_back(&stream);
  std::sort(streams.begin(), streams.end(),
            [](const CompoundFileStream* a, const CompoundFileStream* b) { return nameBefore(a->name, b->name); });

  size_t miniSectors = 0;
  size_t bigSectors = 0;
  for (const CompoundFileStream* stream : streams) {
    if (stream->data.size() < kMiniStreamCutoff) {
      miniSectors += ceilDiv(stream->data.size(), 64);
    } else {
      bigSectors += ceilDiv(stream->data.size(), kSector);
    }
  }
  size_t dirSectors = ceilDiv((streams.size() + 1) * kDirectoryEntrySize, kSector);
  size_t miniFatSectors = ceilDiv(miniSectors * 4, kSector);
  size_t miniStreamSectors = ceilDiv(miniSectors * 64, kSector);
  size_t contentSectors = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
  size_t fatSectors = 1;
  while (fatSectors * (kSector / 4) < fatSectors + contentSectors) ++fatSectors;
  if (fatSectors > kHeaderDifatEntries) throw std::length_error("compound file too large for the builder");
  size_t totalSectors = fatSectors + contentSectors;

  std::vector<uint8_t> file((totalSectors + 1) * kSector, 0);
  std::vector<uint32_t> fat(fatSectors * (kSector / 4), kFreeSector);
  auto sectorAt = [&](size_t index) { return file.data() + (index + 1) * kSector; };
  size_t next = 0;
  auto allocate = [&](size_t count) {
    size_t first = next;
    for (size_t i = 0; i < count; ++i) {
      fat[first + i] = i + 1 == count ? kEndOfChain : static_cast<uint32_t>(first + i + 1);
    }
    next += count;
    return count == 0 ? kEndOfChain : static_cast<uint32_t>(first);
  };
  for (size_t i = 0; i < fatSectors; ++i) fat[next++] = kFatSector;
  uint32_t dirStart = allocate(dirSectors);
  uint32_t miniFatStart = allocate(miniFatSectors);
  uint32_t miniStreamStart = allocate(miniStreamSectors);

  // Header.
  uint8_t* h = file.data();
  std::memcpy(h, kSignature, sizeof kSignature);
  storeU16(h + 24, 0x003E);
  storeU16(h + 26, 3);
  storeU16(h + 28, 0xFFFE);
  storeU16(h + 30, 9);
  storeU16(h + 32, 6);
  storeU32(h + 44, static_cast<uint32_t>(fatSectors));
  storeU32(h + 48, dirStart);
  storeU32(h + 56, kMiniStreamCutoff);
  storeU32(h + 60, miniFatStart);
  storeU32(h + 64, static_cast<uint32_t>(miniFatSectors));
  storeU32(h + 68, kEndOfChain);
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
    storeU32(h + 76 + 4 * i, i < fatSectors ? static_cast<uint32_t>(i) : kFreeSector);
  }

  // Directory: the root, then the streams as a chain of right siblings in
  // name order.
  std::vector<uint8_t> directory(dirSectors * kSector, 0);
  auto writeEntry = [&](size_t id, const std::u16string& name, uint8_t type, uint32_t right, uint32_t child,
                        uint32_t start, uint64_t size) {
    uint8_t* e = directory.data() + id * kDirectoryEntrySize;
    for (size_t i = 0; i < name.size() && i < 31; ++i) storeU16(e + 2 * i, name[i]);
    storeU16(e + 64, static_cast<uint16_t>((std::min<size_t>(name.size(), 31) + 1) * 2));
    e[66] = type;
    e[67] = 1;  // black
    storeU32(e + 68, kNoStream);
    storeU32(e + 72, right);
    storeU32(e + 76, child);
    storeU32(e + 116, start);
    storeU64(e + 120, size);
  };
  for (size_t id = streams.size() + 1; id < dirSectors * kSector / kDirectoryEntrySize; ++id) {
    uint8_t* e = directory.data() + id * kDirectoryEntrySize;
    storeU32(e + 68, kNoStream);
    storeU32(e + 72, kNoStream);
    storeU32(e + 76, kNoStream);
  }
  std::vector<uint32_t> miniFat(miniFatSectors * (kSector / 4), kFreeSector);
  std::vector<uint8_t> miniStream(miniStreamSectors * kSector, 0);
  size_t nextMini = 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::vector<uint8_t>& data = streams[i]->data;
    uint32_t start = kEndOfChain;
    if (data.size() < kMiniStreamCutoff) {
      size_t count = ceilDiv(data.size(), 64);
      if (count != 0) {
        start = static_cast<uint32_t>(nextMini);
        for (size_t k = 0; k < count; ++k) {
          miniFat[nextMini + k] = k + 1 == count ? kEndOfChain : static_cast<uint32_t>(nextMini + k + 1);
        }
        std::memcpy(miniStream.data() + nextMini * 64, data.data(), data.size());
        nextMini += count;
      }
    } else {
      start = allocate(ceilDiv(data.size(), kSector));
      std::memcpy(sectorAt(start), data.data(), data.size());
    }
    uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kNoStream;
    writeEntry(i + 1, streams[i]->name, kStream, right, kNoStream, start, data.size());
  }
  writeEntry(0, u"Root Entry", kRoot, kNoStream, streams.empty() ? kNoStream : 1,
             miniSectors == 0 ? kEndOfChain : miniStreamStart, miniSectors * 64);

  std::memcpy(sectorAt(dirStart), directory.data(), directory.size());
  for (size_t i = 0; i < miniFat.size(); ++i) storeU32(sectorAt(miniFatStart) + 4 * i, miniFat[i]);
  if (!miniStream.empty()) std::memcpy(sectorAt(miniStreamStart), miniStream.data(), miniStream.size());
  for (size_t i = 0; i < fat.size(); ++i) storeU32(sectorAt(0) + 4 * i, fat[i]);
  return file;
}

}  // namespace veltra::pst
