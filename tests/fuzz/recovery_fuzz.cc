// libFuzzer target: arbitrary bytes as a whole source file, recovered through
// the engine's public entry with every option on and split into volumes
// (tests/fuzz/recovery_fuzz_input.h). A volume the strict checker finds fault
// with aborts, so that libFuzzer keeps the input.
//
// A mutation inside a block or page mostly breaks its CRC: the page is
// dropped and the block becomes a damaged copy, whose structure must then
// prove itself. Three mutations in four therefore seal again what the
// mutation left recognisable: every block whose trailer still carries the
// signature of its place and BID gets the CRC of its bytes, every page whose
// tail still names one page type twice the CRC of its range, in each layout.
// The fourth keeps the broken CRCs, for the damaged copies' checks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/ndb/allocation_layout.h"
#include "engine/ndb/codec.h"
#include "engine/ndb/layout.h"
#include "tests/fuzz/recovery_fuzz_input.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using namespace veltra::ndb;

// The page types run from the BBT's to the density list's.
constexpr uint8_t kFirstPageType = kPageTypeBbt;
constexpr uint8_t kLastPageType = kPageTypeDList;

void sealBlocks(const NdbLayout& layout, uint8_t* data, size_t size) {
  for (size_t end = layout.blockAlignment; end <= size; end += layout.blockAlignment) {
    const size_t trailerAt = end - layout.trailerSize;
    const BlockTrailer trailer = BlockTrailer::read(layout, data + trailerAt);
    if (trailer.cb == 0 || layout.alignedBlockSize(trailer.cb) > std::min<size_t>(end, layout.maxBlockSize)) continue;
    const size_t start = end - layout.alignedBlockSize(trailer.cb);
    if (trailer.wSig != computeSig(start, trailer.bid)) continue;
    BlockTrailer sealed = trailer;
    sealed.crc = computeCrc(0, data + start, trailer.cb);
    sealed.write(layout, data + trailerAt);
  }
}

void sealPages(const NdbLayout& layout, uint8_t* data, size_t size) {
  for (size_t start = 0; start + layout.pageSize <= size; start += layout.pageSize) {
    const PageTail tail = PageTail::read(layout, data + start);
    if (tail.ptype == tail.ptypeRepeat && tail.ptype >= kFirstPageType && tail.ptype <= kLastPageType) {
      sealPage(layout, data + start);
    }
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (seed % 4 != 0) {
    for (const NdbLayout* layout : {&ansiLayout(), &unicodeLayout(), &unicode4kLayout()}) {
      sealBlocks(*layout, data, size);
      sealPages(*layout, data, size);
    }
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const pelorin::fuzzing::CheckedVolume& volume : pelorin::fuzzing::recoverAndCheck(data, size)) {
    if (volume.problems == 0) continue;
    std::fprintf(stderr, "recovery_fuzz: %s fails the check (%ld problems)\n", volume.name.c_str(), volume.problems);
    std::abort();
  }
  return 0;
}
