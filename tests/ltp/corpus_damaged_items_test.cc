// Damaged copies of the sample stores, made by pstdamage: the reader must
// still find every folder, message and attachment of pffexport's list
// (tests/data/expected) whose node the damage spared, with the same display
// name, subject and attachment file name. A node is spared when one NBT leaf
// entry of it and every block of its data and subnode trees are intact in the
// copy; which ones are is worked out from where they lie in the intact file
// and the byte ranges pstdamage reports, so the check is exact. A zeroed
// header holds no node data, so there that is every item; zeroed root pages
// and inserted bytes cost only the entries of a root that is a leaf page and
// the one block or page the insertion splits.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/ltp/expected_items.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"
#include "tests/support/damage_log.h"
#include "tests/support/intact_store.h"

namespace veltra::ltp {
namespace {

// Besides the shared damages, two that leave stale copies of folder nodes
// in a better position than the current ones: surviving old index pages
// above a stale leaf page while the current leaf's index pages are gone, and
// a lost header with stale leaf pages later in the file.
const pelorin::test::Damage kStaleCopyDamages[] = {
    {"stale-index-pages", "--zero-half-btree-pages --seed 8"},
    {"stale-leaf-pages", "--zero-header --zero-btree-roots --insert 5 --zero-sectors 3 --seed 12"},
};

// The large samples' damages are dealt out over three cases to keep each
// quick, and they are spared the two extra ones.
struct Case {
  const char* store;
  unsigned part = 0, parts = 1;
};

std::vector<pelorin::test::Damage> damagesFor(const Case& c) {
  std::vector<pelorin::test::Damage> damages;
  for (size_t i = 0; i < std::size(pelorin::test::kDamages); ++i) {
    if (i % c.parts == c.part) damages.push_back(pelorin::test::kDamages[i]);
  }
  if (c.parts == 1) damages.insert(damages.end(), std::begin(kStaleCopyDamages), std::end(kStaleCopyDamages));
  return damages;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.store;
  if (c.parts > 1) *out << " part " << c.part + 1 << " of " << c.parts;
}

class CorpusDamagedItems : public testing::TestWithParam<Case> {};

TEST_P(CorpusDamagedItems, ReaderFindsEverySparedItem) {
  const Case& c = GetParam();
  PELORIN_CORPUS_FILE(path, c.store);
  const std::string name = c.store;
  const test::ItemList expected = test::expectedItems(name.substr(0, name.rfind('.')));
  const pelorin::test::IntactStore intact = pelorin::test::readIntactStore(path);
  ASSERT_TRUE(intact.opened) << path;
  ASSERT_FALSE(intact.items.empty());

  pelorin::test::ScratchDir dir;
  for (const pelorin::test::Damage& damage : damagesFor(c)) {
    SCOPED_TRACE(damage.name);
    const auto copy = dir / damage.name;
    const pelorin::test::DamageLog log = pelorin::test::runDamage(path, copy, damage.options);
    test::ItemList kept;
    for (const test::StoreItem& item : intact.items) {
      const auto placement = intact.placements.find(item.nid);
      if (placement != intact.placements.end() && placement->second.survives(log)) {
        kept.emplace(item.kind, item.name);
      }
    }
    const test::ItemList required = test::expectedAmong(expected, kept);
    if (std::string(damage.name) == "header") {
      EXPECT_EQ(required.size(), expected.size()) << "the damage spares every node";
    }
    test::expectAllFound(required, test::storeItems(copy));
    std::filesystem::remove(copy);
  }
}

INSTANTIATE_TEST_SUITE_P(SampleStores, CorpusDamagedItems,
                         testing::Values(Case{"contacts.pst"}, Case{"dist-list.pst"}, Case{"empty-outlook.pst"},
                                         Case{"mixed-items.pst"}, Case{"odd-bulk.pst"}, Case{"passworded.pst"},
                                         Case{"sample-unicode.ost"}, Case{"enron.pst", 0, 3}, Case{"enron.pst", 1, 3},
                                         Case{"enron.pst", 2, 3}, Case{"outlook2013-4k.ost", 0, 3},
                                         Case{"outlook2013-4k.ost", 1, 3}, Case{"outlook2013-4k.ost", 2, 3}),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string id = param.param.store;
                           if (param.param.parts > 1) id += std::to_string(param.param.part + 1);
                           return pelorin::test::corpusTestName(id);
                         });

}  // namespace
}  // namespace veltra::ltp
