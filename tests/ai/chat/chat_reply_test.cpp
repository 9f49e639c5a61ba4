/*
 * Pins the JSON text written for a chat reply and the strings that errors turn into. The reply
 * cases compare whole strings, so a change in key order, escaping or the handling of absent fields
 * fails them. The error cases cover which kinds keep a prefix and how secrets are masked.
 */
#include "ai/chat/chat_reply.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"

namespace quorvel::ai {
namespace {

TEST(AiChatReplyJson, WritesOnlyPresentFieldsInOrder) {
  struct Case {
    AiChatReply reply;
    std::string json;
  };
  // Content and completion are written even when nothing else is set. Optional fields depend on
  // presence, not value: an empty tool list gives [] and an input count of 0 gives 0. A tool call
  // without a signature omits thoughtSignature, as the first of the two calls shows.
  const Case cases[] = {
      {AiChatReply{.content = "hi"}, R"({"content":"hi","completion":"complete"})"},
      {AiChatReply{.content = "a\n\"b\" ñ", .completion = AiTurnCompletion::kFailed},
       R"({"content":"a\n\"b\" ñ","completion":"failed"})"},
      {AiChatReply{.tool_calls = std::vector<AiToolCall>{}, .completion = AiTurnCompletion::kInterrupted},
       R"({"content":"","toolCalls":[],"completion":"interrupted"})"},
      {AiChatReply{.content = "c",
                   .tool_calls = std::vector<AiToolCall>{{"1", "run", R"({"q":1})", std::nullopt},
                                                         {"2", "look", "{}", "sig"}},
                   .input_tokens = 0,
                   .output_tokens = 7,
                   .cached_input_tokens = 3,
                   .thought_summary = "t",
                   .sent_prompt = "p",
                   .finish_reason = "STOP",
                   .completion = AiTurnCompletion::kCancelled},
       R"({"content":"c","toolCalls":[{"id":"1","name":"run","arguments":"{\"q\":1}"},)"
       R"({"id":"2","name":"look","arguments":"{}","thoughtSignature":"sig"}],"inputTokens":0,"outputTokens":7,)"
       R"("cachedInputTokens":3,"thoughtSummary":"t","sentPrompt":"p","finishReason":"STOP","completion":"cancelled"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_ai_chat_reply_json(c.reply), c.json);
}

TEST(AiErrorToString, QueryMessagesArriveBareAndRedacted) {
  EXPECT_EQ(ai_error_to_string(core::AppError::query("AI_CANCELLED")), "AI_CANCELLED");
  // Masking starts at "key=", so "api_" survives, and it stops at the space, so "set" survives
  // too.
  EXPECT_EQ(ai_error_to_string(core::AppError::query("failed with api_key=abc123 set")),
            "failed with api_[REDACTED] set");
  EXPECT_EQ(ai_error_to_string(core::AppError::credential_missing()), "CREDENTIAL_MISSING");
  // Store and connection errors keep their kind as a prefix, whereas a query error loses its
  // "Query error: ". Masking applies behind a prefix as well, as the password case shows.
  EXPECT_EQ(ai_error_to_string(core::AppError::store("CLOUD_SERVER:down")), "Store error: CLOUD_SERVER:down");
  EXPECT_EQ(ai_error_to_string(core::AppError::connection("password=hunter2 refused")),
            "Connection error: [REDACTED] refused");
}

}  // namespace
}  // namespace quorvel::ai
