#pragma once
// The system prompt of one assistant round, built afresh from the chat
// request: who the model is, the engine and language, what the phase,
// action or agent tool set asks, and the per-round context (schema, learned
// notes, target version, calendar, the SQL under edit). Pure: the only
// outside fact it takes is whether privacy masking is active.

#include <string>

namespace quorvel::pii {
class GuardedPiiSession;
}

namespace quorvel::ai {

struct AiChatRequest;

// The prompt text. The phase comes from `followup` ("gather", "repair",
// "feedback", "answer", "tools"; anything else is a regular turn), then the
// action and the tool set. With `masking_active` the privacy paragraph ends
// the prompt. Never throws on any request.
//
// Contracts kept on purpose (do not "fix" them): `followup`, `toolSet` and
// `dbType` are compared exactly as they stand, untrimmed and case-sensitive,
// although the tool selection trims and case-folds `toolSet` — so " Monitor"
// gives the monitor tools but the general agent text. The language is the
// request's `language` member.
std::string build_chat_system_prompt(const AiChatRequest& request, bool masking_active);

// The same, reading whether masking is active from `session` under its lock
// for that read only.
std::string build_chat_system_prompt(const AiChatRequest& request, pii::GuardedPiiSession& session);

}  // namespace quorvel::ai
