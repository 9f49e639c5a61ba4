#pragma once
// One streamed OpenAI chat round: the request (report format when the round
// asks for a report), the stream opened through the cloud model proxy or,
// with a provider key, straight to the chat-completions endpoint, every line
// read to the body's end with the answer text shown live through the delta
// sink, and the unmasked reply. The command around it owns the cancel, the
// event channel and the sent prompt.

#include <string_view>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "ai/chat/chat_request.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "ai/stream/stream_delta_sink.hpp"
#include "core/cancel.hpp"

namespace quorvel::ai {

// Runs the round. The sink's answer state is JSON-escaping when the round
// has a report schema (set here); what it still holds is sent when the
// stream has ended or failed, unless `cancel` fired. Throws the proxy's
// errors unchanged; Query "OpenAI API error ({status}): {redacted body}" for
// an error status of a direct call; Connection with the client's redacted
// text when a body chunk fails; the line handler's parse error; Query
// "OpenAI API returned an empty response" for blank content without calls.
// A cancel closes the transfer; the caller decides what the round's end
// means then.
AiChatReply openai_stream_turn(const ModelCallContext& context, const AiCredential& credential,
                               const AiChatRequest& request, std::string_view system_prompt,
                               const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                               StreamDeltaSink& sink, const core::CancelToken& cancel);

}  // namespace quorvel::ai
