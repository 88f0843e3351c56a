/*
 * Fills a zeroed buffer of the layout's full header size from a HeaderState and returns it. The
 * layout supplies field positions and widths, so one sequence of writes serves both formats. Plain
 * fields go in first and the two checksums last, since they are computed over bytes already in the
 * buffer.
 */
#include "engine/pst/header_writer.h"

#include <algorithm>

#include "engine/ndb/codec.h"

namespace veltra::pst {

using namespace ndb;

namespace {

constexpr uint16_t kMagicClient = 0x4D53;  // "SM": a PST (an OST says "SO")
constexpr uint8_t kPlatform = 0x01;
constexpr uint8_t kSentinel = 0x80;

}  // namespace

std::vector<uint8_t> buildHeader(const NdbLayout& layout, const HeaderState& state) {
  const HeaderLayout& h = layout.header;
  std::vector<uint8_t> header(h.fullSize, 0);
  uint8_t* p = header.data();
  storeLe(p, 4, kHeaderMagic);
  h.magicClient.write(p, kMagicClient);
  h.version.write(p, layout.kind == LayoutKind::Ansi ? kAnsiVersion : kUnicodeVersion);
  h.versionClient.write(p, kClientVersion);
  h.platformCreate.write(p, kPlatform);
  h.platformAccess.write(p, kPlatform);
  h.nextBid.write(p, state.nextBid);
  h.nextPage.write(p, state.nextPageBid);
  h.unique.write(p, state.unique);
  // Each counter takes four bytes, so entry 31 lands 124 bytes past rgnidOffset.
  for (size_t i = 0; i < state.rgnid.size(); ++i) storeLe(p + h.rgnidOffset + 4 * i, 4, state.rgnid[i]);
  h.fileEof.write(p, state.fileEof);
  h.amapLast.write(p, state.amapLast);
  h.amapFree.write(p, state.amapFree);
  h.pmapFree.write(p, state.pmapFree);
  state.rootNbt.write(layout, p + h.rootNbtOffset);
  state.rootBbt.write(layout, p + h.rootBbtOffset);
  h.amapValid.write(p, state.amapValid);
  std::copy(state.rgbFm.begin(), state.rgbFm.end(), p + h.rgbFmOffset);
  std::copy(state.rgbFp.begin(), state.rgbFp.end(), p + h.rgbFpOffset);
  h.sentinel.write(p, kSentinel);
  h.cryptMethod.write(p, ndb::cryptMethodOf(state.crypt));
  // Both checksums start at crcStart and differ only in length. A covered field written after this
  // point would leave them stale.
  storeLe(p + h.partialCrcOffset, 4, computeCrc(0, p + h.crcStart, h.partialCrcLength));
  storeLe(p + h.crcOffset, 4, computeCrc(0, p + h.crcStart, h.crcLength));
  return header;
}

}  // namespace veltra::pst
