/*
 * Builds the system prompt for one chat request by choosing fixed texts, filling their slots and
 * appending the request's own context. The public function gathers the shared values in a
 * PromptContext, and phase_prompt then picks a branch from the follow-up name: a short follow-up
 * prompt, an answer prompt or the full regular turn. Within a regular turn the action chooses the
 * mode text, and for the agent action the tool set chooses further. Investigation control and the
 * privacy paragraph are added after the phase text, so they apply whichever branch was taken.
 * Texts are formatted at run time, so a slot without a matching argument throws fmt::format_error
 * instead of failing to compile.
 */
#include "ai/prompt/chat_system_prompt.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "ai/chat/chat_request.hpp"
#include "ai/gemini/gemini_request.hpp"
#include "ai/prompt/agent_mode_texts.hpp"
#include "ai/prompt/chat_prompt_texts.hpp"
#include "ai/prompt/engine_notes.hpp"
#include "ai/prompt/instruction_fragments.hpp"
#include "ai/prompt/investigation_control.hpp"
#include "ai/prompt/ui_language.hpp"
#include "ai/prompt/user_calendar.hpp"
#include "core/unicode_text.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {
namespace {

// What every part of one prompt shares.
struct PromptContext {
  // A reference, not a copy: the request must outlive the context, which holds for the local one
  // in build_chat_system_prompt.
  const AiChatRequest& request;
  std::string engine;        // the engine's display name
  std::string language;      // the language line
  // Only a view, so the characters it points to must stay alive until the prompt is built.
  std::string_view partial;  // the partial-match operator
};

// Compares the normalized code, not the raw one. Codes other than "en" and "es" are named in the
// text itself, so a further language needs no new constant.
std::string language_line(std::string_view code) {
  const std::string normalized = normalized_language_code(code);
  if (normalized == "en") return std::string(kLanguageLineEnglish);
  if (normalized == "es") return std::string(kLanguageLineSpanish);
  return fmt::format(fmt::runtime(kLanguageLineOther), normalized);
}

// An absent text and one of nothing but white space count the same; the absence test comes first,
// so the optional is never dereferenced when empty.
bool is_blank(const std::optional<std::string>& text) { return !text || core::trim_unicode_white_space(*text).empty(); }

// The schema section, the target-version line and the calendar, always in
// this order.
void append_context_blocks(std::string& prompt, const AiChatRequest& request) {
  append_schema_knowledge(prompt, request);
  append_target_engine_version(prompt, request);
  append_user_calendar(prompt, request);
}

// Fills the slots of the follow-up texts. fmt ignores named arguments that a text does not use, so
// the gather prompt and the openings can share this with the repair prompt, which needs {partial}.
std::string persona_prompt(std::string_view text, const PromptContext& context) {
  return fmt::format(fmt::runtime(text), fmt::arg("engine", context.engine), fmt::arg("language", context.language),
                     fmt::arg("partial", context.partial));
}

// Fills the answer-phase texts. No language argument is passed, so a {language} slot in one of
// them would throw.
std::string analyst_prompt(std::string_view text, const PromptContext& context) {
  return fmt::format(fmt::runtime(text), fmt::arg("engine", context.engine),
                     fmt::arg("source_of_truth", kSourceOfTruthBlock), fmt::arg("understand", kUnderstandQuestionBlock),
                     fmt::arg("reasoning", kAnalyticalReasoningBlock), fmt::arg("voice", kAnalystVoiceBlock));
}

// Tests the flags from the most specific down: summary wins over everything, then JSON with
// developer, developer alone, JSON alone, and markdown when none is set. Moving the plain JSON
// test up would hide the developer report.
std::string answer_phase_prompt(const PromptContext& context) {
  const AiChatRequest& request = context.request;
  if (request.response_summary) {
    std::string prompt = analyst_prompt(kExecutiveSummaryPrompt, context);
    const std::string code = normalized_language_code(request.language);
    if (code == "en") {
      prompt.append("\n").append(kSummaryLanguageEnglish);
    } else if (code == "es") {
      prompt.append("\n").append(kSummaryLanguageSpanish);
    } else {
      prompt.append(" ").append(fmt::format(fmt::runtime(kSummaryLanguageOther), code));
    }
    return prompt;
  }
  if (request.response_json && request.response_developer) return analyst_prompt(kDeveloperReportPrompt, context);
  if (request.response_developer) {
    std::string prompt = analyst_prompt(kDeveloperMarkdownPrompt, context);
    // The engineering line refers to ## Current SQL and ## Error, so it is added only together
    // with the sections that hold them.
    if (has_sql_or_error_context(request)) {
      prompt.append("\n").append(kSqlEngineeringLine);
      append_current_sql_and_error(prompt, request);
    }
    return prompt;
  }
  if (request.response_json) return analyst_prompt(kExecutiveBriefPrompt, context);
  return analyst_prompt(kMarkdownAnswerPrompt, context);
}

// The opening and rules of a tool follow-up round, by action, then by tool
// set (compared exactly; absent counts as "full").
std::string tool_followup_text(const PromptContext& context) {
  const AiChatRequest& request = context.request;
  const std::string tool_set = request.tool_set.value_or("full");
  const auto with_opening = [&](std::string_view opening, std::string_view rules) {
    return persona_prompt(opening, context) + "\n" + std::string(rules);
  };
  // The action outranks the tool set: a plan request with the tool set "write" still gets the plan
  // rules.
  if (request.action == AiChatAction::kPlan) return with_opening(kToolFollowupOpening, kToolFollowupPlanRules);
  if (request.action == AiChatAction::kDesign)
    return with_opening(kToolFollowupDesignOpening, kToolFollowupDesignRules);
  if (tool_set == "write") {
    // Only the write rules have slots of their own, so they are formatted here before with_opening
    // joins them; the other rules pass through as they are.
    return with_opening(kToolFollowupWriteOpening,
                        fmt::format(fmt::runtime(kToolFollowupWriteRules), fmt::arg("partial", context.partial),
                                    fmt::arg("insert_rules", kPromptInsertRules)));
  }
  if (tool_set == "analyze") {
    return with_opening(kToolFollowupOpening,
                        std::string(kPromptInvestigationFollowup) + std::string(kToolFollowupAnalyzeRules));
  }
  if (tool_set == "explain") return with_opening(kToolFollowupOpening, kToolFollowupExplainRules);
  if (tool_set == "advisory") return with_opening(kToolFollowupOpening, kToolFollowupAdvisoryRules);
  if (tool_set == "security") return with_opening(kToolFollowupSecurityOpening, kToolFollowupSecurityRules);
  if (tool_set == "schema") return with_opening(kToolFollowupSchemaOpening, kToolFollowupSchemaRules);
  // Takes every tool set not named above, such as "full", "read" and "monitor". The added line
  // feed and the one the caller appends leave a blank line before the thread rule.
  return with_opening(kToolFollowupOpening, tool_followup_prompt(request.db_type) + "\n");
}

// Puts the stable rules first and the request's schema, version and calendar last. kSameThreadRule
// brings its own line feed, so the thought language line needs none before it.
std::string tool_followup_phase_prompt(const PromptContext& context) {
  std::string prompt = tool_followup_text(context);
  prompt.append("\n").append(kSameThreadRule).append(thought_language_line(context.request.language)).append("\n");
  append_context_blocks(prompt, context.request);
  return prompt;
}

// Returns a view of a constant text, so nothing has to be kept alive by the caller. An unknown
// tool set gets the default line.
std::string_view thought_line(const AiChatRequest& request, std::string_view tool_set) {
  if (tool_set == "read") return kThoughtLineRead;
  if (tool_set == "write") return kThoughtLineWrite;
  if (tool_set == "schema") return kThoughtLineSchema;
  if (tool_set == "explain") return kThoughtLineExplain;
  if (tool_set == "analyze") {
    return normalized_language_code(request.language) == "en" ? kThoughtLineAnalyzeEnglish : kThoughtLineAnalyzeOther;
  }
  if (tool_set == "monitor") return kThoughtLineMonitor;
  if (tool_set == "advisory") return kThoughtLineAdvisory;
  if (tool_set == "security") return kThoughtLineSecurity;
  return kThoughtLineDefault;
}

// Builds the mode text of the agent action from a tool-set text plus one closing line on thoughts.
// "read" and "monitor" have a thought line of their own but share the general text with "full".
std::string agent_mode_text(const PromptContext& context) {
  const AiChatRequest& request = context.request;
  const std::string tool_set = request.tool_set.value_or("full");
  std::string text;
  if (tool_set == "write") {
    text = write_mode_prompt(request.db_type);
  } else if (tool_set == "schema") {
    text = schema_mode_prompt(request.db_type);
  } else if (tool_set == "explain") {
    text = kExplainAgentText;
  } else if (tool_set == "advisory") {
    text = kAdvisoryAgentText;
  } else if (tool_set == "security") {
    text = security_mode_prompt(request.db_type);
  } else if (tool_set == "analyze") {
    // The same tool set has two texts: control_tools decides whether the investigation variant is
    // used.
    text = request.control_tools ? analyze_investigation_mode_prompt(request.db_type)
                                 : analyze_mode_prompt(request.db_type);
  } else {
    text = fmt::format(fmt::runtime(kGeneralAgentText), fmt::arg("ask_rules", kPromptAskRules),
                       fmt::arg("insert_rules", kPromptInsertRules), fmt::arg("partial", context.partial),
                       fmt::arg("table_rule", table_qualification_rule(request.db_type)),
                       fmt::arg("missing_concept", kPromptMissingConceptRules),
                       fmt::arg("numbers", kPromptNumberFormatRules));
  }
  text.append("\n").append(thought_line(request, tool_set)).append(" ").append(thought_language_line(request.language));
  return text;
}

// The result becomes the {mode} value of the regular prompt. Since fmt does not parse inserted
// values again, a text with slots must be formatted here first, as with_partial does.
std::string mode_text(const PromptContext& context) {
  const AiChatRequest& request = context.request;
  const auto with_partial = [&](std::string_view text) {
    return fmt::format(fmt::runtime(text), fmt::arg("partial", context.partial));
  };
  switch (request.action) {
    case AiChatAction::kGenerate:
      return std::string(kGenerateModeText);
    case AiChatAction::kChange:
      return std::string(kChangeModeText);
    case AiChatAction::kFix:
      return std::string(kFixModeText);
    case AiChatAction::kOptimize:
      return std::string(kOptimizeModeText);
    case AiChatAction::kExplain:
      return std::string(kExplainModeText);
    case AiChatAction::kFreeform:
      // An absent tool set does not equal "read", so it leads to the general freeform text, which
      // is used without formatting.
      return request.tool_set == "read" ? with_partial(kFreeformReadModeText) : std::string(kFreeformModeText);
    case AiChatAction::kQuery:
      return with_partial(kQueryModeText);
    case AiChatAction::kPlan:
      return std::string(kPlanModeText);
    case AiChatAction::kDesign:
      return std::string(kDesignModeText);
    case AiChatAction::kAgent:
      return agent_mode_text(context);
  }
  // Reached only for a value outside the cases above. With no default label, compilers that check
  // switches over enums can report a newly added action.
  return std::string(kFreeformModeText);
}

// schema_in_system is tested first: when it is false, the history rule applies even if
// schema_context holds text.
std::string_view schema_rule(const AiChatRequest& request) {
  if (!request.schema_in_system) return kSchemaRuleFromHistory;
  return core::trim_unicode_white_space(request.schema_context).empty() ? kSchemaRuleNoSchema : kSchemaRuleRagFirst;
}

// Of the actions handled by mode_text, generate, change, fix and optimize give false.
bool takes_editor_sql_guidance(AiChatAction action) {
  switch (action) {
    case AiChatAction::kExplain:
    case AiChatAction::kFreeform:
    case AiChatAction::kAgent:
    case AiChatAction::kQuery:
    case AiChatAction::kPlan:
    case AiChatAction::kDesign:
      return true;
    default:
      return false;
  }
}

// The order of the appended parts matters under investigation control, because the marker splits
// the prompt into a fixed part and the round's context. The schema, notes and SQL therefore have
// to stay below that block.
std::string regular_turn_prompt(const PromptContext& context) {
  const AiChatRequest& request = context.request;
  // fmt::arg keeps a reference to its value, and several values here are temporaries. They live
  // until the end of this statement, so storing the arguments in variables first would leave them
  // dangling. The grounding block has a slot of its own and is therefore formatted before it is
  // inserted.
  std::string prompt = fmt::format(
      fmt::runtime(kRegularTurnPrompt), fmt::arg("engine", context.engine), fmt::arg("language", context.language),
      fmt::arg("schema_rule", schema_rule(request)), fmt::arg("table_rule", table_qualification_rule(request.db_type)),
      fmt::arg("numbers", kPromptNumberFormatRules),
      fmt::arg("grounding", fmt::format(fmt::runtime(kGroundingBlock), fmt::arg("relative_time", kRelativeTimeRules))),
      fmt::arg("mode", mode_text(context)));

  // Under investigation control the fixed part ends at the marker: the model
  // clients send what follows it as the round's context.
  if (investigation_control_active(request)) {
    prompt.append("\n").append(investigation_control_text(request.agent_flags)).append("\n\n");
    prompt.append(kDatesHeading).append("\n");
    append_date_filter_rules(prompt, request.db_type);
    prompt.append("\n").append(kTurnContextMarker);
  }
  if (!request.control_tools && takes_editor_sql_guidance(request.action) && has_sql_or_error_context(request)) {
    prompt.append("\n").append(kEditorSqlGuidance).append("\n");
  }
  append_context_blocks(prompt, request);
  // Matches the history rule from schema_rule: with schema text in the request the note points to
  // the history, otherwise it is the results-continue note.
  if (!request.schema_in_system) {
    const bool has_schema = !core::trim_unicode_white_space(request.schema_context).empty();
    prompt.append("\n").append(has_schema ? kSchemaInHistoryNote : kResultsContinueNote).append("\n");
  }
  // With control tools only the SQL is shown, as the previous query: "  SELECT 1  " becomes a sql
  // fence around "SELECT 1", and a blank text adds no heading. Otherwise the shared helper adds
  // the current SQL and error.
  if (request.control_tools) {
    if (!is_blank(request.sql_context)) {
      prompt.append("\n").append(kPreviousQueryHeading).append("\n```sql\n");
      prompt.append(core::trim_unicode_white_space(*request.sql_context)).append("\n```");
    }
  } else {
    append_current_sql_and_error(prompt, request);
  }
  return prompt;
}

// Maps the follow-up name to a builder; an absent or unknown name leads to the regular turn.
std::string phase_prompt(const PromptContext& context) {
  const AiChatRequest& request = context.request;
  // `followup` is compared exactly: "Answer" or " answer" is a regular turn.
  const std::string followup = request.followup.value_or("");
  if (followup == "gather") {
    std::string prompt = persona_prompt(kGatherPrompt, context);
    append_context_blocks(prompt, request);
    return prompt;
  }
  if (followup == "repair") {
    std::string prompt = persona_prompt(kRepairPrompt, context);
    append_context_blocks(prompt, request);
    return prompt;
  }
  if (followup == "feedback") {
    // This round gets no context blocks: the model answers from the results already in the
    // messages.
    std::string prompt = persona_prompt(kResultsContinuePrompt, context);
    prompt.append(" ").append(kSameThreadRule).append(kPromptNumberFormatRules).append("\n");
    return prompt;
  }
  if (followup == "answer") return answer_phase_prompt(context);
  // With control tools a "tools" round falls through to the regular turn, so it gets the full
  // prompt instead of the short follow-up text.
  if (followup == "tools" && !request.control_tools) return tool_followup_phase_prompt(context);
  return regular_turn_prompt(context);
}

}  // namespace

// The designated initializers must keep the member order of PromptContext. The three texts are
// worked out once here and shared by every phase.
std::string build_chat_system_prompt(const AiChatRequest& request, bool masking_active) {
  const PromptContext context{.request = request,
                              .engine = engine_display_name(request),
                              .language = language_line(request.language),
                              .partial = like_pattern_hint(request.db_type)};
  std::string prompt = phase_prompt(context);
  // The regular turn adds the control text itself, before its turn-context marker. Searching for
  // the control marker avoids a second copy there, while phases that lack it get the text at the
  // end.
  if (investigation_control_active(request) && prompt.find(kInvestigationControlMarker) == std::string::npos) {
    prompt.append("\n\n").append(investigation_control_text(request.agent_flags));
  }
  // Added last, so it closes the prompt in every phase.
  if (masking_active) prompt.append("\n\n").append(kPrivacyParagraph);
  return prompt;
}

// Reads the masking state once and hands it on as a plain bool. The result of lock_pii_session is
// not stored, so this function does not hold it while the prompt is built, and a later change in
// the session does not alter the prompt.
std::string build_chat_system_prompt(const AiChatRequest& request, pii::GuardedPiiSession& session) {
  const bool masking_active = pii::pii_masking_active(*pii::lock_pii_session(session));
  return build_chat_system_prompt(request, masking_active);
}

}  // namespace quorvel::ai
