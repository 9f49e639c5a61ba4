/*
 * Defines the data of one chat turn and, beside each type, a constexpr description that ties its
 * members to JSON keys or texts. The descriptions are picked by the type of an unused pointer
 * argument, so generic code can find them without an object. The types nest: a request holds
 * messages and tool definitions, and a message holds tool calls and metadata. A new member needs
 * an entry in its type's description as well, or the JSON code does not know it.
 */
#pragma once
// The chat request of one model turn, as the front end sends it as the
// `request` argument of the chat commands. The back end keeps no
// conversation between turns: everything a turn needs arrives here. Read with
// the record rules of core/json.hpp (object or positional array form).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace quorvel::ai {

enum class AiProvider { kOpenAi, kGemini };

// These texts are the outside names of the providers. parse_ai_provider goes through the same
// table, so a name added here is accepted there too.
constexpr auto enum_description(const AiProvider*) {
  return core::describe_enum<AiProvider, 2>("AiProvider",
                                         {{{AiProvider::kOpenAi, "openai"}, {AiProvider::kGemini, "gemini"}}});
}

enum class AiChatAction { kGenerate, kExplain, kFix, kOptimize, kChange, kFreeform, kAgent, kQuery, kPlan, kDesign };

constexpr auto enum_description(const AiChatAction*) {
  using A = AiChatAction;
  // The count in the template argument has to follow the table, so adding an action means a new
  // enumerator, a new row and 11 here.
  return core::describe_enum<A, 10>("AiChatAction", {{{A::kGenerate, "generate"},
                                                  {A::kExplain, "explain"},
                                                  {A::kFix, "fix"},
                                                  {A::kOptimize, "optimize"},
                                                  {A::kChange, "change"},
                                                  {A::kFreeform, "freeform"},
                                                  {A::kAgent, "agent"},
                                                  {A::kQuery, "query"},
                                                  {A::kPlan, "plan"},
                                                  {A::kDesign, "design"}}});
}

// A tool call the model asked for; `arguments` is the JSON text of the
// arguments, not a nested value.
struct AiToolCall {
  // Links the call to its result: the message with the tool's answer names this id in its
  // tool_call_id.
  std::string id{};
  std::string name{};
  // Being text, it appears escaped inside the request, for example "{\"limit\":5}", and needs a
  // parse of its own before use.
  std::string arguments{};
  // Gemini can attach such a signature to a call and expects it back unchanged in later turns. As
  // no conversation is kept here, it has to survive the trip through the front end.
  std::optional<std::string> thought_signature{};
  bool operator==(const AiToolCall&) const = default;
};

// The first three keys must be present, while a missing signature is left out of the written JSON
// altogether.
constexpr auto record_description(const AiToolCall*) {
  return core::describe_record<AiToolCall>(
      "AiToolCall", core::required("id", &AiToolCall::id), core::required("name", &AiToolCall::name),
      core::required("arguments", &AiToolCall::arguments),
      core::omit_if_none("thoughtSignature", &AiToolCall::thought_signature));
}

// A tool offered to the model, which refers to it by name in AiToolCall.
struct AiToolDefinition {
  std::string name{};
  std::string description{};
  core::RawJson parameters{};  // a JSON Schema, passed on unchanged; null is a value
  bool operator==(const AiToolDefinition&) const = default;
};

// All three keys are required, so a tool without parameters has to say so with an explicit value.
constexpr auto record_description(const AiToolDefinition*) {
  return core::describe_record<AiToolDefinition>("AiToolDefinition",
                                                 core::required("name", &AiToolDefinition::name),
                                                 core::required("description", &AiToolDefinition::description),
                                                 core::required("parameters", &AiToolDefinition::parameters));
}

// Token counts attached to a message of the history, not those of the reply being produced.
struct AiMessageTokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> attempt{};
  bool operator==(const AiMessageTokenUsage&) const = default;
};

constexpr auto record_description(const AiMessageTokenUsage*) {
  using U = AiMessageTokenUsage;
  // Once a usage object is given, both counts are required: the zero defaults serve objects built
  // in C++ and do not fill in a missing key. Only attempt may be absent.
  return core::describe_record<U>("AiMessageTokenUsage", core::required("inputTokens", &U::input_tokens),
                                  core::required("outputTokens", &U::output_tokens),
                                  core::field("attempt", &U::attempt));
}

// Both members are optional, so an empty object is valid metadata and differs from having no
// metadata.
struct AiMessageMeta {
  std::optional<std::string> kind{};
  std::optional<AiMessageTokenUsage> token_usage{};
  bool operator==(const AiMessageMeta&) const = default;
};

constexpr auto record_description(const AiMessageMeta*) {
  return core::describe_record<AiMessageMeta>("AiMessageMeta", core::field("kind", &AiMessageMeta::kind),
                                              core::field("tokenUsage", &AiMessageMeta::token_usage));
}

// One entry of the conversation. A single struct serves all roles, so the optional members depend
// on the role: tool_calls belongs to an assistant message, tool_call_id to a tool result.
struct AiMessage {
  std::string role{};  // "user", "assistant" or "tool"
  // Not a required key, because an assistant message that only calls tools may have no text.
  std::string content{};
  std::optional<AiMessageMeta> meta{};
  // Absent and empty are different values here and compare unequal.
  std::optional<std::vector<AiToolCall>> tool_calls{};
  std::optional<std::string> tool_call_id{};
  std::optional<std::string> name{};
  bool operator==(const AiMessage&) const = default;
};

// meta may be missing from an object but must hold its place in the array form, where the entries
// after it are found by position.
constexpr auto record_description(const AiMessage*) {
  return core::describe_record<AiMessage>(
      "AiMessage", core::required("role", &AiMessage::role), core::field("content", &AiMessage::content),
      core::required_in_array("meta", &AiMessage::meta), core::field("toolCalls", &AiMessage::tool_calls),
      core::field("toolCallId", &AiMessage::tool_call_id), core::field("name", &AiMessage::name));
}

// The defaults matter in two ways: for keys the description does not require they are the value of
// a missing key, and for the required ones they only serve requests built in C++.
struct AiChatRequest {
  AiProvider provider = AiProvider::kOpenAi;
  std::string model{};
  AiChatAction action = AiChatAction::kGenerate;
  std::vector<AiMessage> messages{};
  std::optional<std::string> sql_context{};
  std::string schema_context{};
  std::string learned_context{};
  // The one flag that starts as true, so a request that omits it gets true, not false.
  bool schema_in_system = true;
  // Besides naming the database, it decides the SQL dialect that run_ai_chat_once uses to unmask
  // the reply.
  std::string db_type{};
  std::string engine_label{};
  std::string engine_version{};
  std::string language{};  // the UI language code, such as "en" or "es"
  std::string timezone{};
  std::string local_date{};
  std::string local_time{};
  std::string utc_offset{};
  std::optional<std::string> error_message{};
  // Present (even empty) replaces the built-in tool selection.
  std::optional<std::vector<AiToolDefinition>> tools{};
  // When absent, run_ai_chat_once uses "auto" if any tools were selected and "none" otherwise.
  std::optional<std::string> tool_choice{};
  std::optional<std::string> followup{};
  std::optional<std::string> tool_set{};
  std::optional<std::string> usage_feature{};
  std::optional<std::string> thinking{};
  // This flag and the five after it start as false, so a caller has to ask for each behaviour
  // explicitly.
  bool response_json = false;
  bool response_summary = false;
  bool response_developer = false;
  bool control_tools = false;
  bool hide_thoughts = false;
  bool offer_dashboard = false;
  std::vector<std::string> agent_flags{};
  bool operator==(const AiChatRequest&) const = default;
};

constexpr auto record_description(const AiChatRequest*) {
  using R = AiChatRequest;
  // The order of the entries is part of the format, since the array form has no keys: provider is
  // at index 0, model at 1, action at 2, messages at 3 and sqlContext at 4. An entry inserted in
  // the middle would shift all later ones, so add new ones after agentFlags. sqlContext and
  // errorMessage may be missing from an object but need their place in an array.
  return core::describe_record<R>(
      "AiChatRequest", core::required("provider", &R::provider), core::required("model", &R::model),
      core::required("action", &R::action), core::required("messages", &R::messages),
      core::required_in_array("sqlContext", &R::sql_context), core::required("schemaContext", &R::schema_context),
      core::field("learnedContext", &R::learned_context), core::field("schemaInSystem", &R::schema_in_system),
      core::required("dbType", &R::db_type), core::field("engineLabel", &R::engine_label),
      core::field("engineVersion", &R::engine_version), core::required("language", &R::language),
      core::field("timezone", &R::timezone), core::field("localDate", &R::local_date),
      core::field("localTime", &R::local_time), core::field("utcOffset", &R::utc_offset),
      core::required_in_array("errorMessage", &R::error_message), core::field("tools", &R::tools),
      core::field("toolChoice", &R::tool_choice), core::field("followup", &R::followup),
      core::field("toolSet", &R::tool_set), core::field("usageFeature", &R::usage_feature),
      core::field("thinking", &R::thinking), core::field("responseJson", &R::response_json),
      core::field("responseSummary", &R::response_summary),
      core::field("responseDeveloper", &R::response_developer), core::field("controlTools", &R::control_tools),
      core::field("hideThoughts", &R::hide_thoughts), core::field("offerDashboard", &R::offer_dashboard),
      core::field("agentFlags", &R::agent_flags));
}

// Reads the parsed `request` argument. Throws core::JsonReadError with the
// reader's one-line message.
AiChatRequest deserialize_ai_chat_request(const nlohmann::ordered_json& value);

// "openai" or "gemini", exactly; else throws std::invalid_argument
// "Unknown AI provider: {}".
AiProvider parse_ai_provider(std::string_view text);

}  // namespace quorvel::ai
