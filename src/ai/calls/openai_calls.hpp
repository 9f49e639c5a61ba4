#pragma once
// The OpenAI entry points of the commands that ask one question and take one
// answer: a structured call whose answer is JSON, and a chat call with the
// caller's tools. Each builds the request, sends it (masked) through the
// proxy or directly, and restores personal data in the reply. The streamed
// chat turn does not come through here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "ai/masking/unmask.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "core/record.hpp"

namespace quorvel::ai {

// One completion without tools (tool choice "none") whose answer is JSON:
// with a schema the strict "table_enrichment" schema format (whichever
// command calls), without one {"type":"json_object"}. `dialect` is how the
// reply's SQL quotes text, for unmasking. Throws the errors of building,
// sending and reading unchanged; the reply is then not unmasked.
AiChatReply openai_structured_call(const ModelCallContext& context, const std::optional<core::RawJson>& response_schema,
                                   std::optional<std::uint32_t> max_tokens, const AiCredential& credential,
                                   std::string_view model, std::string_view system_prompt,
                                   const std::vector<AiMessage>& messages,
                                   SqlTextDialect dialect = SqlTextDialect::kStandard);

// One completion with the caller's tools and tool choice, no token limit and
// no response format. Errors as above.
AiChatReply openai_chat_call(const ModelCallContext& context, const AiCredential& credential, std::string_view model,
                             std::string_view system_prompt, const std::vector<AiMessage>& messages,
                             const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                             SqlTextDialect dialect = SqlTextDialect::kStandard);

}  // namespace quorvel::ai
