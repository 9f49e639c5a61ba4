/*
 * Turns the outcome of an assistant command, a reply or an error, into the string handed back.
 */
#include "ai/chat/chat_reply.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/redact.hpp"

namespace quorvel::ai {

std::string write_ai_chat_reply_json(const AiChatReply& reply) { return core::to_json_text(reply); }

std::string ai_error_to_string(const core::AppError& error) {
  switch (error.kind()) {
    case core::AppErrorKind::kQuery:
      return core::redact_secrets(error.text());
    // A fixed code that callers can compare, so the error's own text is dropped.
    case core::AppErrorKind::kCredentialMissing:
      return "CREDENTIAL_MISSING";
    default:
      return core::app_error_to_string(error);
  }
}

}  // namespace quorvel::ai
