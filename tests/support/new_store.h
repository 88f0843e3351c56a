// A new store for tests and benchmarks to fill, as a mail client makes one:
// the mail client's default block encoding and the standard folders below
// the IPM subtree (Inbox, Outbox, Deleted Items, Sent Items, ...).
// Header-only and free of the test libraries.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/pst/store.h"

namespace pelorin::test {

// Null with `error` filled when the file cannot be created.
inline std::unique_ptr<veltra::pst::PstStore> newStore(const std::string& path, bool unicode,
                                                       std::string_view displayName, std::string* error) {
  using veltra::ndb::LayoutKind;
  std::unique_ptr<veltra::pst::PstStore> store = veltra::pst::PstStore::create(
      path, unicode ? LayoutKind::Unicode : LayoutKind::Ansi, veltra::ndb::NodeEncoding::Permute, displayName, error);
  if (store) {
    uint32_t validFolders = 0;
    store->validateIpmSubtree(&validFolders);
  }
  return store;
}

}  // namespace pelorin::test
