// A stand-in for the engine's entry point, put in front of libveltra.so with
// LD_PRELOAD so that tests see exactly what pelorin-cli passes: each call
// appends "source|output|option word|size limit|threads" to the file named by
// PELORIN_PROBE_FILE and recovers nothing. With PELORIN_PROBE_REPORT set it
// also reports one message of hostile texts, as the engine's report callbacks
// would, and a result count of 1. With PELORIN_PROBE_ERROR set it recovers 3
// items and reports the text of that variable as an error, as a run does
// that a write failure cut short.
#include <cstdio>
#include <cstdlib>

#include "veltra/recovery.h"

namespace {

// Texts that a damaged or hostile source can carry: control characters that
// would drive a terminal, CSV and JSON delimiters, bytes that are not UTF-8.
void ReportHostileMessage(const VeltraCallBlock& block) {
  const char* const captions[] = VELTRA_REPORT_CAPTIONS;
  const char* const cells[] = {"1",
                               "Re: \"a\",\r\nb\x1b[2J\xff",
                               "In\x1b]0;x\x07" "box/Sub, \"1\"",
                               "out.pst",
                               "IPM.Note",
                               "Eve\t\x7f",
                               "",
                               "512",
                               "0",
                               "partial: body"};
  int32_t columns = VELTRA_REPORT_COLUMN_COUNT;
  block.callback(VELTRA_CB_REPORT_COLUMNS, &columns, block.context);
  for (const char* caption : captions) block.callback(VELTRA_CB_REPORT_CELL, const_cast<char*>(caption), block.context);
  for (const char* cell : cells) block.callback(VELTRA_CB_REPORT_CELL, const_cast<char*>(cell), block.context);
  uint32_t items = 1;
  block.callback(VELTRA_CB_RESULT_COUNT, &items, block.context);
}

}  // namespace

int32_t RunRecovery(const VeltraCallBlock* scrambledBlock) {
  VeltraCallBlock block = *scrambledBlock;
  ScrambleCallBlock(&block);
  if (std::getenv("PELORIN_PROBE_REPORT") != nullptr && block.callback != nullptr) {
    ReportHostileMessage(block);
    return 1;
  }
  if (const char* error = std::getenv("PELORIN_PROBE_ERROR"); error != nullptr && block.callback != nullptr) {
    block.callback(VELTRA_CB_ERROR_TEXT, const_cast<char*>(error), block.context);
    uint32_t items = 3;
    block.callback(VELTRA_CB_RESULT_COUNT, &items, block.context);
    return 1;
  }
  const char* probeFile = std::getenv("PELORIN_PROBE_FILE");
  if (probeFile == nullptr) return 0;
  FILE* file = std::fopen(probeFile, "a");
  if (file == nullptr) return 0;
  std::fprintf(file, "%s|%s|0x%08x|%d|%u\n", block.sourcePath, block.outputPath, unsigned(block.optionWord),
               block.sizeLimit ? *block.sizeLimit : -1,
               unsigned(uint64_t(block.optionWord) >> VELTRA_OPT_THREADS_SHIFT));
  std::fclose(file);
  return 0;
}
