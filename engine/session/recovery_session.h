// RecoverySession holds what one call of RunRecovery shares between its
// steps: the unpacked options, the caller's callback and context, the maps
// that bind source folders to output folders within one output volume, and
// the output kind. It is the only way the engine talks to the caller: every
// report goes through its report operations, which skip everything when the
// caller gave no callback. `run` is the recovery driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/base/recovery_options.h"
#include "engine/ltp/index_repair.h"
#include "engine/ndb/reader_session.h"
#include "engine/output/output_kind.h"
#include "engine/session/item_report.h"
#include "engine/session/repeat_filter.h"
#include "engine/session/write_progress.h"
#include "veltra/recovery.h"

namespace veltra::ndb {
class CFile64Ex;
class FileError;
class NdbReader;
}  // namespace veltra::ndb

namespace veltra::output {
class OutputLock;
class OutputStore;
}  // namespace veltra::output

namespace veltra::base {
class EngineError;
}  // namespace veltra::base

namespace veltra::pst {
class PstFolder;
}

namespace veltra::session {

struct PassContext;

class RecoverySession : public ndb::ReaderSession {
 public:
  explicit RecoverySession(VeltraProgressCallback callback = nullptr, void* context = nullptr);
  ~RecoverySession() override;
  RecoverySession(const RecoverySession&) = delete;
  RecoverySession& operator=(const RecoverySession&) = delete;

  // The recovery driver: recovers `sourcePath` into `outputPath` (and further
  // volumes derived from it). `sizeLimit` is read once at the start. Answers 1
  // when at least one item was recovered, else 0; every failure is reported
  // through the callback, and the result count and progress 100 are always the
  // last two reports.
  int32_t run(const std::string& sourcePath, const int32_t* sizeLimit, uint64_t optionWord,
              const std::string& outputPath);

  // Reports: CB_PROGRESS with the percentage, CB_STOP_QUERY (true when the
  // caller answers non-zero; false without a callback; once the caller asked
  // to stop, true without asking again), a text with any code,
  // and a string-table text formatted printf-style with C arguments.
  void reportProgress(uint8_t percent) override;
  bool stopRequested() override;
  // The last progress again, once WriteProgress::kLongestInterval has passed without a report.
  void stillWorking() override;
  void reportText(int32_t code, const std::string& text);
  void reportFormatted(int32_t code, int stringId, ...);
  // An item boundary of a writing pass: counts the element's work when it
  // `counts` (see WriteProgress::step) and asks whether to stop. A stop ends
  // the volume as a full one does, so the passes return and the run ends once
  // the volume is closed; true then.
  bool nextItem(bool counts);

  // The numbered error texts. Error 1: the source could not be opened (with
  // the share-violation box for a sharing violation). Error 2: an error object
  // reached the driver. Error 3: anything else escaped the whole recovery
  // (kStringWholeRecovery) or the writing of one message (kStringMessageRecovery).
  // Error 5: an output volume could not be created (followed by the file
  // and the system's reason when it is known).
  void reportOpenError(const ndb::FileError& error, const std::string& sourcePath);
  void reportGeneralError(const base::EngineError& error);
  void reportUnknownError(int processStringId);
  void reportVolumeCreationFailure(const std::string& volumePath, const std::string& reason);
  // Error 2 for a volume whose file could not be written or completed, and
  // that it was removed with the items written to it.
  void reportVolumeRemoved(const std::string& volumePath, const std::string& reason, uint32_t items);
  // An output the run will not write, with why (kStringOutputIsSource: it
  // names the source; kStringOutputLocked: another recovery writes it;
  // kStringVolumeExists: a further volume would replace a file nobody was
  // asked about), as an error text and a message box.
  void reportOutputRefused(int stringId, const std::string& path);

  // What the source reader asks of its session.
  bool hasCallback() const override { return callback != nullptr; }
  const base::RecoveryOptions& recoveryOptions() const override { return options; }
  base::RunCounts& runCounts() override { return counts_; }
  // The report of recoverable items, begun once the source is analysed.
  ItemReport& itemReport() { return report_; }

  base::RecoveryOptions options;
  VeltraProgressCallback callback;
  void* context;
  // Source special-folder NID -> open output folder (not owned); reset per volume.
  std::unordered_map<uint32_t, pst::PstFolder*> folderMap;
  // Output folder display name -> open output folder (not owned); reset per volume.
  std::unordered_map<std::string, pst::PstFolder*> folderNameMap;
  // Source named-property ID -> output property ID; reset per volume.
  std::unordered_map<uint32_t, uint32_t> namedPropMap;
  // Set by the item passes when the current volume takes no more items: it
  // passed the size limit, is short of room, or the caller stopped.
  uint32_t volumeFull = 0;
  output::OutputKind outputKind = output::OutputKind::Ansi;
  // What the repair of the node index found beside the index: names of
  // folders whose properties are lost, subnode trees of loose contexts.
  ltp::IndexRepair indexRepair;
  // What the run has written, for leaving out repeats.
  RepeatFilter repeats;

 private:
  void send(int32_t code, void* payload);
  // The caller answered a stop query with "stop": every later stop point stops.
  bool stopped_ = false;
  // The last progress reported and when; none before the first.
  std::optional<uint8_t> lastProgress_;
  std::chrono::steady_clock::time_point lastProgressTime_;
  base::RunCounts counts_;
  ItemReport report_;
  // The bar from 70 while the passes write; planned once the source is analysed.
  WriteProgress writeProgress_;
  // Opens and analyses the source, then writes the volumes (or, in a dry
  // run, only lists); adds what it recovers to `total` as it goes, so a
  // failure keeps it.
  void recoverSource(const std::string& sourcePath, const std::string& outputPath, uint32_t& total);
  // Before the scan, which takes minutes on a large source: refuses an
  // output that would replace the source or that another recovery writes,
  // locks it against other recoveries (`lock`, when the folder takes a lock
  // file), removes what a recovery that died left beside it, and makes sure
  // by a trial file that the output can be created there. False, with the
  // reason reported, when the run must not go on.
  bool claimOutput(const std::string& sourcePath, const std::string& outputPath,
                   std::unique_ptr<output::OutputLock>& lock);
  // The volume loop: with the output claimed, opens one volume after another and runs the passes until a volume ends
  // before the size limit, the caller stops, or a volume cannot be created
  // or written. Adds a volume's items to `total` once its file is complete.
  void writeVolumes(ndb::NdbReader& reader, output::OutputStore& store, const std::string& outputPath,
                    uint32_t& total);
  // A dry run's passes, on one volume that is never written: adds the items
  // a real run would write to `total`; the report's rows name no volume.
  void listItems(ndb::NdbReader& reader, output::OutputStore& store, uint32_t& total);
  // Completes the open volume, or gives it up when it holds no item
  // (`written` is 0); false when a volume with items could not be completed.
  bool closeVolume(output::OutputStore& store, uint32_t written);
  // A new volume at `path`, with the store's name for the kind of source.
  bool openVolume(output::OutputStore& store, const std::string& path);
  // The passes of one volume; adds each pass's items to `written` as it ends.
  void runPasses(PassContext& passes, uint32_t& written);
  // Places what the node index lost from the other evidence the file holds.
  void repairIndex(ndb::NdbReader& reader);
  // Clears the marks of the nodes every volume gets again.
  void beginNextVolume(ndb::NdbReader& reader);
  bool openSource(ndb::CFile64Ex& source, const std::string& sourcePath);
  void reportFinal(uint32_t total);
};

}  // namespace veltra::session
