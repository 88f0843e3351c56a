// Builds the HEADER of either layout from the state of a finished file: the
// fixed magic and version fields, the counters (rgnid, bidNextB, bidNextP,
// dwUnique), ROOT with the B-tree roots and allocation figures, the header's
// initial FMap and FPMap, bCryptMethod, and both CRCs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ndb/layout.h"
#include "engine/pst/node_content.h"

namespace veltra::pst {

struct HeaderState {
  NodeEncoding crypt = NodeEncoding::None;
  uint64_t nextBid = 0;
  uint64_t nextPageBid = 0;
  uint32_t unique = 0;
  std::array<uint32_t, 32> rgnid{};  // last NID index handed out, per NID type
  uint64_t fileEof = 0;
  uint64_t amapLast = 0;
  uint64_t amapFree = 0;
  uint64_t pmapFree = 0;
  ndb::Bref rootNbt;
  ndb::Bref rootBbt;
  uint8_t amapValid = 0;
  std::array<uint8_t, 128> rgbFm{};
  std::array<uint8_t, 128> rgbFp{};
};

// wVer of each layout and the client version written with it.
constexpr uint16_t kAnsiVersion = 14;
constexpr uint16_t kUnicodeVersion = 23;
constexpr uint16_t kClientVersion = 19;

std::vector<uint8_t> buildHeader(const ndb::NdbLayout& layout, const HeaderState& state);

}  // namespace veltra::pst
