#pragma once
// Question scouting: the model names what a question measures (the one
// table it counts or sums, the column that dates its rows, the date window
// and the money column) so the front end can measure the data before the
// analysis is planned. A fixed prompt; the packet is sent as it is.

#include <string_view>

namespace quorvel::ai {

// The scout prompt; the same whatever the request's language.
extern const std::string_view kQuestionScoutPrompt;

}  // namespace quorvel::ai
