#pragma once
// The investigation-control text: while the front end runs an investigation
// with control tools, every round but the answer phase tells the model to
// speak only through function calls and how to gather and validate
// evidence. Two of its lines can be switched off by agent flags.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai {

struct AiChatRequest;

// The whole text: 53 lines joined by line feeds, no final line feed.
extern const std::string_view kInvestigationControlText;

// The opening words of the text; a prompt that holds them has the block.
inline constexpr std::string_view kInvestigationControlMarker = "INVESTIGATION CONTROL —";

// True when `controlTools` is on and `followup` is absent or not exactly
// "answer". Kept exact on purpose: "Answer" or "answer " is not the answer
// phase and still carries the control text; do not trim or case-fold.
bool investigation_control_active(const AiChatRequest& request);

// True when one element of `flags` equals `flag` byte for byte. Kept exact on
// purpose (no trimming, no case folding): the front end sends the flags as
// written, and a near miss must not switch a rule off.
bool has_agent_flag(const std::vector<std::string>& flags, std::string_view flag);

// The text without the formula line under "no_formula" and without the
// measures line under "no_metrics"; other flags change nothing.
std::string investigation_control_text(const std::vector<std::string>& flags);

}  // namespace quorvel::ai
