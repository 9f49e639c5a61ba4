/*
 * Renders the system prompt, messages and tools of a chat request as one text, masking known
 * personal values when masking is active.
 */
#include "ai/analyses/sent_prompt_preview.hpp"

#include <utility>
#include <vector>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/chat_system_prompt.hpp"
#include "ai/prompt/sent_prompt.hpp"
#include "ai/tools/tool_selection.hpp"
#include "pii/mask.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {

std::string format_sent_prompt_preview(const AiChatRequest& request, pii::GuardedPiiSession& session) {
  const std::vector<AiToolDefinition> tools = select_chat_tools(request);
  const std::string system_prompt = build_chat_system_prompt(request, session);
  std::string text = render_sent_prompt(system_prompt, request.messages, tools);
  // Taken after the prompt is built, as that step receives the session itself; held through both
  // the check and the masking.
  const pii::PiiSessionGuard guard = pii::lock_pii_session(session);
  if (!pii::pii_masking_active(*guard)) return text;
  return pii::mask_known_values(*guard, text).first;
}

}  // namespace quorvel::ai
