/*
 * Checks that reducing a chat reply to its text and token counts drops the tool calls and the
 * thought summary, and that the JSON leaves out absent counts.
 */
#include "ai/calls/text_result.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

TEST(AiTextResult, KeepsContentAndCountsAndWritesOnlyThePresentCounts) {
  AiChatReply reply{.content = "say \"hi\"\n",
                    .tool_calls = std::vector<AiToolCall>{{.id = "c1", .name = "run_sql", .arguments = "{}"}},
                    .output_tokens = 0,
                    .cached_input_tokens = 7,
                    .thought_summary = "thinking"};
  // An output count of 0 is present and gets written; the unset input count is skipped.
  EXPECT_EQ(write_ai_text_result_json(take_reply_text_and_usage(reply)),
            R"({"content":"say \"hi\"\n","outputTokens":0,"cachedInputTokens":7})");
  // The same reply is used again, so the first extraction must leave its content in place.
  reply.input_tokens = 12;
  EXPECT_EQ(write_ai_text_result_json(take_reply_text_and_usage(reply)),
            R"({"content":"say \"hi\"\n","inputTokens":12,"outputTokens":0,"cachedInputTokens":7})");
  EXPECT_EQ(write_ai_text_result_json(take_reply_text_and_usage(AiChatReply{.content = "x"})), R"({"content":"x"})");
}

}  // namespace
}  // namespace quorvel::ai
