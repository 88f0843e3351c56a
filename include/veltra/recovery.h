// The public interface of the recovery engine (libveltra.so): one entry point,
// the call block that carries a request into it, and the callback through
// which the engine reports back. Front ends include nothing else.
//
// A caller fills a CallBlock, scrambles it with ScrambleCallBlock and passes
// its address to RunRecovery, which works synchronously on the caller's thread
// and answers 1 when at least one item was recovered, else 0. The engine
// unscrambles a private copy and never writes to the caller's block.
#ifndef VELTRA_RECOVERY_H
#define VELTRA_RECOVERY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Callback: code, payload (meaning depends on the code; texts are
// zero-terminated UTF-8, numbers are passed by address), the caller's context.
// The result is read only for VELTRA_CB_STOP_QUERY: non-zero asks to stop.
typedef int32_t (*VeltraProgressCallback)(int32_t code, void* payload, void* context);

enum VeltraCallbackCode {
  VELTRA_CB_PROGRESS = 0,         // payload: const uint8_t* percentage
  VELTRA_CB_SOURCE_FILE = 11,     // payload: const char* source path
  VELTRA_CB_LOG_LINE = 44,        // payload: const char* log text ("-" = separator line)
  // The report of recoverable items: once the source is analysed, the
  // column count (VELTRA_CB_REPORT_COLUMNS), then the cells row by row (one
  // VELTRA_CB_REPORT_CELL each), the first row holding the captions, then one
  // row per message the run writes (or, in a dry run, would write), sent as
  // it is written. Folders are not rows. See "Report of recoverable items"
  // below for the columns.
  VELTRA_CB_REPORT_CELL = 45,     // payload: const char* report cell text
  VELTRA_CB_STOP_QUERY = 51,      // payload: null; answer non-zero to stop
  VELTRA_CB_ERROR_TEXT = 53,      // payload: const char* error text
  VELTRA_CB_REPORT_COLUMNS = 55,  // payload: const int32_t* column count
  VELTRA_CB_IDLE = 56,            // payload: ignored
  VELTRA_CB_RESULT_COUNT = 57,    // payload: const uint32_t* recovered items
  VELTRA_CB_FATAL_INIT = 58,      // payload: null
  // payload: const char* text of name=value pairs separated by ';' (for
  // example "unmapped_named_values=3;..."): what the run left out or took
  // from damaged data. Sent exactly once, just before VELTRA_CB_RESULT_COUNT;
  // callers must accept names they do not know.
  VELTRA_CB_RUN_COUNTS = 60,
  VELTRA_CB_MESSAGE_BOX = 200     // payload: const char* message box text
};

// Six pointer-sized slots in this order. The option word sits in the low
// 32 bits of its slot; bits 32-39 of the slot give the number of threads the
// engine may work with (VELTRA_OPT_THREADS_SHIFT); the bits above are zero.
typedef struct VeltraCallBlock {
  const char* sourcePath;
  const int32_t* sizeLimit;  // output size limit in MiB
  uintptr_t optionWord;
  const char* outputPath;
  VeltraProgressCallback callback;  // may be null
  void* context;
} VeltraCallBlock;

// Every byte of the block is XORed with this constant before the call; the
// engine applies it again to its own copy. Shared by every caller.
#define VELTRA_CALL_BLOCK_SCRAMBLE 0x5Au

static inline void ScrambleCallBlock(VeltraCallBlock* block) {
  unsigned char* bytes = (unsigned char*)block;
  for (size_t i = 0; i < sizeof(*block); ++i) bytes[i] ^= (unsigned char)VELTRA_CALL_BLOCK_SCRAMBLE;
}

// Option word bits.
enum VeltraOption {
  VELTRA_OPT_FAST_SCAN = 0x1,
  VELTRA_OPT_RECOVER_ROOT_HEURISTICALLY = 0x2,
  VELTRA_OPT_RECOVER_UNATTACHED_ATTACHMENTS = 0x4,
  VELTRA_OPT_SPLIT_OUTPUT = 0x8,
  VELTRA_OPT_IGNORE_ZERO_BLOCKS = 0x10,
  VELTRA_OPT_ALWAYS_UNDER_IPM_SUBTREE = 0x20,
  VELTRA_OPT_OFFLINE_FOLDER_SOURCE = 0x40,
  VELTRA_OPT_ADVANCED_METHOD_1 = 0x100,
  VELTRA_OPT_ADVANCED_METHOD_2 = 0x200,
  VELTRA_OPT_ADVANCED_METHOD_3 = 0x400,
  VELTRA_OPT_ADVANCED_METHOD_4 = 0x800,
  VELTRA_OPT_ADVANCED_METHOD_5 = 0x1000,
  VELTRA_OPT_REMOVE_EMPTY_FOLDERS = 0x2000,
  // A dry run: scan, analyse and report every message a run would write,
  // and write nothing (no output file, no volume, no lock). The result count
  // is what the real run would give; the last log line says that nothing
  // was written. The output path may be empty.
  VELTRA_OPT_DRY_RUN = 0x4000,
  // Write what the lost-and-found sweeps find even when it repeats an item
  // already written (an older copy of the same content, an orphan
  // attachment that a recovered message holds); without it such repeats are
  // left out and counted (run count "repeats_left_out").
  VELTRA_OPT_KEEP_REPEATS = 0x8000
};
// Source format: 0 automatic, 1 ANSI, 2 Unicode, 3 Unicode with 4096-byte
// pages (offline folder files of the mail client since 2013); others as 1.
#define VELTRA_OPT_SOURCE_FORMAT_SHIFT 16
#define VELTRA_OPT_OUTPUT_FORMAT_SHIFT 24  // 0 automatic, 1 ANSI PST, 2 Unicode PST
// Bits 32-39 of the option word's slot: the threads the engine may use, up
// to 255. 0, which callers that predate the field pass, means one thread, as
// does 1. The output does not depend on the count.
#define VELTRA_OPT_THREADS_SHIFT 32
#define VELTRA_OPT_THREADS_MAX 255

// Report of recoverable items: the columns, in this order, with their
// captions (the report's first row). Number: 1, 2, ... in the order written.
// Folder: the output folder's path of display names below the IPM subtree
// (or the root folder, for a folder outside it), joined with '/'. Volume:
// the output file's path. Kind: the message class, followed by
// " (associated)" for a folder's hidden associated message. Sender: the
// sender's display name, else address. Date: delivery time, else creation
// time, as "YYYY-MM-DD hh:mm:ss" in UTC, empty when neither is known. Size:
// the message size in bytes. Attachments: how many were written. Status:
// "whole"; "partial: " and a comma-separated list of what was lost ("body",
// "attachment 'NAME'", "attachments", "recipients", "named properties",
// "properties", "checksum": parts read from blocks whose checksum fails, as
// they are); "repaired: checksum" (nothing lost, but parts read from blocks
// whose checksum failed and named the flipped bits, which were flipped back;
// the run count "blocks_repaired" counts such blocks); "older version";
// "lost and found".
#define VELTRA_REPORT_COLUMN_COUNT 10
#define VELTRA_REPORT_CAPTIONS \
  { "No.", "Subject", "Folder", "Volume", "Kind", "Sender", "Date", "Size", "Attachments", "Status" }

__attribute__((visibility("default"))) int32_t RunRecovery(const VeltraCallBlock* scrambledBlock);

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_RECOVERY_H
