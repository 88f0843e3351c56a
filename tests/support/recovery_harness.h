// Calls the engine the way a front end does: through RunRecovery of
// libveltra.so with a scrambled call block, recording every callback with its
// payload copied, so tests can check the protocol end to end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "veltra/recovery.h"

namespace pelorin::test {

struct CallbackRecord {
  int32_t code = 0;
  bool hasPayload = false;
  std::string text;    // text payloads (codes 11, 44, 45, 53, 200)
  int64_t number = 0;  // numeric payloads (codes 0, 55, 57)
};

// A callback that records. Pass `&recorder` as the context of `callback`.
class CallbackRecorder {
 public:
  static int32_t callback(int32_t code, void* payload, void* context);

  std::vector<int32_t> codes() const;
  std::vector<std::string> texts(int32_t code) const;
  // The run's counts (VELTRA_CB_RUN_COUNTS) by name; empty unless the
  // engine sent them exactly once.
  std::map<std::string, uint64_t> runCounts() const;

  std::vector<CallbackRecord> records;
  int32_t stopAnswer = 0;  // the answer to VELTRA_CB_STOP_QUERY
  // When set, answers VELTRA_CB_STOP_QUERY instead of stopAnswer; it sees
  // the records so far (the query itself included).
  std::function<int32_t(const std::vector<CallbackRecord>&)> stopRule;
  // When set, sees every report as it is recorded.
  std::function<void(const CallbackRecord&)> onReport;
};

// The options the desktop program starts with: fast scan, unattached
// attachments, zero blocks ignored, everything under the IPM subtree, an
// offline-folder source allowed and all five advanced methods.
inline constexpr uint32_t kFirstStartOptions =
    VELTRA_OPT_FAST_SCAN | VELTRA_OPT_RECOVER_UNATTACHED_ATTACHMENTS | VELTRA_OPT_IGNORE_ZERO_BLOCKS |
    VELTRA_OPT_ALWAYS_UNDER_IPM_SUBTREE | VELTRA_OPT_OFFLINE_FOLDER_SOURCE | VELTRA_OPT_ADVANCED_METHOD_1 |
    VELTRA_OPT_ADVANCED_METHOD_2 | VELTRA_OPT_ADVANCED_METHOD_3 | VELTRA_OPT_ADVANCED_METHOD_4 |
    VELTRA_OPT_ADVANCED_METHOD_5;

// The output format field of the option word.
enum class OutputFormat : uint32_t { Ansi = 1, Unicode = 2 };

inline constexpr uint32_t withOutputFormat(uint32_t options, OutputFormat format) {
  return options | static_cast<uint32_t>(format) << VELTRA_OPT_OUTPUT_FORMAT_SHIFT;
}

struct RecoveryRequest {
  std::string source;
  std::string output;
  // Bits 32-39: the thread count (0 or 1: one thread).
  uint64_t optionWord = VELTRA_OPT_OFFLINE_FOLDER_SOURCE;
  int32_t sizeLimitMb = 1000;
  bool withCallback = true;
};

class RecoveryHarness : public CallbackRecorder {
 public:
  // Runs one recovery and answers RunRecovery's result.
  int32_t run(const RecoveryRequest& request);

  bool blockUnchanged = false;   // the scrambled block is byte-for-byte as passed
  bool contextUnchanged = true;  // every callback got the block's context back
  // Calls the engine linked into the test program instead of libveltra.so,
  // so that seams the test sets (pst::setOutputIo) are the engine's.
  bool inProcess = false;
};

// Recovers `source` into `output` with the desktop program's first-start
// options, expecting at least one item back; answers the harness with the
// run's records.
RecoveryHarness recoverWithFirstStartOptions(const std::string& source, const std::string& output);

}  // namespace pelorin::test
