/*
 * Converts provider-neutral chat messages, tools and options into a GeminiRequest, and writes such
 * a request as JSON. Messages pass through three steps whose order matters: conversion to
 * contents, merging of neighbours with the same role, and repair of call and response pairs, which
 * looks just at the content directly before. The per-turn context is put in front after that, so
 * it cannot disturb the repair. Tool arguments, results and schemas travel as raw JSON text and
 * are parsed again when the request is written. The functions share no changing state.
 */
#include "ai/gemini/gemini_request.hpp"

#include <algorithm>
#include <array>

#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

// The turn context is sent inside a user content, so this line tells the model that the user did
// not write it.
constexpr std::string_view kTurnContextHeader =
    "# Turn context \xE2\x80\x94 provided by Quorvel for this turn, not written by the user";
constexpr std::string_view kUnknownSignature = "skip_thought_signature_validator";

GeminiPart text_part(std::string text) { return GeminiPart{.text = std::move(text)}; }

// The result is valid JSON either way, which raw() relies on when the request is written. As a
// tool result, the text done is not JSON and becomes an object with "result" set to "done", while
// a JSON object passes through as itself.
core::RawJson json_or(std::string_view text, const core::Json& fallback) {
  try {
    return core::RawJson{core::parse_json(text).dump()};
  } catch (const core::JsonReadError&) {
    return core::RawJson{fallback.dump()};
  }
}

bool has_call(const GeminiContent& content) {
  for (const GeminiPart& part : content.parts) {
    if (part.function_call) return true;
  }
  return false;
}

bool has_response(const GeminiContent& content) {
  for (const GeminiPart& part : content.parts) {
    if (part.function_response) return true;
  }
  return false;
}

bool is_model(const GeminiContent& content) { return content.role == "model"; }

// A message with tool calls is sent as its calls alone, without its text. A message with neither
// gives a content without parts, which convert_messages leaves out.
GeminiContent assistant_content(const AiMessage& message) {
  GeminiContent content{.role = "model"};
  if (message.tool_calls && !message.tool_calls->empty()) {
    bool first = true;
    for (const AiToolCall& call : *message.tool_calls) {
      GeminiPart part{.function_call = GeminiFunctionCall{.name = call.name,
                                                         .args = json_or(call.arguments, core::Json::object())}};
      if (call.thought_signature) {
        part.thought_signature = call.thought_signature;
      } else if (first) {
        part.thought_signature = std::string(kUnknownSignature);
      }
      first = false;
      content.parts.push_back(std::move(part));
    }
  } else if (!message.content.empty()) {
    content.parts.push_back(text_part(message.content));
  }
  return content;
}

GeminiPart function_response_part(const AiMessage& message) {
  core::Json fallback = core::Json::object();
  fallback["result"] = message.content;
  return GeminiPart{.function_response = GeminiFunctionResponse{.name = message.name.value_or("tool"),
                                                               .response = json_or(message.content, fallback)}};
}

std::vector<GeminiContent> convert_messages(const std::vector<AiMessage>& messages) {
  std::vector<GeminiContent> contents;
  // The loop header does not advance i because the tool branch consumes a whole run of messages
  // itself.
  for (std::size_t i = 0; i < messages.size();) {
    const AiMessage& message = messages[i];
    if (message.role == "assistant") {
      GeminiContent content = assistant_content(message);
      if (!content.parts.empty()) contents.push_back(std::move(content));
      ++i;
    } else if (message.role == "tool") {
      // Results of parallel calls belong in one content, right after the model content that made
      // the calls. Two tool messages followed by a user message give one user content with two
      // responses and then the text; blank user texts are skipped.
      GeminiContent content{.role = "user"};
      for (; i < messages.size() && messages[i].role == "tool"; ++i) content.parts.push_back(function_response_part(messages[i]));
      for (; i < messages.size() && messages[i].role == "user"; ++i) {
        if (!core::is_blank(messages[i].content)) content.parts.push_back(text_part(messages[i].content));
      }
      contents.push_back(std::move(content));
    } else {
      // Any role other than "assistant" and "tool" ends up here and is sent as user text.
      contents.push_back(GeminiContent{.role = "user", .parts = {text_part(message.content)}});
      ++i;
    }
  }
  return contents;
}

// Joins neighbours so that user and model contents alternate afterwards; a missing role counts as
// user. User "a", user "b", model "c" becomes a user content with two parts and a model content.
// This must run before repair_pairs, which expects a response directly behind its call.
std::vector<GeminiContent> merge_same_roles(std::vector<GeminiContent> contents) {
  std::vector<GeminiContent> merged;
  for (GeminiContent& content : contents) {
    if (!merged.empty() && merged.back().role.value_or("user") == content.role.value_or("user")) {
      for (GeminiPart& part : content.parts) merged.back().parts.push_back(std::move(part));
    } else {
      merged.push_back(std::move(content));
    }
  }
  return merged;
}

std::string result_text(const GeminiFunctionResponse& response) {
  return "[Result of " + response.name + "] " + response.response.text;
}

// Calls and responses must come in pairs: leading calls go, responses that
// lost their call become text, and a trailing call without an answer is not
// sent.
std::vector<GeminiContent> repair_pairs(std::vector<GeminiContent> contents) {
  std::vector<GeminiContent> output;
  bool dropped_leading_calls = false;
  for (GeminiContent& content : contents) {
    if (is_model(content) && has_call(content)) {
      // Nothing has been kept yet, so these calls have no user content before them. Other parts of
      // the content, such as text, stay.
      if (output.empty()) {
        std::erase_if(content.parts, [](const GeminiPart& part) { return part.function_call.has_value(); });
        dropped_leading_calls = true;
        if (!content.parts.empty()) output.push_back(std::move(content));
      } else {
        dropped_leading_calls = false;
        output.push_back(std::move(content));
      }
    } else if (has_response(content)) {
      // A response counts as answered just when the content right before it is a model content
      // with calls. Otherwise it becomes plain text, so the result still reaches the model: after
      // a dropped leading call to lookup, its response reads "[Result of lookup] ..." in a user
      // content.
      const bool answered = !dropped_leading_calls && !output.empty() && is_model(output.back()) && has_call(output.back());
      if (!answered) {
        for (GeminiPart& part : content.parts) {
          if (part.function_response) part = text_part(result_text(*part.function_response));
        }
      }
      dropped_leading_calls = false;
      output.push_back(std::move(content));
    } else {
      output.push_back(std::move(content));
    }
  }
  if (!output.empty() && is_model(output.back()) && has_call(output.back())) output.pop_back();
  // Reached when the history held nothing but leading calls, for example a single assistant
  // message with one call. Dropping a trailing call cannot empty the list, because a content with
  // calls is kept only behind another one.
  if (output.empty()) output.push_back(GeminiContent{.role = "user", .parts = {text_part("Continue.")}});
  return output;
}

// Rebuilds the value without the rejected keys at every depth, including inside arrays such as
// anyOf. An object schema with "type" and "additionalProperties" keeps just "type".
core::Json sanitized(const core::Json& value) {
  static constexpr std::array<std::string_view, 5> kRejected = {"$id", "$schema", "patternProperties",
                                                                 "unevaluatedProperties", "additionalProperties"};
  if (value.is_array()) {
    core::Json copy = core::Json::array();
    for (const core::Json& element : value) copy.push_back(sanitized(element));
    return copy;
  }
  if (value.is_object()) {
    core::Json copy = core::Json::object();
    for (const auto& [key, member] : value.items()) {
      if (std::find(kRejected.begin(), kRejected.end(), key) == kRejected.end()) copy[key] = sanitized(member);
    }
    return copy;
  }
  return value;
}

// Parsing makes the text a nested JSON value instead of a quoted string. Text that is not JSON
// throws, which build_gemini_request lets through for tool parameters.
core::Json raw(const core::RawJson& value) { return core::parse_json(value.text); }

core::Json part_json(const GeminiPart& part) {
  core::Json json = core::Json::object();
  if (part.text) json["text"] = *part.text;
  if (part.thought) json["thought"] = *part.thought;
  if (part.function_call) {
    core::Json call = core::Json::object();
    call["name"] = part.function_call->name;
    call["args"] = raw(part.function_call->args);
    if (part.function_call->thought_signature) call["thought_signature"] = *part.function_call->thought_signature;
    json["functionCall"] = std::move(call);
  }
  if (part.function_response) {
    core::Json response = core::Json::object();
    response["name"] = part.function_response->name;
    response["response"] = raw(part.function_response->response);
    json["functionResponse"] = std::move(response);
  }
  if (part.thought_signature) json["thoughtSignature"] = *part.thought_signature;
  return json;
}

core::Json parts_json(const std::vector<GeminiPart>& parts) {
  core::Json json = core::Json::array();
  for (const GeminiPart& part : parts) json.push_back(part_json(part));
  return json;
}

core::Json generation_json(const GeminiGenerationConfig& config) {
  core::Json json = core::Json::object();
  json["temperature"] = static_cast<double>(config.temperature);
  if (config.thinking_config) {
    core::Json thinking = core::Json::object();
    if (config.thinking_config->thinking_level) thinking["thinkingLevel"] = *config.thinking_config->thinking_level;
    if (config.thinking_config->thinking_budget) thinking["thinkingBudget"] = *config.thinking_config->thinking_budget;
    thinking["includeThoughts"] = config.thinking_config->include_thoughts;
    json["thinkingConfig"] = std::move(thinking);
  }
  if (config.max_output_tokens) json["maxOutputTokens"] = *config.max_output_tokens;
  if (config.response_mime_type) json["responseMimeType"] = *config.response_mime_type;
  if (config.response_schema) json["responseSchema"] = raw(*config.response_schema);
  return json;
}

}  // namespace

GeminiRequest build_gemini_request(std::string_view model, std::string_view system_prompt,
                                   const std::vector<AiMessage>& messages, const std::vector<AiToolDefinition>& tools,
                                   std::string_view tool_choice, const GeminiGenerationOptions& options) {
  GeminiRequest request;
  // With no tools or the choice "none", both tools and mode stay unset, so neither is written. Any
  // choice other than "required" gives AUTO.
  if (!tools.empty() && tool_choice != "none") {
    request.tool_mode = tool_choice == "required" ? "ANY" : "AUTO";
    request.tools.emplace();
    for (const AiToolDefinition& tool : tools) {
      request.tools->push_back(GeminiFunctionDeclaration{tool.name, tool.description, sanitize_gemini_schema(tool.parameters)});
    }
  }

  std::string_view system_text = system_prompt;
  std::string turn_context;
  // Text before the first marker is the system instruction, text after it the turn context; the
  // marker itself is not sent. This keeps per-turn text out of the system part, whose text
  // gemini_cache_key hashes, so the key can stay the same between turns.
  if (const auto marker = system_prompt.find(kTurnContextMarker); marker != std::string_view::npos) {
    system_text = system_prompt.substr(0, marker);
    turn_context = std::string(core::trim_unicode_white_space(system_prompt.substr(marker + kTurnContextMarker.size())));
  }

  if (messages.empty()) {
    request.contents.push_back(GeminiContent{.parts = {text_part("Hello")}});
  } else {
    std::vector<GeminiContent> contents = convert_messages(messages);
    if (!contents.empty()) contents = repair_pairs(merge_same_roles(std::move(contents)));
    request.contents = std::move(contents);
  }

  if (!turn_context.empty()) {
    GeminiPart part = text_part(std::string(kTurnContextHeader) + "\n" + turn_context);
    // The context joins an opening user content as its first part. If the conversation opens with
    // a model content, it gets a user content of its own in front. Inserting it before
    // repair_pairs would make leading calls look as if something preceded them.
    if (!request.contents.empty() && request.contents.front().role.value_or("user") == "user" &&
        !has_response(request.contents.front())) {
      auto& parts = request.contents.front().parts;
      parts.insert(parts.begin(), std::move(part));
    } else {
      request.contents.insert(request.contents.begin(), GeminiContent{.role = "user", .parts = {std::move(part)}});
    }
  }

  if (!core::is_blank(system_text)) request.system_instruction = std::vector<GeminiPart>{text_part(std::string(system_text))};
  request.generation_config = gemini_thinking_config(model, options);
  return request;
}

std::string serialize_gemini_request(const GeminiRequest& request) {
  core::Json json = core::Json::object();
  if (request.cached_content) json["cachedContent"] = *request.cached_content;
  if (request.system_instruction) {
    core::Json instruction = core::Json::object();
    instruction["parts"] = parts_json(*request.system_instruction);
    json["systemInstruction"] = std::move(instruction);
  }
  core::Json contents = core::Json::array();
  for (const GeminiContent& content : request.contents) {
    core::Json item = core::Json::object();
    if (content.role) item["role"] = *content.role;
    item["parts"] = parts_json(content.parts);
    contents.push_back(std::move(item));
  }
  json["contents"] = std::move(contents);
  if (request.tools) {
    core::Json declarations = core::Json::array();
    for (const GeminiFunctionDeclaration& declaration : *request.tools) {
      core::Json item = core::Json::object();
      item["name"] = declaration.name;
      item["description"] = declaration.description;
      item["parameters"] = raw(declaration.parameters);
      declarations.push_back(std::move(item));
    }
    // All declarations go into one tool entry, not one entry per function.
    core::Json tool = core::Json::object();
    tool["functionDeclarations"] = std::move(declarations);
    json["tools"] = core::Json::array({std::move(tool)});
  }
  if (request.tool_mode) json["toolConfig"]["functionCallingConfig"]["mode"] = *request.tool_mode;
  json["generationConfig"] = generation_json(request.generation_config);
  return json.dump();
}

GeminiGenerationConfig gemini_thinking_config(std::string_view model, const GeminiGenerationOptions& options) {
  const std::string name = core::unicode_lower(model);
  const auto contains = [&](std::string_view piece) { return name.find(piece) != std::string::npos; };
  // The level test wins over the budget test, so a model gets a thinking level or a thinking
  // budget but not both. A name matching neither, such as "gemini-2.0-flash", returns early
  // without a thinking config, yet with its token limit and JSON settings.
  const bool level_model =
      contains("gemini-3") || contains("3.1-flash") || contains("3.5-flash") || contains("gemini-flash-latest");
  const bool budget_model = !level_model && contains("2.5");

  GeminiGenerationConfig config;
  config.max_output_tokens = options.max_output_tokens;
  if (options.json_response) {
    config.response_mime_type = "application/json";
    config.response_schema = options.response_schema;
  }
  if (!level_model && !budget_model) return config;

  GeminiThinkingConfig thinking{.include_thoughts = !options.hide_thoughts};
  // The options are ranked: minimal_thinking beats low_thinking, which beats an explicit level.
  // Minimal also turns thoughts off even when hide_thoughts is false.
  if (options.minimal_thinking) {
    thinking.include_thoughts = false;
    if (level_model) {
      thinking.thinking_level = next_thinking_level("minimal", 0);
    } else {
      thinking.thinking_budget = 0;
    }
  } else if (options.low_thinking) {
    if (level_model) {
      thinking.thinking_level = next_thinking_level("minimal", 1);
    } else {
      // Half of the 512 used when no option is set; on level models low_thinking gives "low", the
      // same as the default.
      thinking.thinking_budget = 256;
    }
  } else if (options.thinking_level) {
    if (level_model) {
      thinking.thinking_level = *options.thinking_level;
    } else {
      thinking.thinking_budget = thinking_budget_for_level(*options.thinking_level);
    }
  } else if (level_model) {
    thinking.thinking_level = "low";
  } else {
    thinking.thinking_budget = 512;
  }
  config.thinking_config = thinking;
  return config;
}

core::RawJson sanitize_gemini_schema(const core::RawJson& schema) {
  return core::RawJson{sanitized(raw(schema)).dump()};
}

// Trimming comes first so that leading white space cannot hide the prefix: " models/abc " gives
// "abc". The match is case-sensitive and removes one prefix.
std::string strip_models_prefix(std::string_view model) {
  std::string_view name = core::trim_unicode_white_space(model);
  if (name.starts_with("models/")) name.remove_prefix(7);
  return std::string(name);
}

// Moves within the four levels and stops at the ends: "medium" with step 1 gives "high", and so
// does "high". An unknown level counts as "minimal".
std::string next_thinking_level(std::string_view level, int step) {
  static constexpr std::array<std::string_view, 4> kLevels = {"minimal", "low", "medium", "high"};
  int position = 0;
  for (int i = 0; i < 4; ++i) {
    if (kLevels[i] == level) position = i;
  }
  return std::string(kLevels[std::clamp(position + step, 0, 3)]);
}

// "low" and unknown levels share 512, the default budget. "minimal" gives 256 here, whereas the
// minimal_thinking option sets 0.
std::int32_t thinking_budget_for_level(std::string_view level) {
  if (level == "minimal") return 256;
  if (level == "medium") return 2048;
  if (level == "high") return 4096;
  return 512;
}

}  // namespace quorvel::ai
