#pragma once
// Reading what the model answered to an enrichment request: the JSON object
// inside a reply (prose around it dropped, a reply cut off mid-way closed
// again), and a batch reply split into one reply text per table. Pure
// functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace quorvel::ai {

// From the first "{" through the last "}", or none when there is no such pair.
std::optional<std::string_view> outer_json_object(std::string_view text);

// Closes an open string, then every open bracket, then every open brace,
// after dropping one trailing comma.
std::string close_open_json(std::string_view text);

// close_open_json of the text when that parses; else, when the text holds a
// "}", close_open_json of the text up to its last "}".
std::string repair_truncated_json(std::string_view text);

// The value of a raw reply: trimmed, cut to its outer object, parsed, and
// when that fails parsed again after the repair. None when it still is not
// JSON.
std::optional<core::Json> read_raw_reply(std::string_view text);

struct BatchReply {
  std::vector<std::pair<std::string, std::string>> entries{};  // table key, compact JSON of its object
  std::vector<std::string> missing{};                          // keys without an entry, in batch order
};

// Pairs the elements of the reply's "tables" with the batch keys: by their
// "table" name (whole key or the part after its last ".", ASCII case
// ignored), else by position; the first element for a key wins.
BatchReply read_batch_reply(std::string_view content, const std::vector<std::string>& keys);

}  // namespace quorvel::ai
