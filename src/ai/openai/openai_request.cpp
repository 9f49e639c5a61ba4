/*
 * Builds the body of a chat-completions call and writes it as JSON. build_openai_chat_request
 * reduces the model name to a family, lets the family decide the reasoning, token-limit and
 * temperature fields, and gathers the result in an OpenAiChatRequest. serialize_openai_request
 * then turns that record into text and leaves out optional fields that are not set. Messages and
 * schemas travel between the two steps as raw JSON text and are parsed again on writing. The
 * prompt-cache key depends on the family and the start of the system prompt, not on the messages.
 */
#include "ai/openai/openai_request.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "ai/gemini/gemini_request.hpp"
#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

// What a reasoning family is sent: its effort, and whether the caller's token limit is passed on.
struct Reasoning {
  std::optional<std::string> effort{};
  bool token_limit = true;  // false: neither limit key is sent
};

// None for a family that does not reason.
std::optional<Reasoning> reasoning_of(std::string_view family) {
  // Prefix tests that expect the normalised family: "gpt-5-mini" matches, but a raw "org/gpt-5"
  // would not.
  const bool reasons = family.starts_with("gpt-5") || family.starts_with("gpt-6") || family.starts_with("o1") ||
                       family.starts_with("o3") || family.starts_with("o4");
  if (!reasons) return std::nullopt;
  // The narrower prefix has to come first: "gpt-6-luna" also starts with "gpt-6" and would
  // otherwise get effort "low" and a token limit.
  if (family.starts_with("gpt-6-luna")) return Reasoning{"none", false};
  if (family.starts_with("gpt-6")) return Reasoning{"low", true};
  // Matches a dot followed by a digit: "gpt-5.1" has size 7 and '1' at index 6. The size test
  // keeps index 6 in range for a bare "gpt-5.". As this runs before the test for "mini",
  // "gpt-5.1-mini" gets "none" and not "minimal".
  if (family.starts_with("gpt-5.") && family.size() > 6 && family[6] >= '0' && family[6] <= '9') {
    return Reasoning{"none", false};
  }
  if (family.find("nano") != std::string_view::npos || family.find("mini") != std::string_view::npos) {
    return Reasoning{"minimal", true};
  }
  return Reasoning{"low", true};
}

// Doubles the caller's limit, but never goes below 1024: 300 gives 1024 and 4000 gives 8000. From
// 2147483648 upwards the product would wrap around in 32 bits, so the largest 32-bit value is
// returned before multiplying.
std::uint32_t completion_limit(std::uint32_t limit) {
  if (limit >= 2'147'483'648U) return 4'294'967'295U;
  return std::max<std::uint32_t>(limit * 2, 1024);
}

// Hashes through OpenSSL's MAC interface. The unique_ptrs free both handles on the throwing paths
// too; a failed fetch or step ends in std::runtime_error.
std::uint64_t siphash_1_3(const std::string& message) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr), &EVP_MAC_free);
  if (!mac) throw std::runtime_error("SipHash is not available");
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
  // OpenSSL's own defaults are a 16-byte result with 2 and 4 rounds, so all three values are set.
  // The parameters hold pointers to these variables, which must therefore outlive EVP_MAC_init.
  unsigned int size = 8;
  unsigned int compression_rounds = 1;
  unsigned int finalisation_rounds = 3;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalisation_rounds),
                               OSSL_PARAM_construct_end()};
  const std::array<unsigned char, 16> zero_key{};
  std::array<unsigned char, 8> digest{};
  std::size_t written = 0;
  // The chain runs init, update and final in this order and stops at the first failure. The check
  // of written confirms that the requested 8-byte size took effect.
  if (!context || EVP_MAC_init(context.get(), zero_key.data(), zero_key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(context.get(), digest.data(), &written, digest.size()) != 1 || written != 8) {
    throw std::runtime_error("SipHash failed");
  }
  std::uint64_t value = 0;  // the digest is the 64-bit result, least significant byte first
  // Runs from the last byte down, so byte 0 ends up lowest whatever the machine's byte order: 01
  // 02 followed by zeros gives 0x0201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  return value;
}

// Writes one message in wire form. A role other than "assistant" or "tool", even "system", goes
// out as "user".
core::Json message_json(const AiMessage& message) {
  core::Json json = core::Json::object();
  if (message.role == "assistant") {
    json["role"] = "assistant";
    json["content"] = message.content;
    // An empty list leaves the key out instead of sending an empty array.
    if (message.tool_calls && !message.tool_calls->empty()) {
      core::Json calls = core::Json::array();
      for (const AiToolCall& call : *message.tool_calls) {
        core::Json item = core::Json::object();
        item["id"] = call.id;
        item["type"] = "function";
        item["function"]["name"] = call.name;
        // Stays a string holding JSON text, not a nested object.
        item["function"]["arguments"] = call.arguments;
        calls.push_back(std::move(item));
      }
      json["tool_calls"] = std::move(calls);
    }
  } else if (message.role == "tool") {
    json["role"] = "tool";
    json["tool_call_id"] = message.tool_call_id.value_or("");
    json["content"] = message.content;
  } else {
    json["role"] = "user";
    json["content"] = message.content;
  }
  return json;
}

}  // namespace

// "Org/FT:GPT-4o-mini:team" becomes "gpt-4o-mini". The "ft:" prefix must go before the cut at the
// colon, or only "ft" would remain.
std::string openai_model_family(std::string_view model) {
  std::string family = core::ascii_lower(core::trim_unicode_white_space(model));
  if (const auto slash = family.rfind('/'); slash != std::string::npos) family.erase(0, slash + 1);
  if (family.starts_with("ft:")) family.erase(0, 3);
  if (const auto colon = family.find(':'); colon != std::string::npos) family.erase(colon);
  return family;
}

std::string openai_prompt_cache_key(std::string_view family, std::string_view system_prompt) {
  std::string message(family);
  // The byte 0xFF does not occur in UTF-8 text, so it marks the border between family and prompt
  // unambiguously.
  message.push_back('\xFF');
  message.append(core::first_characters(system_prompt, 1024));
  message.push_back('\xFF');
  char hex[17];
  // Zero-padded to 16 digits, so the key has a fixed length of 24 characters; the buffer's 17th
  // byte is for the terminator.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash_1_3(message)));
  return "quorvel-" + std::string(hex);
}

core::RawJson openai_json_schema_format(std::string_view name, const core::RawJson& schema) {
  core::Json format = core::Json::object();
  format["type"] = "json_schema";
  format["json_schema"]["name"] = name;
  format["json_schema"]["strict"] = true;
  // Parsed so that the schema is nested as JSON; the bare text would be sent as a quoted string.
  format["json_schema"]["schema"] = core::parse_json(schema.text);
  return core::RawJson{format.dump()};
}

std::string openai_system_text(std::string_view system_prompt) {
  std::string text(system_prompt);
  const std::size_t at = text.find(kTurnContextMarker);
  if (at != std::string::npos) text.replace(at, kTurnContextMarker.size(), "\n");
  return text;
}

OpenAiChatRequest build_openai_chat_request(std::string_view model, std::string_view system_prompt,
                                            const std::vector<AiMessage>& messages,
                                            const std::vector<AiToolDefinition>& tools, std::string_view tool_choice,
                                            bool stream, std::optional<std::uint32_t> max_tokens,
                                            const std::optional<core::RawJson>& response_format) {
  // The family only steers the choices below; the model name itself is sent as the caller gave it.
  const std::string family = openai_model_family(model);
  OpenAiChatRequest request{.model = std::string(model)};

  core::Json list = core::Json::array();
  core::Json system = core::Json::object();
  system["role"] = "system";
  system["content"] = system_prompt;
  list.push_back(std::move(system));
  for (const AiMessage& message : messages) list.push_back(message_json(message));
  request.messages = core::RawJson{list.dump()};

  // With a limit of 300, "gpt-5-mini" gets effort "minimal" and max_completion_tokens 1024,
  // "gpt-5.1" gets effort "none" and no limit, and "gpt-4o" gets temperature 0.2 and max_tokens
  // 300.
  if (const auto reasoning = reasoning_of(family)) {
    request.reasoning_effort = reasoning->effort;
    if (reasoning->token_limit && max_tokens) request.max_completion_tokens = completion_limit(*max_tokens);
  } else {
    request.temperature = 0.2F;
    request.max_tokens = max_tokens;
  }
  request.response_format = response_format;
  request.prompt_cache_key = openai_prompt_cache_key(family, system_prompt);
  if (family.starts_with("gpt-6-luna")) request.service_tier = "fast";
  // With no tools or the choice "none", both fields stay unset. A choice other than "required" is
  // sent as "auto".
  if (!tools.empty() && tool_choice != "none") {
    request.tools = tools;
    request.tool_choice = tool_choice == "required" ? "required" : "auto";
  }
  request.stream = stream;
  return request;
}

std::string serialize_openai_request(const OpenAiChatRequest& request) {
  core::Json json = core::Json::object();
  json["model"] = request.model;
  json["messages"] = core::parse_json(request.messages.text);
  if (request.temperature) json["temperature"] = static_cast<double>(*request.temperature);
  if (request.max_tokens) json["max_tokens"] = *request.max_tokens;
  if (request.max_completion_tokens) json["max_completion_tokens"] = *request.max_completion_tokens;
  if (request.reasoning_effort) json["reasoning_effort"] = *request.reasoning_effort;
  if (request.response_format) json["response_format"] = core::parse_json(request.response_format->text);
  json["prompt_cache_key"] = request.prompt_cache_key;
  if (request.service_tier) json["service_tier"] = *request.service_tier;
  if (request.tools) {
    core::Json tools = core::Json::array();
    for (const AiToolDefinition& tool : *request.tools) {
      core::Json item = core::Json::object();
      item["type"] = "function";
      item["function"]["name"] = tool.name;
      item["function"]["description"] = tool.description;
      item["function"]["parameters"] = core::parse_json(tool.parameters.text);
      tools.push_back(std::move(item));
    }
    json["tools"] = std::move(tools);
  }
  if (request.tool_choice) json["tool_choice"] = *request.tool_choice;
  if (request.stream) {
    json["stream"] = true;
    // The stream reader takes its token counts from the usage chunk that this option requests.
    json["stream_options"]["include_usage"] = true;
  }
  return json.dump();
}

}  // namespace quorvel::ai
