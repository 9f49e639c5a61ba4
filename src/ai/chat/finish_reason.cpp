/*
 * Turns a provider's finish reason into a completion class by normalizing the text and looking it
 * up in two fixed name tables. parse_finish_reason leaves unlisted text undecided, and
 * completion_of_finish_reason settles that case as complete.
 */
#include "ai/chat/finish_reason.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

constexpr std::array<std::string_view, 7> kComplete = {"STOP",       "END_TURN",      "LENGTH",       "MAX_TOKENS",
                                                        "TOOL_CALLS", "STOP_SEQUENCE", "FUNCTION_CALL"};
constexpr std::array<std::string_view, 12> kFailed = {
    "SAFETY",   "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT",      "SPII",                 "IMAGE_SAFETY",
    "CONTENT_FILTER", "LANGUAGE", "OTHER", "MALFORMED_FUNCTION_CALL", "UNEXPECTED_TOOL_CALL", "TOO_MANY_TOOL_CALLS"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<AiTurnCompletion> parse_finish_reason(std::optional<std::string_view> reason) {
  if (!reason) return std::nullopt;
  std::string normalized(core::trim_unicode_white_space(*reason));
  if (normalized.empty()) return std::nullopt;
  // "max-tokens" becomes "MAX_TOKENS" here and matches kComplete. Table entries therefore have to
  // be upper case with underscores, or no input can ever match them.
  for (char& c : normalized) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
  }
  if (listed(kComplete, normalized)) return AiTurnCompletion::kComplete;
  if (listed(kFailed, normalized)) return AiTurnCompletion::kFailed;
  return std::nullopt;
}

AiTurnCompletion completion_of_finish_reason(std::optional<std::string_view> reason) {
  // An unlisted reason also ends up complete, just like a missing one.
  return parse_finish_reason(reason).value_or(AiTurnCompletion::kComplete);
}

}  // namespace quorvel::ai
