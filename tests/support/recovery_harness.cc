/*
 * Runs one recovery through RunRecovery and keeps a copy of each callback it accepts. A run fills
 * a call block from the request, scrambles it and passes it to the entry point of either the
 * loaded library or the engine linked into the program. The block carries the harness as its
 * context, which is how the static callback finds the recorder to append to. A file-wide pointer
 * names the harness whose run is in progress, so runs must not overlap.
 */
#include "tests/support/recovery_harness.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace pelorin::test {
namespace {

using RunRecoveryFunction = int32_t (*)(const VeltraCallBlock*);

// RunRecovery as exported by the shared library, loaded once.
RunRecoveryFunction engineEntry() {
  // A throw leaves the static uninitialised, so the next call tries to load again.
  static RunRecoveryFunction entry = [] {
    void* library = ::dlopen(PELORIN_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("cannot load the engine: ") + ::dlerror());
    auto* symbol = reinterpret_cast<RunRecoveryFunction>(::dlsym(library, "RunRecovery"));
    if (symbol == nullptr) throw std::runtime_error("the engine does not export RunRecovery");
    return symbol;
  }();
  return entry;
}

// The recorder and context of the call in progress, to check that the engine
// hands the context back unchanged.
RecoveryHarness* activeHarness = nullptr;

}  // namespace

int32_t CallbackRecorder::callback(int32_t code, void* payload, void* context) {
  // A foreign context is never dereferenced: the call is flagged, left unrecorded and answered
  // with 0. Outside a run the pointer is null and the context is taken as given.
  if (activeHarness != nullptr && context != activeHarness) {
    activeHarness->contextUnchanged = false;
    return 0;
  }
  // run passes a RecoveryHarness pointer as void, so its CallbackRecorder base must stay at the
  // start of the object.
  auto* recorder = static_cast<CallbackRecorder*>(context);
  CallbackRecord record;
  record.code = code;
  record.hasPayload = payload != nullptr;
  if (payload != nullptr) {
    // The code decides the payload's type and width; progress is a single byte, and reading more
    // would take in its neighbours. Other codes keep only hasPayload.
    switch (code) {
      case VELTRA_CB_PROGRESS:
        record.number = *static_cast<const uint8_t*>(payload);
        break;
      case VELTRA_CB_REPORT_COLUMNS:
        record.number = *static_cast<const int32_t*>(payload);
        break;
      case VELTRA_CB_RESULT_COUNT:
        record.number = *static_cast<const uint32_t*>(payload);
        break;
      case VELTRA_CB_SOURCE_FILE:
      case VELTRA_CB_LOG_LINE:
      case VELTRA_CB_REPORT_CELL:
      case VELTRA_CB_ERROR_TEXT:
      case VELTRA_CB_MESSAGE_BOX:
      case VELTRA_CB_RUN_COUNTS:
        record.text = static_cast<const char*>(payload);
        break;
      default:
        break;
    }
  }
  recorder->records.push_back(record);
  if (recorder->onReport) recorder->onReport(record);
  if (code != VELTRA_CB_STOP_QUERY) return 0;
  return recorder->stopRule ? recorder->stopRule(recorder->records) : recorder->stopAnswer;
}

std::vector<int32_t> CallbackRecorder::codes() const {
  std::vector<int32_t> result;
  for (const CallbackRecord& record : records) result.push_back(record.code);
  return result;
}

std::map<std::string, uint64_t> CallbackRecorder::runCounts() const {
  std::map<std::string, uint64_t> counts;
  const std::vector<std::string> sent = texts(VELTRA_CB_RUN_COUNTS);
  if (sent.size() != 1) return counts;
  std::string rest = sent[0];
  // With "a=1;b=2" the first pass stores a=1 and leaves "b=2"; the second finds no semicolon,
  // stores b=2 and ends the loop. A pair without "=" is skipped, a repeated name keeps its last
  // value, and a value that is no number makes stoull throw.
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string pair = rest.substr(0, end);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos) counts[pair.substr(0, equals)] = std::stoull(pair.substr(equals + 1));
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return counts;
}

std::vector<std::string> CallbackRecorder::texts(int32_t code) const {
  std::vector<std::string> result;
  for (const CallbackRecord& record : records) {
    if (record.code == code) result.push_back(record.text);
  }
  return result;
}

int32_t RecoveryHarness::run(const RecoveryRequest& request) {
  // Only the results are reset; stopAnswer, stopRule and onReport carry over to the next run.
  records.clear();
  contextUnchanged = true;
  // The block holds a pointer to this copy, so it must live until the call returns.
  const int32_t sizeLimit = request.sizeLimitMb;

  VeltraCallBlock block;
  std::memset(&block, 0, sizeof block);
  block.sourcePath = request.source.c_str();
  block.sizeLimit = &sizeLimit;
  block.optionWord = request.optionWord;
  block.outputPath = request.output.c_str();
  block.callback = request.withCallback ? &CallbackRecorder::callback : nullptr;
  block.context = this;
  ScrambleCallBlock(&block);

  // Taken after scrambling, so a difference can only come from the call.
  unsigned char before[sizeof block];
  std::memcpy(before, &block, sizeof block);
  activeHarness = this;
  const int32_t result = (inProcess ? &::RunRecovery : engineEntry())(&block);
  activeHarness = nullptr;
  blockUnchanged = std::memcmp(before, &block, sizeof block) == 0;
  return result;
}

RecoveryHarness recoverWithFirstStartOptions(const std::string& source, const std::string& output) {
  RecoveryHarness harness;
  RecoveryRequest request;
  request.source = source;
  request.output = output;
  request.optionWord = kFirstStartOptions;
  // A failed expectation does not return early, so the caller still gets the records.
  EXPECT_EQ(harness.run(request), 1) << source;
  return harness;
}

}  // namespace pelorin::test
