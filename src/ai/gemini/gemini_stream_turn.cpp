/*
 * Runs one streamed turn from the request to an AiChatReply. A request that uses a cache is tried
 * first when one can be made, and the plain request follows if that series fails before text was
 * shown. A series repeats attempts; each sends the request, reads the body piece by piece into a
 * fresh GeminiStreamState and ends in a reply or a GeminiAttemptError whose flag decides on
 * another attempt. Cancelling ends pauses, reads and transfers and surfaces as AI_CANCELLED.
 * Details of a failed reading go to the report, while the caller gets a general model problem.
 */
#include "ai/gemini/gemini_stream_turn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include "ai/chat/finish_reason.hpp"
#include "ai/gemini/gemini_context_cache.hpp"
#include "ai/gemini/gemini_generate.hpp"
#include "ai/gemini/gemini_stream_events.hpp"
#include "ai/provider/cloud_proxy.hpp"
#include "ai/stream/sse_line_framer.hpp"
#include "ai/stream/windowed_body_reader.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/redact.hpp"
#include "core/retry_loop.hpp"
#include "core/unicode_text.hpp"
#include "net/response_text.hpp"
#include "pii/mask.hpp"

namespace quorvel::ai {
namespace {

using Instant = core::SteadyClock::time_point;

// Why the reading of an attempt ended, by the names of the diagnostics.
enum class SseCloseReason { kProviderEof, kSseDone, kFinishReason, kIdleTimeout };

std::string_view close_reason_name(SseCloseReason reason) {
  switch (reason) {
    case SseCloseReason::kProviderEof:
      return "ProviderEof";
    case SseCloseReason::kSseDone:
      return "SseDone";
    case SseCloseReason::kFinishReason:
      return "FinishReason";
    case SseCloseReason::kIdleTimeout:
      return "IdleTimeout";
  }
  return "ProviderEof";
}

std::string_view completion_name(AiTurnCompletion completion) {
  switch (completion) {
    case AiTurnCompletion::kFailed:
      return "Failed";
    case AiTurnCompletion::kInterrupted:
      return "Interrupted";
    default:
      return "Complete";
  }
}

// JSON quoting turns line breaks into \n, so foreign text cannot split a diagnostic line.
std::string escaped(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// None, or Some("text"): how an optional text reads in the diagnostics.
std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + escaped(*text) + ")" : std::string("None");
}

std::int64_t millis(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += part;
  return text;
}

// Counts UTF-8 bytes, not characters: "é" adds 2. The figures reported as answer_chars and
// thought_chars are such byte counts.
std::size_t byte_count(const std::vector<std::string>& parts) {
  std::size_t count = 0;
  for (const std::string& part : parts) count += part.size();
  return count;
}

bool collected_anything(const GeminiStreamState& state) {
  return !state.answer_parts.empty() || !state.thought_parts.empty() || !state.tool_calls.empty();
}

core::AppError cancelled() { return core::AppError::query("AI_CANCELLED"); }

// The values whose change counts as progress of a stream.
struct ProgressSnapshot {
  // Usage is not among these values, so events that bring only new token counts do not push back
  // the idle limit. Repeated text adds no bytes either, because append_stream_text does not store
  // it again.
  std::size_t answer_bytes = 0;
  std::size_t thought_bytes = 0;
  std::size_t tool_calls = 0;
  bool finish_reason = false;
  bool operator==(const ProgressSnapshot&) const = default;
};

ProgressSnapshot snapshot_of(const GeminiStreamState& state) {
  return ProgressSnapshot{.answer_bytes = byte_count(state.answer_parts),
                          .thought_bytes = byte_count(state.thought_parts),
                          .tool_calls = state.tool_calls.size(),
                          .finish_reason = state.finish_reason.has_value()};
}

using AttemptResult = std::variant<AiChatReply, GeminiAttemptError>;

// One turn: the credential, the model, the sink and how the turn runs,
// shared by its series and their attempts.
class StreamTurn {
 public:
  // Keeps references to everything but the model name, so context, credential, sink and run must
  // outlive the turn, and run.clock must not be null. Members are initialised in declaration
  // order, which makes stop_ ready before the cancel callback that uses it is registered.
  StreamTurn(const ModelCallContext& context, const AiCredential& credential, std::string model,
             StreamDeltaSink& sink, const GeminiStreamRun& run)
      : context_(context),
        credential_(credential),
        model_(std::move(model)),
        sink_(sink),
        run_(run),
        clock_(*run.clock),
        limits_(run.limits),
        cancel_link_(run.cancel.on_cancel([this] { stop_.request_stop(); })) {}
  // The cancel callback holds `this`, so the object must stay where it is; deleting the copies
  // rules out moves too.
  StreamTurn(const StreamTurn&) = delete;
  StreamTurn& operator=(const StreamTurn&) = delete;

  const std::string& model() const { return model_; }
  bool is_cancelled() const { return run_.cancel.is_cancelled(); }

  // The attempt series for one base request. `delta_shown`, when given, is
  // set once text reached the sink.
  AiChatReply run_series(const GeminiRequest& base, bool* delta_shown);

 private:
  AttemptResult read_attempt(const GeminiRequest& request, net::HttpResponse response,
                             const core::CancelToken& transfer, Instant attempt_start, bool* delta_shown);
  AttemptResult finish_attempt(GeminiStreamState& state, SseCloseReason close, Instant attempt_start,
                               Instant stream_start, std::int64_t response_ms);
  [[noreturn]] void throw_http_error(net::HttpResponse& response);
  void throw_if_cancelled() const {
    if (is_cancelled()) throw cancelled();
  }
  void report(const std::string& line) const { run_.report(line); }

  const ModelCallContext& context_;
  const AiCredential& credential_;
  const std::string model_;
  StreamDeltaSink& sink_;
  const GeminiStreamRun& run_;
  const core::SteadyClock& clock_;
  const GeminiStreamLimits& limits_;
  std::stop_source stop_{};  // requested when the turn is cancelled: ends every wait at once
  core::CancelRegistration cancel_link_;  // last: may fire as soon as it exists
};

// An attempt has one of three ends: a reply finishes the series, a GeminiAttemptError with its
// retry flag set asks for another attempt unless this was the last, and everything else leaves as
// an exception.
AiChatReply StreamTurn::run_series(const GeminiRequest& base, bool* delta_shown) {
  const std::optional<GeminiThinkingConfig>& thinking = base.generation_config.thinking_config;
  report(fmt::format("gemini stream model={} thinkingConfig={}", model_,
                     thinking ? thinking_config_json(*thinking) : std::string("null")));
  const core::RetrySchedule schedule{.attempts = limits_.attempts, .step = limits_.retry_pause_step};
  const unsigned attempts = std::max(schedule.attempts, 1u);
  // The turn's clock waits, so tests step through the pauses; its stop ends
  // a pause at once.
  const core::RetryWait pause = [this](const core::CancelToken&, std::chrono::milliseconds wait) {
    clock_.wait_until(clock_.now() + wait, stop_.get_token());
  };
  std::optional<AiChatReply> reply;
  core::run_attempts(schedule, run_.cancel, pause, [&](unsigned attempt, bool last) {
    // Starts from `base` each time, not from the previous attempt's request, so changes for one
    // attempt do not pile up in the next.
    const GeminiRequest request = gemini_empty_reply_nudges(base, attempt);
    throw_if_cancelled();
    const Instant attempt_start = clock_.now();
    // Each attempt's transfer closes when the attempt ends, or at once on a cancel.
    const core::CancelToken transfer;
    const core::CancelRegistration transfer_link = run_.cancel.on_cancel([transfer] { transfer.cancel(); });
    std::optional<net::HttpResponse> response;
    try {
      response.emplace(gemini_stream_request(context_, credential_, model_, request, transfer));
    } catch (const core::AppError&) {
      // A cancel breaks the transfer and can surface as a send error, so it is checked first and
      // reported as AI_CANCELLED.
      throw_if_cancelled();
      throw;
    }
    // A status outside 200 to 299 throws from here and does not reach the retry decision below,
    // which covers errors met while reading the stream.
    if (response->status() < 200 || response->status() > 299) throw_http_error(*response);

    AttemptResult result = read_attempt(request, std::move(*response), transfer, attempt_start, delta_shown);
    if (auto* done = std::get_if<AiChatReply>(&result)) {
      reply = std::move(*done);
      return core::AttemptVerdict::kDone;
    }
    const GeminiAttemptError& error = std::get<GeminiAttemptError>(result);
    if (error.retry && !last) {
      report(fmt::format("gemini stream failed; retrying (attempt {}/{}) elapsed_ms={} reason={}", attempt + 1,
                         attempts, millis(clock_.now() - attempt_start), escaped(error.message)));
      return core::AttemptVerdict::kTryAgain;
    }
    report(fmt::format("gemini stream failed (attempt {}/{}, retryable={}): {}", attempt, attempts, error.retry,
                       escaped(error.message)));
    // The reason stays in the report; the caller gets an error built from the model name alone.
    throw model_problem(model_);
  });
  // Only a cancel ends the attempts without a reply or an error.
  if (!reply) throw cancelled();
  return std::move(*reply);
}

void StreamTurn::throw_http_error(net::HttpResponse& response) {
  std::string text;
  try {
    text = net::decode_response_text(response.read_all(), response.header("content-type"));
  } catch (const net::TransportError&) {
    // A body that cannot be read counts as an empty one.
  }
  // Checked after the read, because a cancel can also be what cut the body short.
  throw_if_cancelled();
  report(fmt::format("gemini stream http error status={} body={}", response.status(),
                     escaped(core::redact_secrets(core::first_characters(text, limits_.error_body_chars)))));
  throw model_problem(model_);
}

// Loops until a close reason is set: wait for a piece, split it into lines, hand each line to
// handle_gemini_sse_event, then judge progress. Stalls, read errors and error events return at
// once and drop the local state; a close reason leads on to finish_attempt with what was
// collected.
AttemptResult StreamTurn::read_attempt(const GeminiRequest& request, net::HttpResponse response,
                                       const core::CancelToken& transfer, Instant attempt_start,
                                       bool* delta_shown) {
  const bool json_answer = request.generation_config.response_mime_type == "application/json";
  const std::unique_ptr<SseReaderHandle> watchdog = spawn_sse_reader(model_, clock_, run_.report, limits_.watchdog);
  WindowedBodyReader body(std::move(response), transfer);
  const Instant stream_start = clock_.now();
  const std::int64_t response_ms = millis(stream_start - attempt_start);
  GeminiStreamState state;
  SseLineFramer framer;
  std::uint32_t chunks = 0;
  Instant last_progress = stream_start;
  // All zero at the start, so an event without text, call or finish reason is not progress, and
  // idle time keeps counting from the start of the stream.
  ProgressSnapshot progress{};

  const auto finish_recognised = [&] { return parse_finish_reason(state.finish_reason).has_value(); };
  const auto answer_bytes = [&] { return byte_count(state.answer_parts); };
  // Idle time is cut to whole seconds before the comparison: against a limit of 30 s, 29,999 ms
  // counts as 29 and is still within it.
  const auto idle_over_limit = [&] {
    const std::chrono::seconds limit = !collected_anything(state) ? limits_.idle_while_empty
                                       : json_answer              ? limits_.idle_after_text_json
                                                                  : limits_.idle_after_text;
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - last_progress) >= limit;
  };

  std::optional<SseCloseReason> close;
  while (!close) {
    // Waits one read window at most, so the idle limit is checked even when no bytes come. A
    // cancel ends the wait through the stop token, hence the check right after it, before the
    // piece is looked at.
    std::optional<BodyPiece> piece = body.next(clock_, clock_.now() + limits_.read_window, stop_.get_token());
    throw_if_cancelled();
    if (!piece) {
      const Instant now = clock_.now();
      report(fmt::format("sse waiting elapsed_ms={} useful_idle_ms={} chunks={} answer_chars={} tools={} finish={}",
                         millis(now - stream_start), millis(now - last_progress), chunks, answer_bytes(),
                         state.tool_calls.size(), optional_text(state.finish_reason)));
      if (!idle_over_limit()) continue;
      if (finish_recognised()) {
        close = SseCloseReason::kFinishReason;
      } else if (!collected_anything(state)) {
        // Nothing is collected yet, so a fresh attempt loses nothing; once there is something, the
        // branch below keeps it and closes the stream instead.
        return GeminiAttemptError{.message = fmt::format("Gemini stream stalled [model={}]: no useful SSE for {}s",
                                                         model_, limits_.idle_while_empty.count()),
                                  .retry = true};
      } else {
        report(fmt::format("sse idle timeout; interrupting elapsed_ms={} answer_chars={} tools={}",
                           millis(now - stream_start), answer_bytes(), state.tool_calls.size()));
        close = SseCloseReason::kIdleTimeout;
      }
      continue;
    }
    if (piece->kind == BodyPiece::Kind::kEnd) {
      close = SseCloseReason::kProviderEof;
      continue;
    }
    if (piece->kind == BodyPiece::Kind::kError) {
      return GeminiAttemptError{.message = fmt::format("Gemini stream read error [model={}]: {}", model_,
                                                       core::redact_secrets(piece->bytes)),
                                .retry = true};
    }

    ++chunks;
    watchdog->count_chunk();
    for (const std::string& line : framer.push(piece->bytes)) {
      if (is_sse_done_line(line)) {
        close = SseCloseReason::kSseDone;
        break;
      }
      if (auto error = handle_gemini_sse_event(line, model_, sink_, state, delta_shown)) return *error;
      // Checked after the whole event was handled, so text and calls sent along with the finish
      // reason are kept.
      if (finish_recognised()) {
        close = SseCloseReason::kFinishReason;
        break;
      }
    }
    if (close) continue;
    // The check joins the whole answer, so it runs only every repetition_check_chunks pieces: with
    // 50, at pieces 50, 100 and so on. 0 turns it off, and testing for it first also avoids a
    // division by zero.
    if (limits_.repetition_check_chunks != 0 && chunks % limits_.repetition_check_chunks == 0 &&
        state.tool_calls.empty() && detect_runaway_repetition(joined(state.answer_parts))) {
      report(fmt::format("runaway repetition; stopping stream elapsed_ms={} answer_chars={}",
                         millis(clock_.now() - stream_start), answer_bytes()));
      // Makes the cut look like a reply that reached its length limit, so finish_attempt reports
      // its head and tail and the reply carries that reason.
      state.finish_reason = "MAX_TOKENS";
      close = SseCloseReason::kFinishReason;
      continue;
    }
    const ProgressSnapshot now_progress = snapshot_of(state);
    if (now_progress != progress) {
      progress = now_progress;
      last_progress = clock_.now();
    } else if (idle_over_limit()) {
      // Bytes keep coming but carry nothing new: with nothing collected the
      // read goes on (the client's total limit ends it).
      if (finish_recognised()) {
        close = SseCloseReason::kFinishReason;
      } else if (collected_anything(state)) {
        report(fmt::format("sse idle despite bytes; interrupting elapsed_ms={} chunks={} answer_chars={} tools={}",
                           millis(clock_.now() - stream_start), chunks, answer_bytes(), state.tool_calls.size()));
        close = SseCloseReason::kIdleTimeout;
      }
    }
  }

  // Whatever closed the stream, lines still held by the framer are handled, and can yet add text,
  // set the finish reason or fail the attempt.
  for (const std::string& line : framer.finish()) {
    if (auto error = handle_gemini_sse_event(line, model_, sink_, state, delta_shown)) return *error;
  }
  return finish_attempt(state, *close, attempt_start, stream_start, response_ms);
}

AttemptResult StreamTurn::finish_attempt(GeminiStreamState& state, SseCloseReason close, Instant attempt_start,
                                         Instant stream_start, std::int64_t response_ms) {
  // The finish reason is classed only now, as the last lines may have set it. A failed class goes
  // before everything; an idle timeout makes the turn interrupted unless the class is complete; an
  // end without any reason counts as complete.
  const std::optional<AiTurnCompletion> finish_class = parse_finish_reason(state.finish_reason);
  AiTurnCompletion completion = AiTurnCompletion::kComplete;
  if (finish_class == AiTurnCompletion::kFailed) {
    completion = AiTurnCompletion::kFailed;
  } else if (close == SseCloseReason::kIdleTimeout && finish_class != AiTurnCompletion::kComplete) {
    completion = AiTurnCompletion::kInterrupted;
  }

  const std::string answer = joined(state.answer_parts);
  const std::size_t thought_bytes = byte_count(state.thought_parts);
  const std::uint32_t thoughts_tokens = state.usage ? state.usage->thoughts_token_count.value_or(0) : 0;
  const Instant now = clock_.now();
  report(fmt::format(
      "gemini stream done model={} elapsed_ms={} http_ms={} sse_ms={} thought_chunks={} thought_chars={} "
      "thoughts_tokens={} answer_chars={} tools={} close={} finish={} completion={}",
      model_, millis(now - attempt_start), response_ms, millis(now - stream_start), state.thought_parts.size(),
      thought_bytes, thoughts_tokens, answer.size(), state.tool_calls.size(), close_reason_name(close),
      optional_text(state.finish_reason), completion_name(completion)));
  if (state.finish_reason == "MAX_TOKENS") {
    report(fmt::format("capped reply head={} tail={}", escaped(core::first_characters(answer, limits_.capped_reply_chars)),
                       escaped(core::last_characters(answer, limits_.capped_reply_chars))));
  }
  if (state.thought_parts.empty()) {
    if (thoughts_tokens > 0) {
      report(fmt::format("WARNING: model spent {} thinking tokens but returned zero thought summary parts "
                         "(includeThoughts may have been ignored)",
                         thoughts_tokens));
    } else {
      report("NOTE: no thought summaries this round (thoughts_tokens=0; thinking disabled for speed).");
    }
  }

  // A complete turn must give something to use: with no calls and only white space, such as "\n",
  // it becomes a thought-only reply when there are thoughts, else an error. Failed and interrupted
  // turns pass by here and may return an empty answer.
  if (completion == AiTurnCompletion::kComplete && state.tool_calls.empty() &&
      core::trim_unicode_white_space(answer).empty()) {
    if (!state.thought_parts.empty()) {
      report(fmt::format("thought-only stream; handing off to agent loop thought_chars={}", thought_bytes));
      return thought_only_reply(state.thought_parts, state.usage, state.finish_reason);
    }
    // The stream has no single answer to judge, so one is put together from the last reasons and
    // counts for is_retryable_empty_response, which decides on another attempt.
    const GenerateResponse empty{
        .candidates = std::vector<GeminiCandidate>{GeminiCandidate{.content = GeminiContent{.role = "model"},
                                                                   .finish_reason = state.finish_reason}},
        .usage_metadata = state.usage,
        .prompt_feedback = GeminiPromptFeedback{.block_reason = state.block_reason}};
    return GeminiAttemptError{.message = model_problem_message(model_), .retry = is_retryable_empty_response(empty)};
  }

  std::optional<std::vector<AiToolCall>> tool_calls;
  if (!state.tool_calls.empty()) tool_calls.emplace(std::move(state.tool_calls));
  std::optional<std::string> thought_summary;
  if (!state.thought_parts.empty()) thought_summary = joined(state.thought_parts);
  AiChatReply reply{.content = answer,
                    .tool_calls = std::move(tool_calls),
                    .thought_summary = std::move(thought_summary),
                    .finish_reason = state.finish_reason};
  set_gemini_token_counts(reply, state.usage);
  reply.completion = completion;
  return reply;
}

}  // namespace

AiChatReply gemini_stream_turn(const ModelCallContext& context, const GeminiStreamTurnInput& input,
                               StreamDeltaSink& sink, const GeminiStreamRun& run) {
  // Checked before the cache is created, so a turn cancelled earlier sends nothing.
  if (run.cancel.is_cancelled()) throw cancelled();
  StreamTurn turn(context, input.credential, strip_models_prefix(input.model), sink, run);
  const GeminiRequest plain = build_gemini_request(turn.model(), input.system_prompt, input.messages, input.tools,
                                                   input.tool_choice, input.options);
  const std::optional<GeminiRequest> cached =
      gemini_create_cache(context, input.credential, turn.model(), plain, *run.clock);
  if (!cached) return turn.run_series(plain, nullptr);

  bool delta_shown = false;
  try {
    return turn.run_series(*cached, &delta_shown);
  } catch (const core::AppError&) {
    // Text already shown would be shown twice by a second series.
    if (delta_shown || turn.is_cancelled()) throw;
  }
  // The cached content may be what made the series fail, so the cache is told to forget it before
  // the plain request runs. The system text comes from `plain`, the request the cache was made
  // from.
  if (const std::optional<std::string_view> system_text = gemini_system_text(plain)) {
    gemini_cache_forget(context, turn.model(), *system_text);
  }
  return turn.run_series(plain, nullptr);
}

// An API key goes straight to the Gemini address, every other credential through the proxy. The
// direct path hands the request and context.pii to gemini_http_send; the proxy path serialises and
// masks the body here.
net::HttpResponse gemini_stream_request(const ModelCallContext& context, const AiCredential& credential,
                                        std::string_view model, const GeminiRequest& request,
                                        const core::CancelToken& cancel) {
  // A model may come as "models/x"; unstripped, the address would hold models/models/x.
  const std::string stripped = strip_models_prefix(model);
  if (const auto* key = std::get_if<ApiKeyCredential>(&credential)) {
    const std::string url =
        fmt::format("{}/models/{}:streamGenerateContent?alt=sse", context.gemini_base, stripped);
    return gemini_http_send(*context.pii, key->key, url, build_ai_http_client(), request, true, cancel);
  }
  std::string body;
  try {
    body = serialize_gemini_request(request);
  } catch (const std::exception& error) {
    // Turned into an AppError because the callers above catch no other type when they check for a
    // cancel or fall back to the plain request.
    throw core::AppError::query(core::redact_secrets(error.what()));
  }
  return proxy_stream_call(*context.vault, "gemini", stripped, credential, pii::mask_json_payload(*context.pii, body),
                           cancel);
}

// The optional members bring their own comma and includeThoughts always closes the object, so each
// combination is valid JSON: a budget of 256 alone gives
// {"thinkingBudget":256,"includeThoughts":false}.
std::string thinking_config_json(const GeminiThinkingConfig& config) {
  std::string out = "{";
  if (config.thinking_level) {
    out += "\"thinkingLevel\":";
    core::append_json_string(out, *config.thinking_level);
    out += ',';
  }
  if (config.thinking_budget) out += fmt::format("\"thinkingBudget\":{},", *config.thinking_budget);
  out += config.include_thoughts ? "\"includeThoughts\":true}" : "\"includeThoughts\":false}";
  return out;
}

// Tells whether the last 160 bytes occur at least twice more, without overlap and at any offset,
// within the last 8000 bytes. With 640 bytes of "ab" repeated, the tail starts at 480, and the
// copies at 0 and 160 give true; shorter texts give false.
bool detect_runaway_repetition(std::string_view text) {
  constexpr std::size_t kTail = 160;
  constexpr std::size_t kWindow = 8000;
  if (text.size() < 4 * kTail) return false;
  const std::string_view tail = text.substr(text.size() - kTail);
  const std::size_t region_end = text.size() - kTail;
  std::size_t at = text.size() > kWindow ? text.size() - kWindow : 0;
  unsigned matches = 0;
  while (at + kTail <= region_end) {
    if (text.compare(at, kTail, tail) == 0) {
      if (++matches == 2) return true;
      // Skips the whole copy; moving on by one byte would count a long run of one character as
      // many overlapping copies.
      at += kTail;
    } else {
      ++at;
    }
  }
  return false;
}

}  // namespace quorvel::ai
