// The streamed assistant round `ai_chat_stream` and its cancel
// `ai_chat_cancel`. The round's answer and thought text reach the front end
// live on the call's channel, batched by the round's "ai-stream-ipc" thread;
// the reply returns whole when the round ends.

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "ai/chat/chat_request.hpp"
#include "ai/gemini/gemini_stream_turn.hpp"
#include "ai/masking/unmask.hpp"
#include "ai/openai/openai_stream_turn.hpp"
#include "ai/prompt/chat_system_prompt.hpp"
#include "ai/prompt/sent_prompt.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "ai/request_registry.hpp"
#include "ai/stream/stream_delta_sink.hpp"
#include "ai/stream/stream_event_channel.hpp"
#include "ai/stream/stream_event_coalescer.hpp"
#include "ai/tools/response_schema.hpp"
#include "ai/tools/tool_selection.hpp"
#include "app/command_args.hpp"
#include "commands/ai_command_support.hpp"
#include "commands/command_table.hpp"
#include "core/app_error.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"

namespace quorvel::commands {
namespace {

using app::AppState;
using Clock = std::chrono::steady_clock;

// How long the command waits for its coalescing thread after the round; a
// stuck front end must not hold the answer longer.
constexpr std::chrono::milliseconds kCoalescerWait{300};

void log_reasoning(const std::string& text) { core::log_line("ai-reasoning", text); }

long long elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The Gemini round: the streamed turn, then whatever the unmasking still
// holds back (answer first, then thoughts) unless the round was cancelled.
ai::AiChatReply run_gemini_turn(const ai::ModelCallContext& context, const ai::AiCredential& credential,
                                const ai::AiChatRequest& request, const std::string& system_prompt,
                                const std::vector<ai::AiToolDefinition>& tools, const std::string& tool_choice,
                                const ai::GeminiGenerationOptions& options, ai::StreamDeltaSink& sink,
                                const core::CancelToken& cancel) {
  sink.answer.json_escape = options.json_response;
  sink.thought.json_escape = false;
  const ai::GeminiStreamTurnInput input{.credential = credential,
                                        .model = request.model,
                                        .system_prompt = system_prompt,
                                        .messages = request.messages,
                                        .tools = tools,
                                        .tool_choice = tool_choice,
                                        .options = options};
  std::optional<ai::AiChatReply> reply;
  std::exception_ptr failure;
  try {
    reply = ai::gemini_stream_turn(context, input, sink, ai::GeminiStreamRun{.cancel = cancel});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!cancel.is_cancelled()) ai::flush_stream_delta_sink(sink);
  if (failure) std::rethrow_exception(failure);
  return ai::unmask_chat_reply(*sink.session, std::move(*reply), sink.answer.dialect);
}

// The round once its working values are built: the provider's streamed turn.
ai::AiChatReply run_provider_turn(AppState& state, const ai::AiChatRequest& request,
                                  const ai::AiCredential& credential, ai::StreamDeltaSink& sink,
                                  const core::CancelToken& cancel) {
  const std::string system_prompt = ai::build_chat_system_prompt(request, *state.pii_session);
  const std::vector<ai::AiToolDefinition> tools = ai::select_chat_tools(request);
  std::string sent_prompt = ai::render_sent_prompt(system_prompt, request.messages, tools);
  const ai::GeminiGenerationOptions options = ai::select_response_schema(request);
  const std::string tool_choice = request.tool_choice ? *request.tool_choice : tools.empty() ? "none" : "auto";
  ai::ModelCallContext context = model_call_context(state);
  context.cancel = cancel;

  ai::AiChatReply reply;
  switch (request.provider) {
    case ai::AiProvider::kOpenAi:
      reply = ai::openai_stream_turn(context, credential, request, system_prompt, tools, tool_choice, sink, cancel);
      break;
    case ai::AiProvider::kGemini:
      reply = run_gemini_turn(context, credential, request, system_prompt, tools, tool_choice, options, sink, cancel);
      break;
  }
  // The reply's sent prompt is always the one rendered here.
  reply.sent_prompt = std::move(sent_prompt);
  return reply;
}

core::RawJson ai_chat_stream(AppState& state, const ai::AiChatRequest& request, const app::Channel& on_event,
                             const std::string& request_id, const ai::RequestGuard& registration) {
  const Clock::time_point start = Clock::now();
  log_reasoning(fmt::format("ai_chat_stream start request_id={} model={}", request_id, request.model));

  ai::AiCredential credential;
  try {
    credential = resolve_command_credential(state, request.provider, request.usage_feature);
  } catch (const core::AppError& error) {
    throw app::CommandMessageError(core::app_error_to_string(error));
  }

  // Registered when the call came, until its answer is ready.
  const core::CancelToken& cancel = registration.token();
  if (cancel.is_cancelled()) {
    log_reasoning(fmt::format("ai_chat_stream cancelled-before-start request_id={} elapsed_ms={}", request_id,
                              elapsed_ms(start)));
    throw app::CommandMessageError("AI_CANCELLED");
  }

  auto events = std::make_shared<ai::StreamEventChannel>();
  // The thread keeps its own handle on the channel: it may still send after
  // this command has answered, even after the shell has ended.
  const std::shared_ptr<ai::StreamCoalescerEnd> coalescer_end = ai::start_stream_event_coalescer(
      events, [channel = on_event.owned()](std::string_view message) { return channel.send(message); });

  const ai::SqlTextDialect dialect = ai::sql_text_dialect_for(request.db_type);
  ai::StreamDeltaSink sink{.session = state.pii_session.get(),
                           .answer = ai::StreamUnmaskState{.dialect = dialect},
                           .thought = ai::StreamUnmaskState{.dialect = dialect},
                           .events = events};
  std::optional<ai::AiChatReply> reply;
  std::string error;
  try {
    reply = run_provider_turn(state, request, credential, sink, cancel);
  } catch (const core::AppError& failure) {
    error = ai::ai_error_to_string(failure);
  } catch (const std::exception& failure) {
    error = core::redact_secrets(failure.what());
  }
  // A cancel closed the transfer wherever the round stood; whatever the
  // round made of that, the answer is the cancel.
  if (cancel.is_cancelled()) {
    reply.reset();
    error = "AI_CANCELLED";
  }

  sink.events.reset();
  events->close_sending();
  events.reset();
  if (coalescer_end) coalescer_end->wait_for(kCoalescerWait);
  log_reasoning(fmt::format("ai_chat_stream done request_id={} elapsed_ms={} outcome={}", request_id,
                            elapsed_ms(start), reply ? "ok" : "error_or_cancel"));
  if (!reply) throw app::CommandMessageError(error);
  return core::RawJson{ai::write_ai_chat_reply_json(*reply)};
}

void ai_chat_cancel(AppState& state, const std::string& request_id) {
  state.ai_requests->cancel_request(request_id);
  log_reasoning(fmt::format("ai_chat_stream cancel-request request_id={}", request_id));
}

}  // namespace

void register_ai_stream_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(registered_at_dispatch(
      app::async_command("ai_chat_stream", &ai_chat_stream, state(), named<ai::AiChatRequest>("request"),
                         channel("onEvent"), named<std::string>("requestId"), admitted_request()),
      &AppState::ai_requests, "requestId"));
  table.add(app::async_signal_command("ai_chat_cancel", &ai_chat_cancel, state(), named<std::string>("requestId")));
}

}  // namespace quorvel::commands
