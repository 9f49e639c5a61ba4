#pragma once
// Filling the named places of a fixed prompt ("{language}", "{dialect}").
// The prompts' JSON sketches hold braces too; only the exact slot text is
// replaced.

#include <string>
#include <string_view>

namespace quorvel::ai {

// `text` with every occurrence of `slot` replaced by `value`. A value that
// itself contains the slot is not filled again.
std::string fill_prompt_slot(std::string_view text, std::string_view slot, std::string_view value);

}  // namespace quorvel::ai
