#include "engine/session/recovery_session.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <new>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/string_table.h"
#include "engine/ltp/object_kind.h"
#include "engine/ndb/file64.h"
#include "engine/ndb/file_error.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/reader_choice.h"
#include "engine/output/outlook_version.h"
#include "engine/output/output_leftovers.h"
#include "engine/output/output_lock.h"
#include "engine/output/output_path.h"
#include "engine/output/output_store.h"
#include "engine/output/volume_path.h"
#include "engine/session/advanced_methods.h"
#include "engine/session/item_recovery.h"
#include "engine/session/pass_context.h"
#include "engine/session/store_passes.h"

namespace veltra::session {
namespace {

// The source is read through windows of this size (CFile64Ex). The write
// pass visits one folder at a time, and a folder's messages may lie far
// apart in the file: a window little larger than one message's blocks is
// filled with less that is never used.
constexpr uint32_t kSourceWindowSize = 0x4000;
// The front end's default, used when a caller passes no size limit.
constexpr int32_t kDefaultSizeLimitMb = 1000;
constexpr const char* kAnalyzingSourceLine = "Analyzing the source file ...";
// Progress pairs (start, divisor) of the scan, and the value after the analysis.
constexpr uint8_t kScanProgressStart = 17;
constexpr uint8_t kScanProgressDivisor = 2;
constexpr uint8_t kAnalysedProgress = 70;

// `text` cut to the length of a description buffer, at a character boundary.
std::string clipDescription(std::string text) {
  if (text.size() <= base::kMaxErrorDescription) return text;
  size_t end = base::kMaxErrorDescription;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Whether the scan found anything of a node database that passes its
// checks: a B-tree page or a block whose CRC holds. Copies whose CRC fails
// are kept for a damaged store, but any large file of other content holds a
// few by chance.
bool foundStoreStructures(const ndb::NdbReader& reader) {
  const ndb::ScanSummary& found = reader.scanSummary();
  return found.bbtPages + found.nbtPages != 0 || found.blockCandidates > found.damagedCandidates;
}

output::OutputKind chooseOutputKind(uint8_t outputFormat) {
  switch (outputFormat) {
    case base::kFormatAutomatic:
      return output::outlookMajorVersion() >= 11 ? output::OutputKind::Unicode : output::OutputKind::Ansi;
    case base::kFormatUnicode:
      return output::OutputKind::Unicode;
    default:
      return output::OutputKind::Ansi;
  }
}

}  // namespace

RecoverySession::RecoverySession(VeltraProgressCallback callbackFunction, void* callbackContext)
    : callback(callbackFunction),
      context(callbackContext),
      report_(callbackFunction, callbackContext),
      writeProgress_([this](uint8_t percent) { reportProgress(percent); }) {}

RecoverySession::~RecoverySession() = default;

// ---------------------------------------------------------------- reports

void RecoverySession::send(int32_t code, void* payload) {
  if (callback != nullptr) callback(code, payload, context);
}

void RecoverySession::reportProgress(uint8_t percent) {
  lastProgress_ = percent;
  lastProgressTime_ = std::chrono::steady_clock::now();
  uint8_t value = percent;
  send(VELTRA_CB_PROGRESS, &value);
}

void RecoverySession::stillWorking() {
  if (lastProgress_ && std::chrono::steady_clock::now() - lastProgressTime_ >= WriteProgress::kLongestInterval) {
    reportProgress(*lastProgress_);
  }
}

bool RecoverySession::stopRequested() {
  if (!stopped_) stopped_ = callback != nullptr && callback(VELTRA_CB_STOP_QUERY, nullptr, context) != 0;
  return stopped_;
}

bool RecoverySession::nextItem(bool counts) {
  writeProgress_.step(counts);
  if (!stopRequested()) return false;
  volumeFull = 1;
  return true;
}

void RecoverySession::reportText(int32_t code, const std::string& text) {
  if (callback == nullptr) return;
  // The callee gets its own copy, so nothing it does can reach our text.
  std::vector<char> payload(text.begin(), text.end());
  payload.push_back('\0');
  send(code, payload.data());
}

void RecoverySession::reportFormatted(int32_t code, int stringId, ...) {
  if (callback == nullptr) return;
  va_list arguments;
  va_start(arguments, stringId);
  std::string text = base::formatStringV(stringId, arguments);
  va_end(arguments);
  // A text of our own: the callee can reach nothing else.
  send(code, text.data());
}

// ---------------------------------------------------------------- error texts

void RecoverySession::reportOpenError(const ndb::FileError& error, const std::string& sourcePath) {
  reportText(VELTRA_CB_ERROR_TEXT,
             base::replaceArgument(base::loadString(base::kStringError1OpenSource), clipDescription(error.description())));
  if (error.cause == ndb::FileError::kSharingViolation) {
    reportFormatted(VELTRA_CB_MESSAGE_BOX, base::kStringShareViolation, sourcePath.c_str());
  }
}

void RecoverySession::reportGeneralError(const base::EngineError& error) {
  std::string description = error.description();
  if (description.empty()) description = base::noErrorMessageText();
  reportText(VELTRA_CB_ERROR_TEXT,
             base::replaceArgument(base::loadString(base::kStringError2General), clipDescription(std::move(description))));
}

void RecoverySession::reportUnknownError(int processStringId) {
  reportFormatted(VELTRA_CB_ERROR_TEXT, base::kStringError3Unknown, base::loadString(processStringId));
}

void RecoverySession::reportOutputRefused(int stringId, const std::string& path) {
  reportFormatted(VELTRA_CB_ERROR_TEXT, stringId, path.c_str());
  reportFormatted(VELTRA_CB_MESSAGE_BOX, stringId, path.c_str());
}

void RecoverySession::reportVolumeCreationFailure(const std::string& volumePath, const std::string& reason) {
  const std::string text = base::loadString(base::kStringError5CreateDestination);
  if (reason.empty()) {
    reportText(VELTRA_CB_ERROR_TEXT, text);
    reportText(VELTRA_CB_MESSAGE_BOX, text);
    return;
  }
  // The system's reason is what the user can act on; the numbered text
  // follows it.
  const std::string why = base::formatString(base::kStringVolumeNotCreated, volumePath.c_str(), reason.c_str());
  reportText(VELTRA_CB_ERROR_TEXT, why);
  reportText(VELTRA_CB_ERROR_TEXT, text);
  reportText(VELTRA_CB_MESSAGE_BOX, why + "\n\n" + text);
}

void RecoverySession::reportVolumeRemoved(const std::string& volumePath, const std::string& reason, uint32_t items) {
  const std::string error = base::replaceArgument(base::loadString(base::kStringError2General), clipDescription(reason));
  const std::string removed = base::formatString(base::kStringVolumeRemoved, volumePath.c_str(), static_cast<unsigned long>(items));
  reportText(VELTRA_CB_ERROR_TEXT, error);
  reportText(VELTRA_CB_ERROR_TEXT, removed);
  reportText(VELTRA_CB_MESSAGE_BOX, error + "\n\n" + removed);
}

// ---------------------------------------------------------------- driver

int32_t RecoverySession::run(const std::string& sourcePath, const int32_t* sizeLimit, uint64_t optionWord,
                             const std::string& outputPath) {
  options = base::unpackOptions(optionWord, sizeLimit != nullptr ? *sizeLimit : kDefaultSizeLimitMb);
  reportProgress(0);

  uint32_t total = 0;
  try {
    outputKind = chooseOutputKind(options.outputFormat);
    recoverSource(sourcePath, outputPath, total);
  } catch (const base::EngineError& error) {
    reportGeneralError(error);
  } catch (const std::bad_alloc&) {
    reportGeneralError(base::OutOfMemoryError());
  } catch (...) {
    reportUnknownError(base::kStringWholeRecovery);
  }

  reportFinal(total);
  return total != 0 ? 1 : 0;
}

void RecoverySession::recoverSource(const std::string& sourcePath, const std::string& outputPath, uint32_t& total) {
  reportText(VELTRA_CB_SOURCE_FILE, sourcePath);
  ndb::CFile64Ex source(kSourceWindowSize);
  if (!openSource(source, sourcePath)) return;
  // Held to the end of the run, from before the scan.
  std::unique_ptr<output::OutputLock> lock;
  if (!options.dryRun && !claimOutput(sourcePath, outputPath, lock)) return;
  reportText(VELTRA_CB_LOG_LINE, kAnalyzingSourceLine);

  // Whatever ends the run, the volume being written is completed when the
  // store goes.
  output::OutputStore store;

  std::unique_ptr<ndb::NdbReader> reader = ndb::chooseReader(*this, source, options.sourceFormat);
  if (reader->scanFile(kScanProgressStart, kScanProgressDivisor) == 0 && stopped_) return;
  if (!foundStoreStructures(*reader)) {
    // An empty file holds nothing to look for; the callers tell that case themselves.
    if (reader->sourceLength() != 0) reportFormatted(VELTRA_CB_ERROR_TEXT, base::kStringNoStoreFound, sourcePath.c_str());
    return;
  }
  const ndb::ScanSummary& scanned = reader->scanSummary();
  counts_.add(base::RunCount::BlocksRepaired, scanned.repairedCandidates + scanned.repairedPages);
  // Each step after the scan reads much of the file again: a report after
  // each keeps the caller's bar, and the window, moving.
  reader->collectRootDataBlocks();
  reportProgress(kAnalysedProgress - 3);
  reader->collectRootSubnodeBlocks();
  reportProgress(kAnalysedProgress - 2);
  repairIndex(*reader);
  reportProgress(kAnalysedProgress);
  writeProgress_.plan(planWork(*reader, options));
  report_.begin();
  if (options.dryRun) {
    listItems(*reader, store, total);
  } else {
    writeVolumes(*reader, store, outputPath, total);
  }
}

bool RecoverySession::claimOutput(const std::string& sourcePath, const std::string& outputPath,
                                  std::unique_ptr<output::OutputLock>& lock) {
  if (output::volumeWouldReplaceSource(outputPath, sourcePath)) {
    reportOutputRefused(base::kStringOutputIsSource, outputPath);
    return false;
  }
  if (output::OutputLock::acquire(outputPath, &lock) == output::OutputLock::Outcome::HeldByAnother) {
    reportOutputRefused(base::kStringOutputLocked, outputPath);
    return false;
  }
  if (lock) {
    for (const std::string& removed : output::removeLeftovers(outputPath, *lock)) {
      reportFormatted(VELTRA_CB_LOG_LINE, base::kStringLeftoverRemoved, removed.c_str());
    }
  }
  std::string reason;
  if (output::prepareOutputPath(outputPath, &reason)) return true;
  reportVolumeCreationFailure(outputPath, reason);
  return false;
}

void RecoverySession::listItems(ndb::NdbReader& reader, output::OutputStore& store, uint32_t& total) {
  // The volume's file is made in the temporary directory, whatever the
  // output path, and never takes a name there.
  std::error_code failure;
  const std::string scratch = (std::filesystem::temp_directory_path(failure) / "pelorin-list.pst").string();
  if (failure || !openVolume(store, scratch)) {
    reportVolumeCreationFailure(scratch, store.lastError());
    return;
  }
  uint32_t listed = 0;
  try {
    // Nothing is written, so the report names no volume.
    PassContext passes{*this, reader, store};
    runPasses(passes, listed);
  } catch (...) {
    store.discard();
    throw;
  }
  store.discard();
  total += listed;
  reportFormatted(VELTRA_CB_LOG_LINE, base::kStringDryRunWroteNothing);
}

bool RecoverySession::openVolume(output::OutputStore& store, const std::string& path) {
  const std::string displayName =
      base::loadString(options.offlineFolderSource ? base::kStringOfflineStoreName : base::kStringPersonalStoreName);
  return store.open(path, displayName, outputKind);
}

void RecoverySession::writeVolumes(ndb::NdbReader& reader, output::OutputStore& store, const std::string& outputPath,
                                   uint32_t& total) {
  for (uint32_t volume = 0;; ++volume) {
    if (stopRequested()) return;
    volumeFull = 0;
    const std::string path = output::volumePath(outputPath, volume);
    // Without splitting, the caller asked about replacing the output path
    // only; a further volume (an ANSI store that reached its size limit)
    // must not replace a file of the user's.
    struct stat existing {};
    if (volume > 0 && !options.splitOutput && ::lstat(path.c_str(), &existing) == 0) {
      reportOutputRefused(base::kStringVolumeExists, path);
      return;
    }
    if (!openVolume(store, path)) {
      reportVolumeCreationFailure(path, store.lastError());
      return;
    }
    // A volume's items count once its file is complete: a volume that fails
    // is removed, and nothing it held is in the total.
    uint32_t written = 0;
    try {
      PassContext passes{*this, reader, store};
      passes.volumePath = path;
      runPasses(passes, written);
    } catch (const base::OutputWriteError& failure) {
      store.close();
      reportVolumeRemoved(path, failure.description(), written);
      return;
    } catch (...) {
      if (closeVolume(store, written)) total += written;
      throw;
    }
    if (!closeVolume(store, written)) {
      reportVolumeRemoved(path, store.lastError(), written);
      return;
    }
    total += written;
    if (!volumeFull || written == 0) return;
    beginNextVolume(reader);
  }
}

bool RecoverySession::closeVolume(output::OutputStore& store, uint32_t written) {
  if (written != 0) return store.close();
  // A volume that holds nothing is given up: a run that recovers nothing
  // leaves no file, and a file at its path stays as it was.
  store.discard();
  return true;
}

void RecoverySession::runPasses(PassContext& passes, uint32_t& written) {
  mapNamedProperties(passes);
  copyStoreProperties(passes);
  using Pass = uint32_t (*)(PassContext&);
  const std::pair<uint32_t, Pass> itemPasses[WriteProgress::kPassCount] = {
      {1, recoverRootFolder},
      {options.advancedMethod1, recoverOrphanNodes},       {options.advancedMethod2, recoverOlderNodeVersions},
      {options.advancedMethod3, recoverLooseSubnodeTrees}, {options.advancedMethod4, recoverLooseDataTrees},
      {options.advancedMethod5, recoverOlderBlockVersions}};
  for (size_t i = 0; i < WriteProgress::kPassCount && !stopped_; ++i) {
    const auto& [enabled, pass] = itemPasses[i];
    if (!enabled) continue;
    writeProgress_.begin(static_cast<WriteProgress::Pass>(i));
    written += pass(passes);
    if (!volumeFull) writeProgress_.finish();
  }
}

void RecoverySession::repairIndex(ndb::NdbReader& reader) {
  indexRepair = ltp::repairNodeIndex(reader);
  counts_.add(base::RunCount::NodesPlacedFromEvidence, indexRepair.nodesPlaced);
  counts_.add(base::RunCount::SubnodeTreesReattached, indexRepair.subnodeTreesReattached);
  counts_.add(base::RunCount::NameMapsFoundByContent, indexRepair.nameMapFoundByContent ? 1 : 0);
}

void RecoverySession::beginNextVolume(ndb::NdbReader& reader) {
  // The next volume gets the store, the name map and the folder tree again;
  // messages and attachments keep their marks and are written only once.
  ndb::NodeMap& index = reader.nodeIndex();
  for (uint32_t nid : {ndb::kNidMessageStore, ndb::kNidNameToIdMap}) {
    if (ndb::NodeRecord* node = index.find(nid)) node->markRecovered(0);
  }
  index.forEach([](uint32_t nid, ndb::NodeMap::List& candidates) {
    if (ltp::mapiObjectTypeOfNid(nid) != ltp::ObjectType::Folder) return;
    for (auto& candidate : candidates) candidate->markRecovered(0);
  });
}

bool RecoverySession::openSource(ndb::CFile64Ex& source, const std::string& sourcePath) {
  ndb::FileError error;
  if (source.Open(sourcePath, ndb::CFile64::kSourceMode, &error)) return true;
  reportOpenError(error, sourcePath);
  return false;
}

void RecoverySession::reportFinal(uint32_t total) {
  reportText(VELTRA_CB_RUN_COUNTS, counts_.text());
  uint32_t count = total;
  send(VELTRA_CB_RESULT_COUNT, &count);
  reportProgress(100);
}

}  // namespace veltra::session
