// The compound-file check and builder.
#include "engine/pst/compound_file.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ndb/little_endian.h"
#include "tests/support/byte_pattern.h"

namespace veltra::pst {
namespace {

using pelorin::test::bytePattern;

std::vector<uint8_t> sampleFile() {
  return buildCompoundFile({{u"\u0001CompObj", bytePattern(90, 1)},
                            {u"CONTENTS", bytePattern(70000, 2)},
                            {u"\u0001Ole10Native", bytePattern(4096, 3)},
                            {u"Empty", {}}});
}

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) { ndb::storeU32(bytes.data() + offset, value); }

TEST(CompoundFile, BuiltFilesAreSound) {
  for (const std::vector<uint8_t>& file :
       {buildCompoundFile({}), buildCompoundFile({{u"a", bytePattern(1, 0)}}), sampleFile(),
        buildCompoundFile({{u"big", bytePattern(3 * 1024 * 1024, 9)}})}) {
    std::string why;
    EXPECT_TRUE(checkCompoundFile(file, &why)) << why;
  }
}

TEST(CompoundFile, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = sampleFile();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"signature", [](std::vector<uint8_t>& f) { f[0] ^= 0xFF; }},
      {"byte order", [](std::vector<uint8_t>& f) { f[28] = 0; }},
      {"sector shift", [](std::vector<uint8_t>& f) { f[30] = 10; }},
      {"truncated header", [](std::vector<uint8_t>& f) { f.resize(300); }},
      {"FAT sector outside the file", [](std::vector<uint8_t>& f) { put32(f, 76, 0x00100000); }},
      {"FAT count too high", [](std::vector<uint8_t>& f) { put32(f, 44, 5); }},
      {"directory start outside", [](std::vector<uint8_t>& f) { put32(f, 48, 0x00FFFFFF); }},
      {"directory chain loops",
       [](std::vector<uint8_t>& f) {
         uint32_t dir = f[48] | (f[49] << 8);
         put32(f, 512 + 4 * dir, dir);
       }},
      {"root entry type", [](std::vector<uint8_t>& f) {
         uint32_t dir = f[48] | (f[49] << 8);
         f[(dir + 1) * 512 + 66] = 2;
       }},
      {"file cut inside a stream", [](std::vector<uint8_t>& f) { f.resize(f.size() - 40000); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.damage(file);
    EXPECT_FALSE(checkCompoundFile(file, nullptr)) << c.what;
  }
}

}  // namespace
}  // namespace veltra::pst
