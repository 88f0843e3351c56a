// WriteProgress carries the progress bar from 70 to 99 while the passes write
// the output, each pass by its share of the nodes and blocks counted at its
// item boundaries, once over all volumes. A report goes out when the bar has
// moved by 1 %, at most a few times a second, and once a second while it
// stands still.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/base/recovery_options.h"

namespace veltra::ndb {
class NdbReader;
}

namespace veltra::session {

class WriteProgress {
 public:
  // The passes that take on items, in the order the driver runs them.
  enum class Pass : size_t {
    FolderTree,
    OrphanNodes,
    OlderNodeVersions,
    LooseSubnodeTrees,
    LooseDataTrees,
    OlderBlockVersions,
  };
  static constexpr size_t kPassCount = 6;
  using Shares = std::array<uint64_t, kPassCount>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Report = std::function<void(uint8_t percent)>;

  static constexpr uint8_t kStart = 70;
  // Never reached while writing: 100 is the run's last report.
  static constexpr uint8_t kEnd = 99;
  static constexpr std::chrono::milliseconds kShortestInterval{250};
  static constexpr std::chrono::milliseconds kLongestInterval{1000};

  explicit WriteProgress(Report report, Clock clock = &std::chrono::steady_clock::now);

  // Each pass's work; passes the options leave out get none.
  void plan(const Shares& shares);
  // The driver starts a pass, and tells when it ran to its end: its whole
  // share is then done, however much of it was counted.
  void begin(Pass pass);
  void finish();
  // An item boundary of the current pass: `counts` when the element is taken
  // on for the first time in the run (not a folder written again per volume).
  void step(bool counts);

  uint8_t percent() const;

 private:
  void reportWhenDue();

  Report report_;
  Clock clock_;
  Shares shares_{};
  Shares done_{};
  uint64_t total_ = 0;
  uint64_t doneTotal_ = 0;
  size_t pass_ = 0;
  uint8_t reported_ = kStart;
  // The first step beyond kStart goes out at once, so that the bar shows
  // the writing has begun; later ones wait for kShortestInterval.
  bool moved_ = false;
  std::chrono::steady_clock::time_point lastReport_;
};

// The shares of a run's passes, from the analysed source and the repaired
// index: the message and attachment nodes the folder walk reaches (those
// whose parent is known) and those it does not, the older node copies, the
// subnode and data trees no entry names, and the older copies of data blocks.
WriteProgress::Shares planWork(ndb::NdbReader& reader, const base::RecoveryOptions& options);

}  // namespace veltra::session
