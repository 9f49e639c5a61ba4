#pragma once
// Answer review: the model checks an analyst's draft answer (question,
// statements with row previews, draft, all in the front end's packet) before
// the owner reads it, and names the figures to correct and at most one
// untested assumption. The packet is sent as it is.

#include <string>
#include <string_view>

namespace quorvel::ai {

// The review prompt with `language_name` in its three language places.
std::string answer_review_prompt(std::string_view language_name);

}  // namespace quorvel::ai
