#pragma once
// The name of the UI language that prompts ask the model to write in. Only
// English and Spanish are named; every other code falls back to Spanish,
// which is what the assistant's examples are written in.

#include <string>
#include <string_view>

namespace quorvel::ai {

// "English" when `code`, trimmed and Unicode lower-cased, is "en"; else
// "Spanish" (also for "en-US", "es" and "").
std::string_view ui_language_name(std::string_view code);

// `code` trimmed and Unicode lower-cased.
std::string normalized_language_code(std::string_view code);

}  // namespace quorvel::ai
