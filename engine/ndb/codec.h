// The PST codec primitives: the block and page CRC, the block signature
// and the two data encodings (NDB_CRYPT_PERMUTE and NDB_CRYPT_CYCLIC). The
// reader and the writer both use these and nothing else for the purpose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltra::ndb {

// The PST CRC-32: the reflected CRC-32 table (polynomial 0xEDB88320)
// without the usual inversion before and after. Callers pass seed 0; a seed is
// the CRC of the bytes before `data`, so CRCs can be continued piecewise.
// computeCrc(0, "abc", 3) = 0xCA6598D0; computeCrc(0, data, 0) = 0.
uint32_t computeCrc(uint32_t seed, const uint8_t* data, size_t length);

// The running CRC (seed 0) after each of count pieces of interval bytes (a
// multiple of 16): prefixes[k] is the CRC of the first (k + 1) * interval
// bytes of data. The same as computeCrc piece by piece, in one pass.
void computeCrcPrefixes(const uint8_t* data, size_t count, size_t interval, uint32_t* prefixes);

// One byte step of the same CRC; for callers that advance a CRC byte by byte.
uint32_t crcByte(uint32_t crc, uint8_t byte);

// The reflected polynomial, and one bit step of the CRC register.
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr uint32_t crcBitStep(uint32_t crc) { return (crc & 1) ? (crc >> 1) ^ kCrcPolynomial : crc >> 1; }

// Flipped bits change a range's CRC by the CRC of the flips alone (the CRC
// is linear): its syndrome. The syndrome of one flipped bit depends only on
// how far it lies from the end of the range. The last bit of the range
// (bit 7 of its last byte; bytes enter the register low bit first) has the
// polynomial for its syndrome, and each bit before it the syndrome of the
// bit after it carried one crcBitStep further: bit 6 of the last byte, ...,
// bit 0, then bit 7 of the byte before.
constexpr uint32_t kCrcLastBitSyndrome = kCrcPolynomial;

// The CRC after zeroBytes further zero bytes. Since this CRC has no
// inversion it is linear: the CRC of A followed by B is
// crcZeroExtend(crc(A), |B|) ^ crc(B), so the CRC of any range of a buffer
// follows in constant time from the CRCs of its prefixes. Fast for up to
// 8192 bytes.
uint32_t crcZeroExtend(uint32_t crc, uint64_t zeroBytes);

// The 16-bit signature that blocks and pages carry: with x = low 32 bits of
// ib XOR low 32 bits of bid, the low 16 bits of x XOR its high 16 bits.
uint16_t computeSig(uint64_t ib, uint64_t bid);

// How a node's blocks are encoded. A reader finds it by trial on each node
// (Unknown until then); a writer encodes every block of its file alike and
// records it in the header as bCryptMethod (cryptMethodOf).
enum class NodeEncoding : uint32_t { Unknown = 0, None = 1, Permute = 2, Cyclic = 3 };

// bCryptMethod for an encoding: NDB_CRYPT_NONE (0), NDB_CRYPT_PERMUTE (1),
// NDB_CRYPT_CYCLIC (2); Unknown counts as none.
uint8_t cryptMethodOf(NodeEncoding encoding);

// NDB_CRYPT_PERMUTE in place: encrypt true encodes (first permutation),
// false decodes (third permutation).
void cryptPermute(uint8_t* data, size_t length, bool encrypt);

// NDB_CRYPT_CYCLIC in place; the same call encodes and decodes. key is the low
// 32 bits of the block's BID.
void cryptCyclic(uint8_t* data, size_t length, uint32_t key);

}  // namespace veltra::ndb
