/*
 * Checks the readable rendering of a prompt as it is sent: system text, then messages, then tools,
 * each under a heading, the last two with their counts. The expected strings are complete, so
 * spacing and blank lines are pinned as well.
 */
#include "ai/prompt/sent_prompt.hpp"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

TEST(SentPrompt, NoMessagesAndNoToolsEndAtTheMessagesHeading) {
  // The system text is trimmed. When it is empty its line stays, but an empty tool list gets no
  // heading at all.
  EXPECT_EQ(render_sent_prompt("  prompt \n", {}, {}), "=== SYSTEM ===\nprompt\n\n=== MESSAGES (0) ===");
  EXPECT_EQ(render_sent_prompt("", {}, {}), "=== SYSTEM ===\n\n\n=== MESSAGES (0) ===");
}

TEST(SentPrompt, OnlyTheFirstMarkerBecomesALineFeed) {
  // The first marker and the line feeds around it shrink to one, so "a" and "b" end up on adjacent
  // lines; the second marker stays as literal text.
  EXPECT_EQ(render_sent_prompt("a\n<<quorvel:turn-context>>\nb\n<<quorvel:turn-context>>\nc", {}, {}),
            "=== SYSTEM ===\na\nb\n<<quorvel:turn-context>>\nc\n\n=== MESSAGES (0) ===");
}

TEST(SentPrompt, MessagesAndToolsAreListedInOrder) {
  // Empty content leaves no blank line before the tool call or the tool result's fields, and the
  // thought signature does not appear in the output.
  const std::vector<AiMessage> messages = {
      {.role = "user", .content = "two\nlines"},
      {.role = "assistant",
       .content = "",
       .tool_calls =
           std::vector<AiToolCall>{
               {.id = "c1", .name = "run_sql", .arguments = R"({"sql":"select 1"})", .thought_signature = "sig"}}},
      {.role = "tool", .content = "", .tool_call_id = "c1", .name = "run_sql"},
  };
  // Schemas are parsed and written again: the first loses its spaces, and the one that is not
  // valid JSON is shown as {}.
  const std::vector<AiToolDefinition> tools = {
      {"schema_pending", "Pending.", core::RawJson{R"({"type": "object", "properties": {}})"}},
      {"broken", "Bad.", core::RawJson{"{not json"}},
  };
  EXPECT_EQ(render_sent_prompt("sys", messages, tools),
            "=== SYSTEM ===\nsys\n\n=== MESSAGES (3) ===\n"
            "\n--- user ---\ntwo\nlines\n"
            "\n--- assistant ---\ntool_call c1 run_sql({\"sql\":\"select 1\"})\n"
            "\n--- tool ---\nname: run_sql\ntool_call_id: c1\n"
            "\n=== TOOLS (2) — full JSON schemas sent to the API ===\n"
            "(These schemas are billed as input tokens even though older debug views only listed names.)\n"
            "- schema_pending: Pending.\n  parameters: {\"type\":\"object\",\"properties\":{}}\n"
            "- broken: Bad.\n  parameters: {}");
}

}  // namespace
}  // namespace quorvel::ai
