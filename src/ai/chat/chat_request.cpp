/*
 * Converts front-end input through the descriptions in the header: a whole request from parsed
 * JSON, and a provider from its exact name.
 */
#include "ai/chat/chat_request.hpp"

#include <stdexcept>

#include "core/json.hpp"

namespace quorvel::ai {

AiChatRequest deserialize_ai_chat_request(const nlohmann::ordered_json& value) {
  return core::read_json_value<AiChatRequest>(value);
}

AiProvider parse_ai_provider(std::string_view text) {
  if (auto provider = core::enum_from_text<AiProvider>(text)) return *provider;
  throw std::invalid_argument("Unknown AI provider: " + std::string(text));
}

}  // namespace quorvel::ai
