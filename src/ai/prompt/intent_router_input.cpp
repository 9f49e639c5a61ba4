/*
 * Builds the short plain text from which a chat message is routed or planned. Texts are trimmed
 * and blank ones dropped before the cap applies, so it counts only messages that say something.
 * The result is a run of labelled lines ending with the current request.
 */
#include "ai/prompt/intent_router_input.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

constexpr std::size_t kEarlierKeptWhole = 4;
constexpr std::size_t kLatestKept = 3;

std::vector<std::string_view> kept_earlier_texts(const std::vector<std::string>& earlier) {
  std::vector<std::string_view> texts;
  for (const std::string& text : earlier) {
    const std::string_view trimmed = core::trim_unicode_white_space(text);
    if (!trimmed.empty()) texts.push_back(trimmed);
  }
  if (texts.size() <= kEarlierKeptWhole) return texts;
  // The opening message sets the topic; the latest ones carry the thread.
  std::vector<std::string_view> kept{texts.front()};
  // With five texts A, B, A, C, D the loop starts at index 2, skips the second A and leaves A, C,
  // D. Repeats are dropped only on this path; four or fewer texts keep theirs.
  for (std::size_t i = texts.size() - kLatestKept; i < texts.size(); ++i) {
    if (std::find(kept.begin(), kept.end(), texts[i]) == kept.end()) kept.push_back(texts[i]);
  }
  return kept;
}

}  // namespace

std::string build_intent_router_input(std::string_view current, const std::vector<std::string>& earlier,
                                      const std::optional<std::string>& prior_label) {
  std::string out;
  if (prior_label) {
    const std::string_view label = core::trim_unicode_white_space(*prior_label);
    if (!label.empty()) out.append("Prior turn intent: ").append(label).append("\n");
  }
  for (const std::string_view text : kept_earlier_texts(earlier)) {
    out.append("Earlier user: ").append(text).append("\n");
  }
  out.append("Current request: ").append(core::trim_unicode_white_space(current));
  return out;
}

}  // namespace quorvel::ai
