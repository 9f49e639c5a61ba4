/*
 * Takes a streamed answer apart one line at a time and adds what it finds to the caller's
 * GeminiStreamState. A payload is parsed to generic JSON, freed of repeated keys and checked for
 * an error object, then used twice: the strict record reading supplies counts and reasons, the
 * generic value supplies text and calls, so a failed strict reading loses no parts. Text is
 * compared with what the state already holds, and only what is new reaches the sink. Lines of one
 * attempt must therefore come in order and share one state.
 */
#include "ai/gemini/gemini_stream_events.hpp"

#include <fmt/format.h>

#include <charconv>

#include "ai/gemini/gemini_generate.hpp"
#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

// The parsed payload as a generic JSON value holds each key once, the last
// occurrence winning, so the value reader never sees a repeated key.
void keep_last_of_repeated_keys(core::Json& value) {
  if (value.is_array()) {
    for (core::Json& element : value) keep_last_of_repeated_keys(element);
    return;
  }
  if (!value.is_object()) return;
  // Assigning by key keeps the last value: {"a":1,"a":2} becomes {"a":2}. The recursion runs on
  // the collapsed object, so values that lost are not visited.
  core::Json collapsed = core::Json::object();
  for (auto& [key, member] : value.items()) collapsed[key] = std::move(member);
  for (auto& [key, member] : collapsed.items()) keep_last_of_repeated_keys(member);
  value = std::move(collapsed);
}

// Besides true, the integer 1 and the text "true" in any letter case mark a thought; 1.0, "1" and
// null do not. The strict reading fails on such spellings, so the flag is read from the generic
// value. Without the member, the text belongs to the answer.
bool is_thought(const core::Json& part) {
  const core::Json* thought = core::find_member(part, "thought");
  if (!thought) return false;
  if (thought->is_boolean()) return thought->get<bool>();
  if (thought->is_number_integer() || thought->is_number_unsigned()) return *thought == 1;
  return thought->is_string() && core::ascii_lower(thought->get_ref<const std::string&>()) == "true";
}

// The signature under `owner`: "thoughtSignature", else "thought_signature",
// when that key holds a text.
std::optional<std::string> signature_in(const core::Json& owner) {
  for (const char* key : {"thoughtSignature", "thought_signature"}) {
    // The first key present decides, whatever its type: a thoughtSignature of 5 gives none even
    // when thought_signature holds a text.
    if (const core::Json* found = core::find_member(owner, key)) {
      if (found->is_string()) return found->get<std::string>();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Builds a usable call even from an incomplete part: without a text as name it is called "tool",
// and absent or null args become "{}". The id is made here; one sent in the answer is not read.
AiToolCall tool_call_of(const core::Json& part, const core::Json& call) {
  const core::Json* name = core::find_member(call, "name");
  const core::Json* args = core::find_member(call, "args");
  // The part's own signature goes before the call's. An empty one on the part still keeps the
  // call's from being looked up and is then dropped, so a stored signature is never empty text.
  std::optional<std::string> signature = signature_in(part);
  if (!signature) signature = signature_in(call);
  if (signature && signature->empty()) signature.reset();
  return AiToolCall{.id = new_tool_call_id(),
                    .name = name && name->is_string() ? name->get<std::string>() : "tool",
                    .arguments = args && !args->is_null() ? args->dump() : "{}",
                    .thought_signature = std::move(signature)};
}

// The first element of "candidates" when it is an object.
const core::Json* first_candidate(const core::Json& value) {
  const core::Json* candidates = core::find_member(value, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) return nullptr;
  const core::Json& first = candidates->front();
  return first.is_object() ? &first : nullptr;
}

std::string quoted_text(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// The retry flag a status in parentheses in `message` gives; none without one.
std::optional<bool> retry_of_status_in(std::string_view message) {
  const std::size_t open = message.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = message.find(')', open);
  if (close == std::string_view::npos) return std::nullopt;
  // Only the first pair of parentheses is read, and it must hold nothing but a number: "(503)" and
  // "( +429 )" give true, "(404)" gives false, "(503 busy)" and "(70000)", too large for 16 bits,
  // give none.
  std::string_view number = core::trim_unicode_white_space(message.substr(open + 1, close - open - 1));
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint16_t status = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), status);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return status >= 500 || status == 429;
}

}  // namespace

std::optional<std::string> append_stream_text(std::vector<std::string>& parts, std::string_view text) {
  // Resends are judged against the whole stored text, not its last piece, so it is joined first.
  // An empty text with nothing stored equals it and adds nothing.
  std::string stored;
  for (const std::string& part : parts) stored += part;
  if (text == stored) return std::nullopt;
  if (parts.empty()) {
    parts.emplace_back(text);
    return std::string(text);
  }
  if (text.size() > stored.size()) {
    if (text.starts_with(stored)) {
      // With "Hel" stored, "Hello" replaces it and "lo" is shown. The parts collapse into one, so
      // that their concatenation stays the answer and no piece counts twice.
      parts.assign(1, std::string(text));
      return std::string(text.substr(stored.size()));
    }
    parts.emplace_back(text);
    return std::string(text);
  }
  // Here the text is no longer than the stored one; when it equals the end, it counts as a repeat:
  // "lo" after "Hello" shows nothing.
  if (std::string_view(stored).ends_with(text)) return std::nullopt;
  parts.emplace_back(text);
  return std::string(text);
}

std::optional<GeminiAttemptError> provider_error_json(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const core::Json* code = core::find_member(value, "code");
  if (code && code->is_string() && (*code == "provider_network" || *code == "provider_error")) {
    const core::Json* detail = core::find_member(value, "detail");
    const std::string message = detail && detail->is_string() ? detail->get<std::string>() : "Provider error";
    // A status in the detail goes before the code: provider_error with "busy (503)" is retried,
    // provider_network with "gone (404)" is not, and without a status only provider_network is.
    // The status is read before the message is redacted.
    const bool retry = retry_of_status_in(message).value_or(*code == "provider_network");
    return GeminiAttemptError{.message = core::redact_secrets(message), .retry = retry};
  }
  const core::Json* error = core::find_member(value, "error");
  // An "error" that is no object, such as a plain text, still counts as a failure: it keeps the
  // default message and is not retried.
  if (!error) return std::nullopt;
  std::string message = "Provider error";
  bool retry = false;
  if (error->is_object()) {
    if (const core::Json* text = core::find_member(*error, "message"); text && text->is_string()) {
      message = text->get<std::string>();
    }
    if (const core::Json* status = core::find_member(*error, "code");
        status && status->is_number_unsigned() && status->get<std::uint64_t>() < 65536) {
      const std::uint64_t number = status->get<std::uint64_t>();
      retry = number >= 500 || number == 429;
    }
  }
  return GeminiAttemptError{.message = core::redact_secrets(message), .retry = retry};
}

std::vector<std::string> collect_part_keys(const core::Json& parts) {
  std::vector<std::string> keys;
  if (!parts.is_array()) return keys;
  for (const core::Json& part : parts) {
    if (!part.is_object()) continue;
    for (const auto& [key, member] : part.items()) keys.push_back(key);
  }
  return keys;
}

std::optional<GeminiAttemptError> handle_gemini_sse_event(std::string_view line, std::string_view model,
                                                          StreamDeltaSink& sink, GeminiStreamState& state,
                                                          bool* delta_shown) {
  if (line.size() < 5 || !line.starts_with("data:")) return std::nullopt;
  const std::string_view payload = core::trim_unicode_white_space(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  core::Json value;
  try {
    value = core::parse_json(payload);
  } catch (const core::JsonReadError& error) {
    return GeminiAttemptError{
        .message = fmt::format("Gemini stream parse error [model={}]: {}", model, core::redact_secrets(error.what())),
        .retry = false};
  }
  keep_last_of_repeated_keys(value);
  if (auto provider_error = provider_error_json(value)) {
    core::log_line("ai-reasoning", fmt::format("provider error in stream [model={}] retryable={} detail={}", model,
                                               provider_error->retry, quoted_text(provider_error->message)));
    return GeminiAttemptError{.message = fmt::format("{} [model={}]", provider_error->message, model),
                              .retry = provider_error->retry};
  }
  try {
    // The reading is complete before the first assignment, so an event that fails it changes none
    // of these. Usage is replaced, not added up, and a finish reason stays when later events carry
    // none.
    const GenerateResponse response = core::read_json_value<GenerateResponse>(value);
    if (response.prompt_feedback) state.block_reason = response.prompt_feedback->block_reason;
    if (response.usage_metadata) state.usage = response.usage_metadata;
    if (response.candidates && !response.candidates->empty() && response.candidates->front().finish_reason) {
      state.finish_reason = response.candidates->front().finish_reason;
    }
  } catch (const core::JsonReadError&) {
    // Still searched for parts below; its counts and reasons are not taken.
  }
  const core::Json* candidate = first_candidate(value);
  const core::Json* content = candidate ? core::find_member(*candidate, "content") : nullptr;
  const core::Json* parts_found = content && content->is_object() ? core::find_member(*content, "parts") : nullptr;
  if (!parts_found || !parts_found->is_array()) return std::nullopt;
  const core::Json& parts = *parts_found;
  if (state.answer_parts.empty() && state.thought_parts.empty() && state.tool_calls.empty()) {
    const std::vector<std::string> keys = collect_part_keys(parts);
    if (!keys.empty()) {
      const core::Json* finish_found = core::find_member(*candidate, "finishReason");
      const std::string finish = finish_found ? "Some(" + finish_found->dump() + ")" : "None";
      core::log_line("ai-reasoning",
                     fmt::format("gemini first SSE part keys={} finish={}", core::Json(keys).dump(), finish));
    }
  }
  for (const core::Json& part : parts) {
    if (!part.is_object()) continue;
    const core::Json* text = core::find_member(part, "text");
    if (text && text->is_string() && !text->get_ref<const std::string&>().empty()) {
      const std::string& received = text->get_ref<const std::string&>();
      const bool thought = is_thought(part);
      if (auto shown = append_stream_text(thought ? state.thought_parts : state.answer_parts, received)) {
        if (thought) {
          core::log_line("ai-reasoning", fmt::format("gemini Thought chunk len={} preview={}", shown->size(),
                                                     quoted_text(core::first_characters(*shown, 120))));
        }
        // Set before the hand-over, so that a sink that throws leaves the text counted as shown.
        if (delta_shown) *delta_shown = true;
        emit_gemini_stream_delta(sink, thought ? StreamEventKind::kThought : StreamEventKind::kDelta, *shown);
      }
    }
    const core::Json* call = core::find_member(part, "functionCall");
    if (!call) call = core::find_member(part, "function_call");
    if (call) state.tool_calls.push_back(tool_call_of(part, *call));
  }
  return std::nullopt;
}

}  // namespace quorvel::ai
