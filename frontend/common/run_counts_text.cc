#include "frontend/common/run_counts_text.h"

#include <algorithm>
#include <array>

namespace pelorin::frontend::common {

namespace {

// A count's phrase: the number goes before it, singular or plural.
struct CountPhrase {
  std::string_view name;
  std::string_view one;
  std::string_view many;
};

constexpr std::array<CountPhrase, 7> kPhrases = {{
    {"unmapped_named_values", "named-property value left out because no name map holds its name",
     "named-property values left out because no name map holds their names"},
    {"name_maps_found_by_content", "name map found by its content", "name maps found by their content"},
    {"nodes_placed_from_evidence", "item placed again from other evidence", "items placed again from other evidence"},
    {"subnode_trees_reattached", "lost subnode tree given back to its message",
     "lost subnode trees given back to their messages"},
    {"repeats_left_out", "repeat of an item already recovered left out", "repeats of items already recovered left out"},
    {"items_from_damaged_blocks", "item written with parts whose checksum fails",
     "items written with parts whose checksum fails"},
    {"blocks_repaired", "block or page repaired from its checksum", "blocks and pages repaired from their checksums"},
}};

bool IsZero(std::string_view value) { return !value.empty() && value.find_first_not_of('0') == std::string_view::npos; }

bool IsNumber(std::string_view value) {
  return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
}

// "sectors_remapped" as "sectors remapped".
std::string Spaced(std::string_view name) {
  std::string words(name);
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

std::string Phrase(const std::string& name, const std::string& value) {
  const auto known =
      std::find_if(kPhrases.begin(), kPhrases.end(), [&](const CountPhrase& phrase) { return phrase.name == name; });
  if (known == kPhrases.end() || !IsNumber(value)) return Spaced(name) + ": " + value;
  const std::string number = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
  return number + " " + std::string(number == "1" ? known->one : known->many);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseRunCounts(std::string_view counts) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!counts.empty()) {
    const size_t end = std::min(counts.find(';'), counts.size());
    const std::string_view pair = counts.substr(0, end);
    counts.remove_prefix(std::min(end + 1, counts.size()));
    const size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string_view::npos) continue;
    pairs.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
  }
  return pairs;
}

std::string RunCountsInWords(std::string_view counts) {
  std::string words;
  for (const auto& [name, value] : ParseRunCounts(counts)) {
    if (value.empty() || IsZero(value)) continue;
    if (!words.empty()) words += "; ";
    words += Phrase(name, value);
  }
  return words;
}

std::string RunCountsSentence(std::string_view counts) {
  const std::string words = RunCountsInWords(counts);
  return words.empty() ? std::string() : "Left out or taken from damaged data: " + words + ".";
}

}  // namespace pelorin::frontend::common
