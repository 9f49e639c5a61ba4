/*
 * Runs one table of finish reasons, as a provider might spell them, through parse_finish_reason,
 * which answers complete, failed or nothing. Case, outer spaces and hyphens for underscores make
 * no difference, but the whole word must match: "STOPPED" gives nothing although "stop" is known.
 */
#include "ai/chat/finish_reason.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

TEST(FinishReason, ReasonsAreNormalisedAndClassed) {
  using C = AiTurnCompletion;
  struct Case {
    std::optional<std::string_view> reason;
    std::optional<AiTurnCompletion> completion;
  };
  for (const Case& c : std::initializer_list<Case>{{" max-tokens ", C::kComplete},
                                                  {"stop", C::kComplete},
                                                  {"tool_calls", C::kComplete},
                                                  {"SaFeTy", C::kFailed},
                                                  {"content_filter", C::kFailed},
                                                  {"MALFORMED_FUNCTION_CALL", C::kFailed},
                                                  {"FINISH_REASON_UNSPECIFIED", std::nullopt},
                                                  {"  ", std::nullopt},
                                                  {"STOPPED", std::nullopt},
                                                  {std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.reason.value_or("(none)"));
    EXPECT_EQ(parse_finish_reason(c.reason), c.completion);
  }
  // Where the parser has no answer for a word, this function still gives one: an unknown reason
  // counts as complete, not as failed.
  EXPECT_EQ(completion_of_finish_reason("weird"), C::kComplete);
}

}  // namespace
}  // namespace quorvel::ai
