// pstdamage: copies a PST/OST file and damages the copy in the ways real
// files get damaged, for testing recovery. Every damage is chosen on the
// command line and is deterministic for a given --seed. Prints one line per
// change it made ("zero OFFSET LENGTH", "flip OFFSET BIT", "insert OFFSET
// LENGTH", "truncate LENGTH"), offsets being those of the file as it was
// before the insertion. --flip-bits flips COUNT random bits per MiB (at
// least one in all), as failing disks, memory and careless copies do; with
// --flip-block-bits BITS it flips instead BITS distinct random bits in the
// data of each of COUNT random blocks per MiB (at least one), blocks as the
// block B-tree's leaf pages name them.
//
//   pstdamage SOURCE DEST [--seed N] [--zero-header] [--zero-btree-roots]
//             [--zero-half-btree-pages] [--zero-sectors COUNT]
//             [--flip-bits COUNT [--flip-block-bits BITS]] [--insert BYTES]
//             [--truncate PERCENT]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/ndb/layout.h"
#include "engine/ndb/structure_tests.h"

namespace {

using veltra::ndb::NdbLayout;

struct Options {
  std::string source, dest;
  uint32_t seed = 1;
  bool zeroHeader = false, zeroRoots = false, zeroHalfPages = false;
  uint64_t zeroSectors = 0, flipBitsPerMiB = 0, flipBlockBits = 0, insert = 0;
  double truncatePercent = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: pstdamage SOURCE DEST [--seed N] [--zero-header] [--zero-btree-roots]\n"
               "                 [--zero-half-btree-pages] [--zero-sectors COUNT]\n"
               "                 [--flip-bits COUNT [--flip-block-bits BITS]] [--insert BYTES] [--truncate PERCENT]\n");
  return 2;
}

// The layout the file's header names (wVer 14 and 15 are ANSI, 36 the
// Unicode layout with 4096-byte pages); Unicode when the header is unreadable.
const NdbLayout& layoutOf(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 12) {
    const unsigned version = bytes[10] | bytes[11] << 8;
    if (version == 14 || version == 15) return veltra::ndb::ansiLayout();
    if (version == veltra::ndb::unicode4kLayout().header.requiredVersion) return veltra::ndb::unicode4kLayout();
  }
  return veltra::ndb::unicodeLayout();
}

void zero(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t length) {
  if (offset >= bytes.size()) return;
  length = std::min<uint64_t>(length, bytes.size() - offset);
  std::memset(bytes.data() + offset, 0, length);
  std::printf("zero %llu %llu\n", (unsigned long long)offset, (unsigned long long)length);
}

void flip(std::vector<uint8_t>& bytes, uint64_t offset, unsigned bit) {
  bytes[offset] ^= uint8_t(1u << bit);
  std::printf("flip %llu %u\n", (unsigned long long)offset, bit);
}

// A block as a BBT leaf entry names it: where its data lies, how long it is.
struct Block {
  uint64_t offset = 0;
  uint64_t cb = 0;
};

// The blocks the BBT leaf pages among `pages` name that lie where and as
// they say: a trailer at the end of the entry's aligned size names its bid
// and size (an entry of an older page may name a place since written over).
std::vector<Block> blocksOf(const NdbLayout& layout, const std::vector<uint8_t>& bytes,
                            const std::vector<uint64_t>& pages) {
  std::vector<Block> blocks;
  for (uint64_t at : pages) {
    const veltra::ndb::PageTail tail = veltra::ndb::PageTail::read(layout, bytes.data() + at);
    if (tail.ptype != veltra::ndb::kPageTypeBbt || tail.cLevel != 0) continue;
    const size_t count = std::min<size_t>(tail.cEnt, layout.pageEntryArea / layout.bbtEntrySize);
    for (size_t k = 0; k < count; ++k) {
      const veltra::ndb::BbtEntry entry =
          veltra::ndb::BbtEntry::read(layout, bytes.data() + at + k * layout.bbtEntrySize);
      const uint64_t end = entry.bref.ib + layout.alignedBlockSize(entry.cb);
      if (entry.cb == 0 || end > bytes.size()) continue;
      const veltra::ndb::BlockTrailer trailer =
          veltra::ndb::BlockTrailer::read(layout, bytes.data() + end - layout.trailerSize);
      if (veltra::ndb::normalizeBid(trailer.bid) != veltra::ndb::normalizeBid(entry.bref.bid) || trailer.cb != entry.cb) {
        continue;
      }
      blocks.push_back({entry.bref.ib, entry.cb});
    }
  }
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--seed") {
      const char* v = value();
      if (!v) return usage();
      o.seed = uint32_t(std::strtoul(v, nullptr, 0));
    } else if (arg == "--zero-header") {
      o.zeroHeader = true;
    } else if (arg == "--zero-btree-roots") {
      o.zeroRoots = true;
    } else if (arg == "--zero-half-btree-pages") {
      o.zeroHalfPages = true;
    } else if (arg == "--zero-sectors") {
      const char* v = value();
      if (!v) return usage();
      o.zeroSectors = std::strtoull(v, nullptr, 0);
    } else if (arg == "--flip-bits") {
      const char* v = value();
      if (!v) return usage();
      o.flipBitsPerMiB = std::strtoull(v, nullptr, 0);
    } else if (arg == "--flip-block-bits") {
      const char* v = value();
      if (!v) return usage();
      o.flipBlockBits = std::strtoull(v, nullptr, 0);
    } else if (arg == "--insert") {
      const char* v = value();
      if (!v) return usage();
      o.insert = std::strtoull(v, nullptr, 0);
    } else if (arg == "--truncate") {
      const char* v = value();
      if (!v) return usage();
      o.truncatePercent = std::strtod(v, nullptr);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  o.source = positional[0];
  o.dest = positional[1];

  std::ifstream in(o.source, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "pstdamage: cannot read %s\n", o.source.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));

  const NdbLayout& layout = layoutOf(bytes);
  std::mt19937_64 rng(o.seed);

  // B-tree pages lie on boundaries of their own size in an intact file.
  std::vector<uint64_t> pages;
  for (uint64_t at = 0; at + layout.pageSize <= bytes.size(); at += layout.pageSize) {
    if (veltra::ndb::isValidPage(layout, bytes.data() + at)) pages.push_back(at);
  }
  if (o.zeroRoots && bytes.size() >= layout.header.keptSize) {
    for (unsigned at : {layout.header.rootNbtOffset, layout.header.rootBbtOffset}) {
      const veltra::ndb::Bref root = veltra::ndb::Bref::read(layout, bytes.data() + at);
      zero(bytes, root.ib, layout.pageSize);
    }
  }
  if (o.zeroHalfPages) {
    for (size_t k = 0; k < pages.size(); ++k) {
      if (rng() % 2 == 0) zero(bytes, pages[k], layout.pageSize);
    }
  }
  for (uint64_t k = 0; k < o.zeroSectors && bytes.size() >= 4096; ++k) {
    zero(bytes, (rng() % (bytes.size() / 4096)) * 4096, 4096);
  }
  if (o.flipBitsPerMiB > 0 && o.flipBlockBits > 0) {
    const std::vector<Block> blocks = blocksOf(layout, bytes, pages);
    const uint64_t count = std::max<uint64_t>(1, bytes.size() * o.flipBitsPerMiB >> 20);
    for (uint64_t k = 0; k < count && !blocks.empty(); ++k) {
      const Block& block = blocks[rng() % blocks.size()];
      std::vector<uint64_t> bits;
      while (bits.size() < std::min<uint64_t>(o.flipBlockBits, 8 * block.cb)) {
        const uint64_t bit = rng() % (8 * block.cb);
        if (std::find(bits.begin(), bits.end(), bit) == bits.end()) bits.push_back(bit);
      }
      for (uint64_t bit : bits) flip(bytes, block.offset + bit / 8, unsigned(bit % 8));
    }
  } else if (o.flipBitsPerMiB > 0 && !bytes.empty()) {
    const uint64_t flips = std::max<uint64_t>(1, bytes.size() * o.flipBitsPerMiB >> 20);
    for (uint64_t k = 0; k < flips; ++k) flip(bytes, rng() % bytes.size(), unsigned(rng() % 8));
  }
  if (o.zeroHeader) zero(bytes, 0, layout.header.fullSize);
  if (o.insert > 0) {
    const uint64_t at = bytes.size() / 2 + rng() % 61;
    std::vector<uint8_t> inserted(o.insert);
    for (auto& b : inserted) b = uint8_t(rng());
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), inserted.begin(), inserted.end());
    std::printf("insert %llu %llu\n", (unsigned long long)at, (unsigned long long)o.insert);
  }
  if (o.truncatePercent > 0) {
    const uint64_t length = uint64_t(double(bytes.size()) * (100.0 - o.truncatePercent) / 100.0);
    bytes.resize(std::min<uint64_t>(length, bytes.size()));
    std::printf("truncate %llu\n", (unsigned long long)bytes.size());
  }

  std::ofstream out(o.dest, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "pstdamage: cannot write %s\n", o.dest.c_str());
    return 1;
  }
  return 0;
}
