// A stand-in for the engine's entry point, put in front of libveltra.so with
// LD_PRELOAD so that tests see exactly what pelorin-cli passes: each call
// appends "source|output|option word|size limit" to the file named by
// PELORIN_PROBE_FILE and recovers nothing.
#include <cstdio>
#include <cstdlib>

#include "veltra/recovery.h"

int32_t RunRecovery(const VeltraCallBlock* scrambledBlock) {
  VeltraCallBlock block = *scrambledBlock;
  ScrambleCallBlock(&block);
  const char* probeFile = std::getenv("PELORIN_PROBE_FILE");
  if (probeFile == nullptr) return 0;
  FILE* file = std::fopen(probeFile, "a");
  if (file == nullptr) return 0;
  std::fprintf(file, "%s|%s|0x%08x|%d\n", block.sourcePath, block.outputPath, unsigned(block.optionWord),
               block.sizeLimit ? *block.sizeLimit : -1);
  std::fclose(file);
  return 0;
}
