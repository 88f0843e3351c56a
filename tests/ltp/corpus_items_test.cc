// The reader finds in every sample store each folder, message and attachment
// that the independent reader pffexport exports, with the same display
// names, subjects and attachment file names (tests/data/expected, made by
// tests/data/make_expected.sh). The reader may find more (messages that are
// no longer in any folder, for instance), never less.
#include <gtest/gtest.h>

#include <string>

#include "tests/ltp/expected_items.h"
#include "tests/ltp/store_items.h"
#include "tests/support/corpus.h"

namespace veltra::ltp {
namespace {

class CorpusItems : public testing::TestWithParam<const char*> {};

TEST_P(CorpusItems, ReaderFindsWhatPffexportExports) {
  const std::string name = GetParam();
  PELORIN_CORPUS_FILE(path, name);
  const std::string store = name.substr(0, name.rfind('.'));
  const auto expected = test::expectedItems(store);
  const auto found = test::storeItems(path);
  test::expectAllFound(expected, found);
  if (store != "odd-bulk") {
    EXPECT_FALSE(expected.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(SampleStores, CorpusItems,
                         testing::Values("contacts.pst", "dist-list.pst", "empty-outlook.pst", "enron.pst",
                                         "mixed-items.pst", "odd-bulk.pst", "outlook2013-4k.ost", "passworded.pst",
                                         "sample-unicode.ost"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return pelorin::test::corpusTestName(param.param);
                         });

}  // namespace
}  // namespace veltra::ltp
