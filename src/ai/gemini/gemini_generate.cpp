/*
 * Turns a Gemini request into one finished chat reply, asking again while the model answers with
 * nothing usable. Each attempt derives its request from the caller's, masks it, sends it by the
 * route the credential selects, parses the text and builds a reply from the first candidate. When
 * that gives no reply, the retry rule decides between another attempt and an error. Attempts share
 * just the slot for the reply, which is read after the loop has ended.
 */
#include "ai/gemini/gemini_generate.hpp"

#include <fmt/format.h>

#include <limits>

#include "ai/chat/finish_reason.hpp"
#include "ai/provider/cloud_proxy.hpp"
#include "ai/provider/direct_send.hpp"
#include "core/app_error.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"
#include "core/retry_loop.hpp"
#include "core/unicode_text.hpp"
#include "net/response_text.hpp"
#include "pii/mask.hpp"

namespace quorvel::ai {
namespace {

// The request's JSON text, masked. A text that cannot be written (bytes that
// are not UTF-8) is a Query error.
std::string masked_body(pii::GuardedPiiSession& pii, const GeminiRequest& request) {
  // Masking works on the finished JSON text, so it sees messages, tool schemas and system text
  // alike. The exception text is redacted because it could quote part of the request.
  std::string body;
  try {
    body = serialize_gemini_request(request);
  } catch (const std::exception& error) {
    throw core::AppError::query(core::redact_secrets(error.what()));
  }
  return pii::mask_json_payload(pii, body);
}

// The text of an answer, as the status and body arrived.
struct RawAnswer {
  int status = 0;
  std::string text{};
};

// With an API key the provider's own status is passed on. Any other credential goes through
// proxy_call, whose failures come as exceptions, so an answer that returns counts as 200.
// context.pii must be set for both routes, context.vault for the second.
RawAnswer send_once(const ModelCallContext& context, std::string_view model, const AiCredential& credential,
                    const GeminiRequest& request) {
  if (const auto* key = std::get_if<ApiKeyCredential>(&credential)) {
    const std::string url = fmt::format("{}/models/{}:generateContent", context.gemini_base, strip_models_prefix(model));
    net::HttpResponse response =
        gemini_http_send(*context.pii, key->key, url, build_direct_http_client(), request, false, context.cancel);
    RawAnswer answer{.status = response.status()};
    // The status is already stored, so an error status still decides the outcome when the body is
    // lost.
    try {
      answer.text = net::decode_response_text(response.read_all(), response.header("content-type"));
    } catch (const net::TransportError&) {
      // A body that cannot be read counts as an empty one.
    }
    return answer;
  }
  const std::string masked = masked_body(*context.pii, request);
  const AiProxyResponse proxied = proxy_call(*context.vault, "gemini", model, credential, masked);
  return RawAnswer{.status = 200, .text = proxied.body.text};
}

std::string tool_call_arguments(const core::RawJson& args) { return args.text == "null" ? "{}" : args.text; }

}  // namespace

GeminiRequest append_user_text(const GeminiRequest& request, std::string_view text) {
  GeminiRequest copy = request;
  GeminiPart part{.text = std::string(text)};
  // Joining the last user content keeps two user contents from following each other; after
  // function responses the text simply comes behind them.
  if (!copy.contents.empty() && (!copy.contents.back().role || *copy.contents.back().role == "user")) {
    copy.contents.back().parts.push_back(std::move(part));
  } else {
    copy.contents.push_back(GeminiContent{.role = "user", .parts = {std::move(part)}});
  }
  return copy;
}

// Starts from the caller's request, so nudges do not pile up: attempt 3 carries the later nudge
// without the first one.
GeminiRequest gemini_empty_reply_nudges(const GeminiRequest& request, unsigned attempt) {
  if (attempt <= 1) return request;
  if (attempt == 2) return append_user_text(request, kFirstEmptyReplyNudge);
  GeminiRequest nudged = append_user_text(request, kLaterEmptyReplyNudge);
  if (request.tools && !request.tools->empty()) {
    nudged.tools.reset();
    nudged.tool_mode.reset();
  }
  return nudged;
}

std::string model_problem_message(std::string_view model) {
  return fmt::format("There was a problem with the model. Please try again. [model={}]", strip_models_prefix(model));
}

core::AppError model_problem(std::string_view model) {
  return core::AppError::query(core::redact_secrets(model_problem_message(model)));
}

// The prompt block is checked first because it would also leave the candidates empty, which
// otherwise allows a retry. An empty candidate that ended with STOP may be retried, one that ended
// with SAFETY or MAX_TOKENS may not.
bool is_retryable_empty_response(const GenerateResponse& response) {
  if (response.prompt_feedback && response.prompt_feedback->block_reason &&
      !response.prompt_feedback->block_reason->empty()) {
    return false;
  }
  if (!response.candidates || response.candidates->empty()) return true;
  const std::optional<std::string>& reason = response.candidates->front().finish_reason;
  return !reason || reason->empty() || *reason == "STOP" || *reason == "OTHER" ||
         *reason == "FINISH_REASON_UNSPECIFIED";
}

std::string new_tool_call_id() {
  std::string id = "call_";
  for (const char c : core::new_uuid_v4()) {
    if (c != '-') id.push_back(c);
  }
  return id;
}

void set_gemini_token_counts(AiChatReply& reply, const std::optional<GeminiUsageMetadata>& usage) {
  if (!usage) return;
  reply.input_tokens = usage->prompt_token_count;
  reply.cached_input_tokens = usage->cached_content_token_count;
  // With neither count present the output count is left as it was rather than set to 0.
  if (usage->candidates_token_count || usage->thoughts_token_count) {
    // Added in 64 bits because a 32-bit sum could wrap: 4294967000 + 1000 would become 704, while
    // here it is held at 4294967295.
    const std::uint64_t sum = std::uint64_t{usage->candidates_token_count.value_or(0)} +
                              std::uint64_t{usage->thoughts_token_count.value_or(0)};
    reply.output_tokens =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  }
}

AiChatReply thought_only_reply(const std::vector<std::string>& thoughts,
                               const std::optional<GeminiUsageMetadata>& usage,
                               const std::optional<std::string>& finish_reason) {
  AiChatReply reply;
  std::string summary;
  for (const std::string& thought : thoughts) summary += thought;
  reply.thought_summary = std::move(summary);
  reply.finish_reason = finish_reason;
  set_gemini_token_counts(reply, usage);
  // Complete whatever the finish reason: a thought-only answer that ended with MAX_TOKENS keeps
  // that reason but is still marked complete.
  reply.completion = AiTurnCompletion::kComplete;
  return reply;
}

// The body is masked once, before send_to_provider, so repeated network attempts carry the same
// masked text. The status is not judged here; that is left to the caller.
net::HttpResponse gemini_http_send(pii::GuardedPiiSession& pii, std::string_view api_key, const std::string& url,
                                   const net::HttpClient& client, const GeminiRequest& request, bool streaming,
                                   const core::CancelToken& cancel) {
  net::HttpRequest http{.method = "POST",
                        .url = url,
                        .headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", std::string(api_key)}},
                        .body = masked_body(pii, request)};
  if (streaming) http.headers.emplace_back("Accept", "text/event-stream");
  return send_to_provider(client, http, kGeminiNetworkTexts, cancel);
}

namespace {

// The reply `answer` makes; none for an empty one (no text, call or thought).
std::optional<AiChatReply> reply_of_answer(const GenerateResponse& answer) {
  std::optional<std::string> finish_reason;
  if (answer.candidates && !answer.candidates->empty()) finish_reason = answer.candidates->front().finish_reason;
  std::vector<std::string> texts;
  std::vector<std::string> thoughts;
  std::vector<AiToolCall> calls;
  if (answer.candidates && !answer.candidates->empty() && answer.candidates->front().content) {
    for (const GeminiPart& part : answer.candidates->front().content->parts) {
      // Thought text goes to the summary and the loop moves on, which keeps it out of the visible
      // content. A part marked as thought but without text falls through, so a call in it is still
      // read.
      if (part.text && part.thought.value_or(false)) {
        if (!part.text->empty()) thoughts.push_back(*part.text);
        continue;
      }
      if (part.text && !core::is_blank(*part.text)) texts.push_back(*part.text);
      if (part.function_call) {
        std::optional<std::string> signature =
            part.thought_signature ? part.thought_signature : part.function_call->thought_signature;
        if (signature && signature->empty()) signature.reset();
        calls.push_back(AiToolCall{.id = new_tool_call_id(),
                                   .name = part.function_call->name,
                                   .arguments = tool_call_arguments(part.function_call->args),
                                   .thought_signature = std::move(signature)});
      }
    }
  }
  std::string content;
  for (const std::string& text : texts) content += (content.empty() ? "" : "\n") + text;

  // Blank texts were skipped above, so blank content means there was no visible text. Calls alone
  // still make a reply.
  if (core::is_blank(content) && calls.empty()) {
    if (thoughts.empty()) return std::nullopt;
    std::size_t length = 0;
    for (const std::string& thought : thoughts) length += thought.size();
    core::log_line("ai-reasoning",
                   fmt::format("thought-only generateContent; handing off to agent loop thought_chars={}", length));
    return thought_only_reply(thoughts, answer.usage_metadata, finish_reason);
  }

  AiChatReply reply{.content = std::move(content)};
  if (!calls.empty()) reply.tool_calls = std::move(calls);
  if (!thoughts.empty()) {
    std::string summary;
    for (const std::string& thought : thoughts) summary += thought;
    reply.thought_summary = std::move(summary);
  }
  reply.finish_reason = finish_reason;
  set_gemini_token_counts(reply, answer.usage_metadata);
  reply.completion = completion_of_finish_reason(finish_reason);
  return reply;
}

}  // namespace

AiChatReply gemini_generate(const ModelCallContext& context, std::string_view model, const AiCredential& credential,
                            const GeminiRequest& request, unsigned max_attempts) {
  const core::RetrySchedule schedule{.attempts = max_attempts, .step = std::chrono::milliseconds(350)};
  const bool had_tools = request.tools && !request.tools->empty();
  std::optional<AiChatReply> reply;
  const auto attempt = [&](unsigned attempt, bool last) {
    const GeminiRequest sent = gemini_empty_reply_nudges(request, attempt);
    const RawAnswer raw = send_once(context, model, credential, sent);
    // Error statuses and unreadable answers throw at once; the nudged retry is for empty answers.
    if (raw.status < 200 || raw.status > 299) throw model_problem(model);
    GenerateResponse answer;
    try {
      answer = read_generate_response(raw.text);
    } catch (const core::JsonReadError&) {
      throw model_problem(model);
    }
    reply = reply_of_answer(answer);
    if (reply) return core::AttemptVerdict::kDone;
    // The last attempt has to throw here: a further kTryAgain would leave the reply unset and end
    // in the AI_CANCELLED error below.
    if (!is_retryable_empty_response(answer) || last) throw model_problem(model);
    const bool tools_stripped = had_tools && !(sent.tools && !sent.tools->empty());
    core::log_line("ai-reasoning", fmt::format("gemini empty response; retrying (attempt {}/{}, strip_tools={})",
                                               attempt + 1, schedule.attempts, attempt >= 2 || tools_stripped));
    return core::AttemptVerdict::kTryAgain;
  };
  try {
    core::run_attempts(schedule, context.cancel, core::sleep_between_attempts, attempt);
  } catch (const core::AppError&) {
    // A cancelled transfer fails as a network error would; the caller asked
    // for the cancel, not for that.
    if (context.cancel.is_cancelled()) throw core::AppError::query("AI_CANCELLED");
    throw;
  }
  // Reached without a reply when a cancel stops the loop between attempts, since a last attempt
  // either sets the reply or throws.
  if (!reply) throw core::AppError::query("AI_CANCELLED");
  return std::move(*reply);
}

}  // namespace quorvel::ai
