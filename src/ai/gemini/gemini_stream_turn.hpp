#pragma once
// One streamed Gemini generation for a chat turn: the request is built,
// tried with a context cache first, sent (straight to Gemini with a provider
// key, else through the cloud model proxy) and read as server-sent events
// under time limits and a repetition stop, with up to three attempts. New
// answer and thought text goes to the delta sink while it arrives. Not the
// chat command around it: credentials, the event thread and unmasking of the
// reply belong to the caller.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/chat_reply.hpp"
#include "ai/chat/chat_request.hpp"
#include "ai/gemini/gemini_request.hpp"
#include "ai/provider/credential.hpp"
#include "ai/provider/model_call_context.hpp"
#include "ai/stream/sse_reader.hpp"
#include "core/clock.hpp"
#include "ai/stream/stream_delta_sink.hpp"
#include "core/cancel.hpp"
#include "net/http_client.hpp"

namespace quorvel::ai {

// Every limit of a streamed turn in one place, so tests can run scaled ones.
struct GeminiStreamLimits {
  unsigned attempts = 3;  // per request; a fallback from the cached request gets as many again
  std::chrono::milliseconds retry_pause_step{350};  // times the failed attempt's number
  std::chrono::milliseconds read_window{2000};      // longest wait for one body chunk
  // Useful-idle limits, compared in whole seconds since the last progress.
  std::chrono::seconds idle_while_empty{45};
  std::chrono::seconds idle_after_text{8};
  std::chrono::seconds idle_after_text_json{25};
  unsigned repetition_check_chunks = 8;  // the repetition test runs after every this many chunks
  std::size_t error_body_chars = 400;    // of an error response, in the diagnostic
  std::size_t capped_reply_chars = 300;  // head and tail of a capped reply, in the diagnostic
  SseWatchdogSettings watchdog{};
  bool operator==(const GeminiStreamLimits&) const = default;
};

// What the turn is asked for.
struct GeminiStreamTurnInput {
  AiCredential credential{};
  std::string model{};  // "models/" is stripped
  std::string system_prompt{};
  std::vector<AiMessage> messages{};
  std::vector<AiToolDefinition> tools{};
  std::string tool_choice{};
  GeminiGenerationOptions options{};
};

// How the turn runs: its time, where its diagnostic lines go, its limits,
// and the cancel signal of the chat command.
struct GeminiStreamRun {
  const core::SteadyClock* clock = &core::real_steady_clock();
  // Lines without the "[ai-reasoning] " tag; called from the turn's thread and
  // from the watchdog's, so it must be safe to call from both at once.
  DiagnosticSink report = log_reasoning_line;
  GeminiStreamLimits limits{};
  core::CancelToken cancel{};
};

// Runs the turn and returns its reply, texts still masked (the caller
// unmasks the reply; the deltas were unmasked by the sink). Completion is
// complete, failed (a failing finish reason) or interrupted (cut by the
// useful-idle limit), never cancelled.
// Throws: the errors of gemini_stream_request (no further attempt); Query
// with the model-problem message when an error status arrives, when the
// attempts are used up or an attempt fails without retry; Query
// "AI_CANCELLED" once `run.cancel` fires, which closes the transfer and ends
// any wait at once. Blocks the calling thread; starts one watchdog thread
// and one body-reading thread per attempt and joins both before returning.
AiChatReply gemini_stream_turn(const ModelCallContext& context, const GeminiStreamTurnInput& input,
                               StreamDeltaSink& sink, const GeminiStreamRun& run = {});

// Sends `request` to streamGenerateContent and returns the open answer,
// whatever its status: with a key straight to
// `{context.gemini_base}/models/{model}:streamGenerateContent?alt=sse`, with
// a cloud credential masked through the streamed proxy. Throws Connection
// for the network of a direct call, Query when the request cannot be
// written, the proxy's errors unchanged. `cancel` also ends a body being read.
net::HttpResponse gemini_stream_request(const ModelCallContext& context, const AiCredential& credential,
                                        std::string_view model, const GeminiRequest& request,
                                        const core::CancelToken& cancel = core::CancelToken());

// {"thinkingLevel":...,"thinkingBudget":...,"includeThoughts":...}, the
// first two only when set.
std::string thinking_config_json(const GeminiThinkingConfig& config);

// Whether the last 160 bytes of `text` stand twice more, without overlap, in
// the rest of its last 8000 bytes. Texts under 640 bytes never repeat.
bool detect_runaway_repetition(std::string_view text);

}  // namespace quorvel::ai
