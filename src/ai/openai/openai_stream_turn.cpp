/*
 * Runs one streamed chat turn from request to unmasked reply. The body is built once and sent
 * directly or through the proxy; the response's chunks are framed into lines, and the line handler
 * fills the state while passing text to the sink. The sink thus receives the answer piece by
 * piece, while the returned reply is built separately from the raw text in the state. Text still
 * held back in the sink is flushed before the turn returns or fails.
 */
#include "ai/openai/openai_stream_turn.hpp"

#include <optional>
#include <string>

#include "ai/chat/finish_reason.hpp"
#include "ai/masking/unmask.hpp"
#include "ai/openai/openai_call.hpp"
#include "ai/openai/openai_request.hpp"
#include "ai/openai/openai_stream.hpp"
#include "ai/provider/cloud_proxy.hpp"
#include "ai/stream/sse_line_framer.hpp"
#include "ai/tools/response_schema.hpp"
#include "core/app_error.hpp"
#include "core/redact.hpp"
#include "core/unicode_text.hpp"
#include "pii/mask.hpp"

namespace quorvel::ai {
namespace {

// Returns a response whose body is still to be read. On the direct path openai_http_send does the
// masking and a status outside 200..299 throws; on the proxy path the body is written and masked
// here.
net::HttpResponse open_stream(const ModelCallContext& context, const AiCredential& credential,
                              std::string_view model, const OpenAiChatRequest& body, const core::CancelToken& cancel) {
  if (const auto* key = std::get_if<ApiKeyCredential>(&credential)) {
    net::HttpResponse response =
        openai_http_send(*context.pii, context.openai_base, key->key, build_ai_http_client(), body, true, cancel);
    const int status = response.status();
    if (status >= 200 && status <= 299) return response;
    throw openai_api_error(response);
  }
  std::string text;
  try {
    text = serialize_openai_request(body);
  } catch (const std::exception& error) {
    throw core::AppError::query(core::redact_secrets(error.what()));
  }
  const std::string masked = pii::mask_json_payload(*context.pii, text);
  return proxy_stream_call(*context.vault, "openai", model, credential, masked, cancel);
}

// Every line of the body to the handler, the rest after the body's end too.
void read_stream(net::HttpResponse& response, OpenAiStreamState& state, StreamDeltaSink& sink) {
  // Lives across chunks, since a line can be split between two of them.
  SseLineFramer framer;
  for (;;) {
    std::optional<std::string> chunk;
    try {
      chunk = response.next_chunk();
    } catch (const net::TransportError& error) {
      throw core::AppError::connection(core::redact_secrets(error.what()));
    }
    if (!chunk) break;
    // The "[DONE]" line is not acted on: the body is read to its end.
    for (const std::string& line : framer.push(*chunk)) handle_openai_stream_line(line, state, sink);
  }
  // A last line without a line ending is delivered only now.
  for (const std::string& line : framer.finish()) handle_openai_stream_line(line, state, sink);
}

AiChatReply reply_of_stream(OpenAiStreamState& state) {
  std::vector<AiToolCall> calls = collect_openai_stream_tool_calls(state.pending_tool_calls);
  // Only kFailed is told apart below; another value, or none at all, ends as kComplete.
  const std::optional<AiTurnCompletion> completion = parse_finish_reason(state.finish_reason);
  // A failed turn without text or calls is returned as a reply, so the caller sees the failure and
  // its finish reason instead of an empty-response error.
  if (completion != AiTurnCompletion::kFailed && calls.empty() &&
      core::trim_unicode_white_space(state.answer).empty()) {
    throw core::AppError::query("OpenAI API returned an empty response");
  }
  // Moves the text out of the state, so the blank test has to come first and the state serves for
  // one reply only.
  AiChatReply reply{.content = std::move(state.answer),
                    .finish_reason = state.finish_reason,
                    .completion = completion == AiTurnCompletion::kFailed ? AiTurnCompletion::kFailed
                                                                          : AiTurnCompletion::kComplete};
  if (!calls.empty()) reply.tool_calls = std::move(calls);
  if (state.usage) {
    reply.input_tokens = state.usage->prompt_tokens;
    reply.output_tokens = state.usage->completion_tokens;
    if (state.usage->prompt_tokens_details) reply.cached_input_tokens = state.usage->prompt_tokens_details->cached_tokens;
  }
  return reply;
}

}  // namespace

AiChatReply openai_stream_turn(const ModelCallContext& context, const AiCredential& credential,
                               const AiChatRequest& request, std::string_view system_prompt,
                               const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                               StreamDeltaSink& sink, const core::CancelToken& cancel) {
  const std::optional<core::RawJson> schema = answer_response_schema(request);
  // Set before the request is opened, because the deltas are written through this same answer
  // state.
  sink.answer.json_escape = schema.has_value();
  std::optional<core::RawJson> format;
  if (schema) format = openai_json_schema_format(kOpenAiReportFormatName, *schema);
  // No token limit is passed, so neither limit key is sent for any family.
  const OpenAiChatRequest body = build_openai_chat_request(request.model, openai_system_text(system_prompt),
                                                           request.messages, tools, tool_choice, true, std::nullopt,
                                                           format);
  OpenAiStreamState state;
  // Sends what the sink's answer state still holds as a last delta. Nothing goes out after a
  // cancellation, nor when the rest is empty.
  const auto flush_held_back = [&] {
    if (cancel.is_cancelled()) return;
    std::string rest = unmask_string_with_session(*sink.session, sink.answer);
    if (!rest.empty()) {
      send_stream_delta(sink.events.get(), AiStreamEvent{.kind = StreamEventKind::kDelta, .text = std::move(rest)});
    }
  };
  try {
    net::HttpResponse response = open_stream(context, credential, request.model, body, cancel);
    read_stream(response, state, sink);
  } catch (...) {
    flush_held_back();
    throw;
  }
  // Comes before reply_of_stream, which can throw, so the held-back text is sent even if the
  // answer is then refused as empty.
  flush_held_back();
  return unmask_chat_reply(*sink.session, reply_of_stream(state), sink.answer.dialect);
}

}  // namespace quorvel::ai
