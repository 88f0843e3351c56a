// Compound files (OLE structured storage): a check that bytes form a sound
// compound file, and a small builder of compound files whose root storage
// holds streams, for test stores. The check follows every structure from the
// header down to each stream's sector chain and refuses sectors outside the
// file, cycles and chains shorter than their stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltra::pst {

// True when `bytes` is a sound compound file; otherwise false with `why`.
bool checkCompoundFile(std::span<const uint8_t> bytes, std::string* why);

struct CompoundFileStream {
  std::u16string name;  // at most 31 characters
  std::vector<uint8_t> data;
};

// A version-3 compound file (512-byte sectors) whose root storage holds the
// streams; streams under 4096 bytes go to the mini stream.
std::vector<uint8_t> buildCompoundFile(const std::vector<CompoundFileStream>& streams);

}  // namespace veltra::pst
