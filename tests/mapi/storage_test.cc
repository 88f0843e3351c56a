// StgOpenStorage over files, and copying storages.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pst/compound_file.h"
#include "engine/mapi/mapi.h"
#include "engine/mapi/storage.h"
#include "engine/ndb/little_endian.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/corpus.h"

namespace veltra::mapi {
namespace {

using pelorin::test::bytePattern;

// Writes byte vectors into a scratch directory and opens them as storages through StgOpenStorage,
// comparing the status for a missing, a foreign, a damaged and a good compound file. The good
// file's storage must hold the very bytes written, and a second one opened from it serves as a
// refused CopyTo destination. The helper overwrites four bytes in place, so the offset must lie at
// least four bytes before the end.
void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) { ndb::storeU32(bytes.data() + offset, value); }

TEST(CompoundFile, StgOpenStorageChecksTheFile) {
  pelorin::test::ScratchDir dir;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  const std::vector<uint8_t> good = veltra::pst::buildCompoundFile({{u"CONTENTS", bytePattern(70000, 2)}, {u"x", bytePattern(9, 1)}});
  std::vector<uint8_t> corrupt = good;
  // Bytes 0 to 43 stay as built, so the file still passes as a compound file and fails as corrupt,
  // not with STG_E_INVALIDHEADER.
  put32(corrupt, 44, 7);
  const ULONG mode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;

  IStorage* storage = nullptr;
  EXPECT_EQ(StgOpenStorage((dir / "missing").c_str(), nullptr, mode, nullptr, 0, &storage), STG_E_FILENOTFOUND);
  EXPECT_EQ(storage, nullptr);
  EXPECT_EQ(StgOpenStorage(write("text", bytePattern(600, 0)).c_str(), nullptr, mode, nullptr, 0, &storage),
            STG_E_INVALIDHEADER);
  EXPECT_EQ(StgOpenStorage(write("corrupt", corrupt).c_str(), nullptr, mode, nullptr, 0, &storage),
            STG_E_DOCFILECORRUPT);
  ASSERT_EQ(StgOpenStorage(write("good", good).c_str(), nullptr, mode, nullptr, 0, &storage), S_OK);
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(static_cast<Storage*>(storage)->bytes(), good);
  // A storage opened from a file is a source only.
  IStorage* other = nullptr;
  // The first storage is still open here, so the exclusive share mode does not block a second
  // open.
  ASSERT_EQ(StgOpenStorage((dir / "good").c_str(), nullptr, mode, nullptr, 0, &other), S_OK);
  EXPECT_LT(storage->CopyTo(0, nullptr, nullptr, other), 0);
  // A count of 0 shows that the refused copy kept no reference to its destination.
  EXPECT_EQ(UlRelease(other), 0u);
  EXPECT_EQ(UlRelease(storage), 0u);
  EXPECT_EQ(UlRelease(nullptr), 0u);
}

}  // namespace
}  // namespace veltra::mapi
