#pragma once
// The fixed texts of the chat system prompt that the builder chooses by
// phase, action and tool set: phase prompts, answer-phase prompts, the mode
// texts of each action and agent tool set, thought lines, the rules of a
// regular turn and the privacy paragraph. Slots are fmt replacement fields
// ({} in order, or named as documented at each text); no text holds another
// brace. The texts live in chat_phase_texts.cpp and chat_mode_texts.cpp.

#include <string_view>

namespace quorvel::ai {

// --- Language lines (no line feed at either end) -------------------------
extern const std::string_view kLanguageLineEnglish;
extern const std::string_view kLanguageLineSpanish;
extern const std::string_view kLanguageLineOther;  // slot: the lower-cased code

// --- Phase prompts --------------------------------------------------------
// Slots: {engine}, {language}; the repair and results-continue prompts also
// {partial} (the partial-match operator).
extern const std::string_view kGatherPrompt;
extern const std::string_view kRepairPrompt;
extern const std::string_view kResultsContinuePrompt;
// Ends with a line feed.
extern const std::string_view kSameThreadRule;

// --- Answer phase (slot: {engine}; the analyst prompts also take the shared
// blocks as {source_of_truth}, {understand}, {reasoning}, {voice}) ---------
extern const std::string_view kSourceOfTruthBlock;
extern const std::string_view kUnderstandQuestionBlock;
extern const std::string_view kAnalyticalReasoningBlock;
extern const std::string_view kAnalystVoiceBlock;
extern const std::string_view kExecutiveSummaryPrompt;
extern const std::string_view kSummaryLanguageEnglish;
extern const std::string_view kSummaryLanguageSpanish;
extern const std::string_view kSummaryLanguageOther;  // slot: the lower-cased code
extern const std::string_view kDeveloperReportPrompt;
extern const std::string_view kDeveloperMarkdownPrompt;
extern const std::string_view kSqlEngineeringLine;
extern const std::string_view kExecutiveBriefPrompt;
extern const std::string_view kMarkdownAnswerPrompt;

// --- Tool follow-up (openings take {engine}, {language}) -------------------
extern const std::string_view kToolFollowupOpening;
extern const std::string_view kToolFollowupDesignOpening;
extern const std::string_view kToolFollowupWriteOpening;
extern const std::string_view kToolFollowupSecurityOpening;
extern const std::string_view kToolFollowupSchemaOpening;
extern const std::string_view kToolFollowupPlanRules;
extern const std::string_view kToolFollowupDesignRules;
extern const std::string_view kToolFollowupWriteRules;  // slots: {partial}, {insert_rules}
extern const std::string_view kToolFollowupAnalyzeRules;
extern const std::string_view kToolFollowupExplainRules;
extern const std::string_view kToolFollowupAdvisoryRules;
extern const std::string_view kToolFollowupSecurityRules;
extern const std::string_view kToolFollowupSchemaRules;

// --- Regular turn ---------------------------------------------------------
// Slots: {engine}, {language}, {schema_rule}, {table_rule}, {numbers},
// {grounding}, {mode}.
extern const std::string_view kRegularTurnPrompt;
extern const std::string_view kSchemaRuleNoSchema;
extern const std::string_view kSchemaRuleRagFirst;
extern const std::string_view kSchemaRuleFromHistory;
// Slot: {relative_time}, the relative-time rules.
extern const std::string_view kGroundingBlock;
extern const std::string_view kEditorSqlGuidance;
extern const std::string_view kSchemaInHistoryNote;
extern const std::string_view kResultsContinueNote;
extern const std::string_view kPreviousQueryHeading;
extern const std::string_view kDatesHeading;

// --- Mode texts by action -------------------------------------------------
extern const std::string_view kGenerateModeText;
extern const std::string_view kChangeModeText;
extern const std::string_view kFixModeText;
extern const std::string_view kOptimizeModeText;
extern const std::string_view kExplainModeText;
extern const std::string_view kFreeformReadModeText;  // slot: {partial}
extern const std::string_view kFreeformModeText;
extern const std::string_view kQueryModeText;  // slot: {partial}
extern const std::string_view kPlanModeText;
extern const std::string_view kDesignModeText;

// --- Agent mode texts and thought lines -----------------------------------
extern const std::string_view kExplainAgentText;
extern const std::string_view kAdvisoryAgentText;
// Slots: {ask_rules}, {insert_rules}, {partial}, {table_rule},
// {missing_concept}, {numbers}.
extern const std::string_view kGeneralAgentText;
extern const std::string_view kThoughtLineRead;
extern const std::string_view kThoughtLineWrite;
extern const std::string_view kThoughtLineSchema;
extern const std::string_view kThoughtLineExplain;
extern const std::string_view kThoughtLineAnalyzeEnglish;
extern const std::string_view kThoughtLineAnalyzeOther;
extern const std::string_view kThoughtLineMonitor;
extern const std::string_view kThoughtLineAdvisory;
extern const std::string_view kThoughtLineSecurity;
extern const std::string_view kThoughtLineDefault;

// --- Closing --------------------------------------------------------------
extern const std::string_view kPrivacyParagraph;

}  // namespace quorvel::ai
