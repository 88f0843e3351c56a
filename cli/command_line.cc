/*
 * Declares the options with CLI11, binds them to the fields of a CliRequest and turns the
 * arguments into that request or an exit status. ParseCommandLine sets the default choices first,
 * because the option helpers read them to word the help, then registers the options, parses, and
 * checks that --output and --report go with a single source. Format words pass through a validator
 * that rewrites them to numbers. Help, version and usage errors all leave through the catch block
 * and give no request.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/format_names.h"
#include "veltra/recovery.h"

namespace pelorin::cli {

namespace {

using frontend::common::kFirstStartChoices;
using frontend::common::TRecoveryChoices;

constexpr int32_t kSmallestSizeLimitMb = 1;
constexpr int32_t kLargestSizeLimitMb = 32767;  // the desktop program's size box

// Help lines as a manual page writes them: "--fast-scan, --no-fast-scan" and
// "--split MB", without CLI11's notes on defaults, ranges and exclusions
// (the descriptions say what matters).
class HelpFormatter : public CLI::Formatter {
 public:
  // Short names come first, then long ones, so the output option reads "-o, --output"; a
  // positional has no dashes and keeps the name CLI11 gives it.
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    if (positional) return option->get_name(true, false);
    std::string names;
    for (const std::string& name : option->get_snames()) names += (names.empty() ? "-" : ", -") + name;
    for (const std::string& name : option->get_lnames()) names += (names.empty() ? "--" : ", --") + name;
    return names;
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    // A flag takes no value, which CLI11 reports as a type size of 0, and SOURCE has its type name
    // emptied; neither gets a word after its name.
    return option->get_type_size() != 0 && !option->get_type_name().empty() ? " " + option->get_type_name() : "";
  }
};

// "auto, ansi or unicode".
std::string WordList(const FormatWords& words) {
  std::string list;
  // The separator goes before each word: with three words, i = 0 adds nothing, i = 1 adds a comma
  // and i = 2, the last, adds " or ".
  for (size_t i = 0; i < words.size(); ++i)
    list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i].first;
  return list;
}

// Accepts a word of `words` in any letter case and turns it into its value.
CLI::Validator FormatWord(const FormatWords& words) {
  // The lambda keeps a reference to `words`, so the list has to outlive the app; the
  // namespace-level lists do. An empty result tells CLI11 that the word is accepted, and the
  // changed input is what it then converts to int: "4K" is lowered to "4k" and becomes "3". A bare
  // "3" matches no word and is refused.
  return CLI::Validator(
      [&words](std::string& input) -> std::string {
        const std::string word = CLI::detail::to_lower(input);
        for (const auto& [known, value] : words) {
          if (known == word) {
            input = std::to_string(value);
            return {};
          }
        }
        return input + " is not one of " + WordList(words);
      },
      "");
}

// Help text of a format option; the first word is the default.
std::string FormatHelp(const std::string& what, const FormatWords& words) {
  // front() needs a list with at least one word. The value used without the option comes from
  // kFirstStartChoices, so the first word has to match it for the help to be true.
  return what + ": " + WordList(words) + " (default: " + words.front().first + ")";
}

// Help text of an on/off pair, marking the default.
std::string OnOffHelp(const std::string& what, bool onByDefault) {
  return what + (onByDefault ? " (default: on)" : " (default: off)");
}

// "--NAME,!--no-NAME" bound to one choice.
void AddOnOff(CLI::App& app, const std::string& name, bool& choice, const std::string& what, const char* group) {
  // The "!" makes the --no- name store false in the same variable. `choice` is read here for the
  // help text, so it must hold its default before this call, and it is bound by reference, so it
  // must live until parsing is over.
  app.add_flag("--" + name + ",!--no-" + name, choice, OnOffHelp(what, choice))->group(group);
}

void AddRecoveryOptions(CLI::App& app, TRecoveryChoices& choices, bool& noSplit, int& sourceFormat,
                        int& outputFormat) {
  constexpr char kGroup[] = "Recovery options";
  AddOnOff(app, "fast-scan", choices.fastScan, "Fast scan and recovery", kGroup);
  AddOnOff(app, "heuristic-root", choices.heuristicRoot, "Recover the root folder heuristically", kGroup);
  AddOnOff(app, "unattached-attachments", choices.unattachedAttachments, "Recover unattached attachments", kGroup);
  // Both ends of the range are accepted. The empty validator description keeps the range out of
  // the type name, so the help shows just "--split MB".
  auto* split = app.add_option("--split", choices.sizeLimitMb,
                               "Start a new output volume once the current one has passed MB megabytes; a volume "
                               "passes it by at most the message that took it past (default: off)")
                    ->type_name("MB")
                    ->check(CLI::Range(kSmallestSizeLimitMb, kLargestSizeLimitMb).description(""))
                    ->group(kGroup);
  // Leaving --split out already means a single file, since splitOutput follows from the presence
  // of --split alone; giving both options is a usage error.
  app.add_flag("--no-split", noSplit, "Write one output file however large it grows")->excludes(split)->group(kGroup);
  AddOnOff(app, "ignore-zero-blocks", choices.ignoreZeroBlocks, "Ignore zero data chunks", kGroup);
  AddOnOff(app, "under-ipm-subtree", choices.underIpmSubtree,
           "Always put recovered items under the interpersonal message root folder", kGroup);
  AddOnOff(app, "remove-empty-folders", choices.removeEmptyFolders,
           "Remove folders that hold no messages, objects or subfolders", kGroup);
  AddOnOff(app, "keep-duplicates", choices.keepRepeats,
           "Write older copies and orphan attachments even when they repeat items already recovered", kGroup);
  app.add_option("--source-format", sourceFormat, FormatHelp("Layout of the source", kSourceFormats))
      ->type_name("FORMAT")
      ->transform(FormatWord(kSourceFormats))
      ->group(kGroup);
  app.add_option("--output-format", outputFormat, FormatHelp("Kind of PST written", kOutputFormats))
      ->type_name("FORMAT")
      ->transform(FormatWord(kOutputFormats))
      ->group(kGroup);
  app.add_option("--threads", choices.threads,
                 "Threads to work with; the output is the same with any number (default: the " +
                     std::to_string(frontend::common::MachineThreads()) + " cores of this machine)")
      ->type_name("N")
      ->check(CLI::Range(1, VELTRA_OPT_THREADS_MAX).description(""))
      ->group(kGroup);

  constexpr char kAdvancedGroup[] = "Advanced recovery methods";
  for (size_t i = 0; i < choices.advancedMethods.size(); ++i) {
    // Flags count from 1 and the array from 0: --advanced-1 sets advancedMethods[0].
    const std::string number = std::to_string(i + 1);
    AddOnOff(app, "advanced-" + number, choices.advancedMethods[i], "Use advanced recovery method " + number,
             kAdvancedGroup);
  }
}

}  // namespace

std::optional<CliRequest> ParseCommandLine(int argc, const char* const* argv, int& exitStatus) {
  CliRequest request;
  request.choices = kFirstStartChoices;
  bool noSplit = false;
  // Parsed as int: CLI11 reads a uint8_t as a character, not a number.
  int sourceFormat = kFirstStartChoices.sourceFormat;
  int outputFormat = kFirstStartChoices.outputFormat;

  CLI::App app("Recovers damaged offline folder files (OST) and personal folder files (PST) into new PST files.",
               "pelorin-cli");
  app.footer(
      "Each SOURCE is recovered in turn into SOURCE_recovered.pst beside it unless -o names the output.\n"
      "With --list nothing is written: each SOURCE's folders, message counts and totals go to stdout.\n"
      "Exit status: 0 when every source gave at least one item, 1 when any did not, 2 for a usage error,\n"
      "3 when Ctrl-C stopped the run, 4 when an error (a full disk, a write failure) left items out of an output.\n");
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(36);
  app.formatter(formatter);
  app.set_version_flag("-V,--version", "pelorin-cli " PELORIN_VERSION);
  app.add_option("SOURCE", request.sources, "Damaged OST or PST file to recover")->required()->type_name("");
  app.add_option("-o,--output", request.output, "Output PST file (one SOURCE only)")->type_name("PATH")->group(
      "Output");
  app.add_flag("-f,--force", request.force, "Replace output files (and the report) that already exist")
      ->group("Output");
  auto* list = app.add_flag("--list", request.list,
                            "Write nothing: list the folders and messages a recovery would write, with totals")
                   ->group("Output");
  app.add_option("--report", request.report,
                 "Also write the report of the messages written to FILE as CSV (one SOURCE only)")
      ->type_name("FILE")
      ->excludes(list)
      ->group("Output");
  AddRecoveryOptions(app, request.choices, noSplit, sourceFormat, outputFormat);
  app.add_flag("-q,--quiet", request.quiet, "Show errors only")->group("Reporting");
  app.add_flag("--json", request.json,
               "Print one JSON summary line per source on stdout (with --list: one line per message first)")
      ->group("Reporting");
  app.add_option("--log", request.logFile, "Append the whole log to FILE")->type_name("FILE")->group("Reporting");

  try {
    app.parse(argc, argv);
    // Thrown inside the try so that these checks end in the same handler as CLI11's own errors.
    if (!request.output.empty() && request.sources.size() > 1)
      throw CLI::ValidationError("--output", "names the output of one SOURCE; " +
                                                std::to_string(request.sources.size()) + " were given");
    if (!request.report.empty() && request.sources.size() > 1)
      throw CLI::ValidationError("--report", "names the report of one SOURCE; " +
                                                std::to_string(request.sources.size()) + " were given");
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, std::cout, std::cerr);
    // CLI11 has its own nonzero codes for the kinds of error; they all become kUsageErrorStatus,
    // while help and version keep 0.
    exitStatus = status == 0 ? 0 : kUsageErrorStatus;
    return std::nullopt;
  }
  // Taken from the presence of the option and not from sizeLimitMb, which may hold a default while
  // splitting is off.
  request.choices.splitOutput = app.count("--split") > 0;
  // The narrowing loses nothing: the validators let through only the values of the lists, 0 to 3
  // here and 0 to 2 below.
  request.choices.sourceFormat = uint8_t(sourceFormat);
  request.choices.outputFormat = uint8_t(outputFormat);
  exitStatus = 0;
  return request;
}

}  // namespace pelorin::cli
