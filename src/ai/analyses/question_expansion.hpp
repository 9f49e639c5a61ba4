#pragma once
// Question expansion: the model plans the outputs a good analyst would
// deliver beside the one asked (a focus sentence and a few added
// requirements with their meaning, aspect, evidence shape, axes and why).
// The packet is sent as it is.

#include <string>
#include <string_view>

namespace quorvel::ai {

// The expansion prompt with `language_name` in its three language places.
std::string question_expansion_prompt(std::string_view language_name);

}  // namespace quorvel::ai
