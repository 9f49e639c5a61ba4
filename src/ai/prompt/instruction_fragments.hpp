#pragma once
// Instruction fragments of the assistant's system prompt that are not tied
// to one agent mode: the shared rule blocks that several texts embed, the
// tool-follow-up text of a read-only investigation, the thought-language
// line, and the schema, learned-knowledge, current-SQL and error sections.
// The texts live in instruction_fragments.cpp, one literal per text.

#include <string>
#include <string_view>

namespace quorvel::ai {

struct AiChatRequest;

// Shared rule blocks, each one line without a line feed (the ask rules are
// fourteen lines, the investigation follow-up five lines ending in a line
// feed).
extern const std::string_view kPromptInsertRules;
extern const std::string_view kPromptMissingConceptRules;
extern const std::string_view kPromptNumberFormatRules;
extern const std::string_view kPromptAskRules;
extern const std::string_view kPromptInvestigationFollowup;

// The default text of a tool follow-up round: the investigation follow-up,
// then thirteen lines with the engine's partial-match operator and table
// rule filled in. No line feed at the end.
std::string tool_followup_prompt(std::string_view db_type);

// "Thought summaries are visible to the user. ..." naming the UI language
// of `language` (English or Spanish) with an example sentence in it.
std::string thought_language_line(std::string_view language);

// Appends the "## Schema (RAG subset …)" section when `schemaInSystem` is on
// and the trimmed schema context is not blank (with the two business-rules
// lines when the schema text holds "## Business rules"), then the learned
// section when the trimmed learned context is not blank.
void append_schema_knowledge(std::string& prompt, const AiChatRequest& request);

// True when the trimmed `sqlContext` or the trimmed `errorMessage` is not
// blank.
bool has_sql_or_error_context(const AiChatRequest& request);

// Appends "## Current SQL" with the trimmed SQL in a sql fence, then
// "## Error" with the trimmed error, each only when not blank.
void append_current_sql_and_error(std::string& prompt, const AiChatRequest& request);

}  // namespace quorvel::ai
