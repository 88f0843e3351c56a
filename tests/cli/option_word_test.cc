// What pelorin-cli hands the engine for each option: the program runs as a
// process with a stand-in entry point in front of libveltra.so that records
// the unscrambled call block. The defaults are the desktop program's first
// start; every option moves exactly its own bit.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_checks.h"
#include "tests/cli/cli_process.h"
#include "tests/support/corpus.h"
#include "veltra/recovery.h"

namespace pelorin::test {
namespace {

// Base that the cases below build on: each expected word is this one with bits added by | or
// cleared by & ~. A change to the program's defaults therefore moves nearly every case, while a
// fault in one option fails only the cases that pass it.
constexpr uint32_t kFirstStartWord = VELTRA_OPT_FAST_SCAN | VELTRA_OPT_RECOVER_UNATTACHED_ATTACHMENTS |
                                     VELTRA_OPT_IGNORE_ZERO_BLOCKS | VELTRA_OPT_ALWAYS_UNDER_IPM_SUBTREE |
                                     VELTRA_OPT_OFFLINE_FOLDER_SOURCE | VELTRA_OPT_ADVANCED_METHOD_1 |
                                     VELTRA_OPT_ADVANCED_METHOD_2 | VELTRA_OPT_ADVANCED_METHOD_3 |
                                     VELTRA_OPT_ADVANCED_METHOD_4 | VELTRA_OPT_ADVANCED_METHOD_5;

// Filled by position, so a case that sets threads must also spell out sizeLimitMb, even at its
// default: one_thread ends in 1000, 1.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  // Compared with the low 32 bits only. The probe prints the thread count, shifted down from the
  // upper part of the word, as a field of its own, so no case adds it here.
  uint32_t optionWord;
  // Expected without --split too: the probe prints -1 for a null limit, so the default also checks
  // that the program passes a limit at all.
  int32_t sizeLimitMb = 1000;
  unsigned threads = 0;  // 0: one per core of the machine, the default
};

// hardware_concurrency() may return 0 when the count is unknown, which the lower bound turns into
// 1. Both bounds are unsigned because std::clamp takes a single type.
unsigned machineThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(VELTRA_OPT_THREADS_MAX)); }

class CliOptionWord : public ::testing::TestWithParam<OptionCase> {};

// Must keep the same format as the probe's fprintf, since the lines are compared as text: 1
// becomes 0x00000001. Prefix, eight digits and terminator take 11 of the 16 bytes.
std::string hex(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", word);
  return text;
}

TEST_P(CliOptionWord, ReachesTheEngine) {
  // A new directory for each case matters because the probe appends: a line left by an earlier run
  // would break the comparison.
  ScratchDir scratch;
  { std::ofstream(scratch / "box.ost") << "a source"; }
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.push_back("box.ost");
  const std::string probe = (scratch / "calls.txt").string();
  // Only the probe's file variable is passed. With PELORIN_PROBE_REPORT or PELORIN_PROBE_ERROR
  // set, the probe would return before writing its line.
  const CliResult result = runCli(arguments, scratch.path(),
                                  {"LD_PRELOAD=" PELORIN_ENGINE_PROBE, "PELORIN_PROBE_FILE=" + probe,
                                   // The sanitizer runtime must otherwise be the first library loaded.
                                   "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
  // The probe returns 0 and reports no result count here, so status 1 is the expected end of the
  // run. A mismatch doesn't stop the test, and the recorded line is still compared.
  EXPECT_EQ(result.exitStatus, 1) << "the stand-in recovers nothing\n" << result.err;
  // The whole file is compared, so a second engine call would fail the test as surely as a wrong
  // field. No case passes -o, which makes box_recovered.pst the default name derived from box.ost.
  // For the split case the line ends in |7| and the machine's thread count.
  EXPECT_EQ(fileBytes(probe), "box.ost|box_recovered.pst|" + hex(GetParam().optionWord) + "|" +
                                  std::to_string(GetParam().sizeLimitMb) + "|" +
                                  std::to_string(GetParam().threads != 0 ? GetParam().threads : machineThreads()) + "\n");
}

// In everything_off nine options clear nine of the ten default bits, leaving only
// VELTRA_OPT_OFFLINE_FOLDER_SOURCE. The format fields hold numbers, not flags: ansi is 1, unicode
// 2, 4K 3, and auto leaves 0. The two mixed format cases swap their values, so exchanged fields
// would show. In last_form_wins --fast-scan restores its bit and --no-advanced-2 clears its own,
// so just the latter is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionWord,
    ::testing::Values(
        OptionCase{"first_start", {}, kFirstStartWord},
        OptionCase{"no_fast_scan", {"--no-fast-scan"}, kFirstStartWord & ~VELTRA_OPT_FAST_SCAN},
        OptionCase{"heuristic_root", {"--heuristic-root"}, kFirstStartWord | VELTRA_OPT_RECOVER_ROOT_HEURISTICALLY},
        OptionCase{"no_unattached_attachments",
                   {"--no-unattached-attachments"},
                   kFirstStartWord & ~VELTRA_OPT_RECOVER_UNATTACHED_ATTACHMENTS},
        OptionCase{"split", {"--split", "7"}, kFirstStartWord | VELTRA_OPT_SPLIT_OUTPUT, 7},
        OptionCase{"no_split", {"--no-split"}, kFirstStartWord},
        OptionCase{"no_ignore_zero_blocks",
                   {"--no-ignore-zero-blocks"},
                   kFirstStartWord & ~VELTRA_OPT_IGNORE_ZERO_BLOCKS},
        OptionCase{"no_under_ipm_subtree",
                   {"--no-under-ipm-subtree"},
                   kFirstStartWord & ~VELTRA_OPT_ALWAYS_UNDER_IPM_SUBTREE},
        OptionCase{"remove_empty_folders",
                   {"--remove-empty-folders"},
                   kFirstStartWord | VELTRA_OPT_REMOVE_EMPTY_FOLDERS},
        OptionCase{"keep_duplicates", {"--keep-duplicates"}, kFirstStartWord | VELTRA_OPT_KEEP_REPEATS},
        OptionCase{"no_advanced_1", {"--no-advanced-1"}, kFirstStartWord & ~VELTRA_OPT_ADVANCED_METHOD_1},
        OptionCase{"no_advanced_2", {"--no-advanced-2"}, kFirstStartWord & ~VELTRA_OPT_ADVANCED_METHOD_2},
        OptionCase{"no_advanced_3", {"--no-advanced-3"}, kFirstStartWord & ~VELTRA_OPT_ADVANCED_METHOD_3},
        OptionCase{"no_advanced_4", {"--no-advanced-4"}, kFirstStartWord & ~VELTRA_OPT_ADVANCED_METHOD_4},
        OptionCase{"no_advanced_5", {"--no-advanced-5"}, kFirstStartWord & ~VELTRA_OPT_ADVANCED_METHOD_5},
        OptionCase{"everything_off",
                   {"--no-fast-scan", "--no-unattached-attachments", "--no-ignore-zero-blocks",
                    "--no-under-ipm-subtree", "--no-advanced-1", "--no-advanced-2", "--no-advanced-3",
                    "--no-advanced-4", "--no-advanced-5"},
                   VELTRA_OPT_OFFLINE_FOLDER_SOURCE},
        OptionCase{"last_form_wins", {"--no-fast-scan", "--fast-scan", "--advanced-2", "--no-advanced-2"},
                   kFirstStartWord & ~VELTRA_OPT_ADVANCED_METHOD_2},
        OptionCase{"source_unicode_output_ansi",
                   {"--source-format", "unicode", "--output-format", "ANSI"},
                   kFirstStartWord | 2u << VELTRA_OPT_SOURCE_FORMAT_SHIFT | 1u << VELTRA_OPT_OUTPUT_FORMAT_SHIFT},
        OptionCase{"source_ansi_output_unicode",
                   {"--source-format", "ansi", "--output-format", "unicode"},
                   kFirstStartWord | 1u << VELTRA_OPT_SOURCE_FORMAT_SHIFT | 2u << VELTRA_OPT_OUTPUT_FORMAT_SHIFT},
        OptionCase{"source_4k",
                   {"--source-format", "4K"},
                   kFirstStartWord | 3u << VELTRA_OPT_SOURCE_FORMAT_SHIFT},
        OptionCase{"list", {"--list"}, kFirstStartWord | VELTRA_OPT_DRY_RUN},
        OptionCase{"list_split", {"--list", "--split", "7"}, kFirstStartWord | VELTRA_OPT_SPLIT_OUTPUT | VELTRA_OPT_DRY_RUN, 7},
        OptionCase{"formats_auto", {"--source-format", "auto", "--output-format", "auto"}, kFirstStartWord},
        OptionCase{"one_thread", {"--threads", "1"}, kFirstStartWord, 1000, 1},
        OptionCase{"most_threads", {"--threads", "255"}, kFirstStartWord, 1000, 255},
        OptionCase{"threads_with_list", {"--list", "--threads", "3"}, kFirstStartWord | VELTRA_OPT_DRY_RUN, 1000, 3}),
    CaseName());

}  // namespace
}  // namespace pelorin::test
