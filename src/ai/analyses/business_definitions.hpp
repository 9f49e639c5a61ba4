#pragma once
// Business definitions proposal: from the front end's description of the
// tables (the packet), the model proposes the questions with which the owner
// settles once how each main measure counts and what coded values mean,
// with the SQL of every option in the connection's dialect.

#include <string>
#include <string_view>

namespace quorvel::ai {

// The dialect named in the prompt: `dialect` without blanks, tabs and line
// breaks at both ends, or "SQL" when nothing is left.
std::string definitions_dialect(std::string_view dialect);

// The definitions prompt with `language_name` in its eight language places
// and `dialect` in its one dialect place.
std::string business_definitions_prompt(std::string_view language_name, std::string_view dialect);

}  // namespace quorvel::ai
