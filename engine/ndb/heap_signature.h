// The first bytes of a heap-on-node header (HNHDR): its signature and the
// client signatures of the heaps a node can hold. The node reader tells how a
// node's blocks are encoded by trying each decoding of its first block until
// one begins with a heap header; the rest of the heap layout is in
// engine/ltp/ltp_format.h, which takes these from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ndb/little_endian.h"

namespace veltra::ndb {

inline constexpr uint8_t kHeapSignature = 0xEC;  // HNHDR.bSig

// bClientSig values: what the heap of a node holds.
inline constexpr uint8_t kClientTableContext = 0x7C;     // bTypeTC
inline constexpr uint8_t kClientPropertyContext = 0xBC;  // bTypePC
inline constexpr uint8_t kClientReserved6C = 0x6C;       // bTypeReserved1
inline constexpr uint8_t kClientReserved8C = 0x8C;       // bTypeReserved2

// The bytes isHeapHeader looks at.
inline constexpr size_t kHeapHeaderProbeSize = 4;

// True when bytes begin with a plausible HNHDR: long enough, an even page map
// offset of at least 12 that leaves room for a page map, the heap signature
// and a known client signature; size is that of the whole block data, of
// which only the first kHeapHeaderProbeSize bytes are read. Used to tell how
// a node's blocks are encoded.
inline bool isHeapHeader(const uint8_t* bytes, size_t size) {
  if (size < 18) return false;
  const uint16_t ibHnpm = loadU16(bytes);
  if (ibHnpm < 12 || (ibHnpm & 1) != 0 || size_t{ibHnpm} + 6 > size) return false;
  if (bytes[2] != kHeapSignature) return false;
  const uint8_t client = bytes[3];
  return client == kClientReserved6C || client == kClientTableContext || client == kClientReserved8C ||
         client == kClientPropertyContext;
}

}  // namespace veltra::ndb
