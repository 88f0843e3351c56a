// The engine's run counts ("name=value;name=value", what a run left out or
// took from damaged data) as the front ends tell them to a person: one
// phrase per count that is not zero. Counts the front ends do not know yet
// are named after their key, so that a newer engine is still understood.
#ifndef PELORIN_FRONTEND_COMMON_RUN_COUNTS_TEXT_H
#define PELORIN_FRONTEND_COMMON_RUN_COUNTS_TEXT_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::frontend::common {

// The pairs of the text in their order; a pair without '=' or without a
// name is left out.
std::vector<std::pair<std::string, std::string>> ParseRunCounts(std::string_view counts);

// For example "3 named-property values left out because no name map holds
// their names; 12 items placed again from other evidence"; empty when every
// count is zero. A value that is no plain number is shown as it came.
std::string RunCountsInWords(std::string_view counts);

// The line of a run's log that tells the counts: "Left out or taken from
// damaged data: " and RunCountsInWords, with a full stop; empty when every
// count is zero.
std::string RunCountsSentence(std::string_view counts);

}  // namespace pelorin::frontend::common

#endif  // PELORIN_FRONTEND_COMMON_RUN_COUNTS_TEXT_H
