/*
 * Checks the instruction blocks that prompts are assembled from, in three ways. Shared constants
 * are compared whole with their golden files, longer composed prompts by line count plus telling
 * fragments, and the append functions by their exact output. The follow-up prompt is checked by
 * cutting off its fixed opening and splitting the rest into lines, so line positions are part of
 * what is pinned.
 */
#include "ai/prompt/instruction_fragments.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/agent_mode_texts.hpp"
#include "ai/prompt/prompt_golden.hpp"

namespace quorvel::ai {
namespace {

// Counts line feeds plus one: an empty text has 1 line, and a trailing line feed adds an empty
// last line to the count.
std::size_t line_count(std::string_view text) { return std::count(text.begin(), text.end(), '\n') + 1; }

// Keeps empty lines, so "a\n\nb" gives "a", "" and "b" and the indexes stay true positions. The
// views point into the caller's text, which must outlive the result; that is why the prompts below
// are stored in named strings before being split.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    // On the last line end is npos, and npos - start is still at least the remaining length, so
    // substr stops at the end of the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

TEST(InstructionFragments, SharedBlocksMatchTheReviewedTexts) {
  struct Case {
    std::string_view file;
    std::string_view text;
  };
  for (const Case& c : std::initializer_list<Case>{{"insert_rules.txt", kPromptInsertRules},
                                                   {"missing_concept_rules.txt", kPromptMissingConceptRules},
                                                   {"number_format_rules.txt", kPromptNumberFormatRules},
                                                   {"ask_rules.txt", kPromptAskRules},
                                                   {"investigation_followup.txt", kPromptInvestigationFollowup}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.text, prompt_golden_text(c.file));
  }
}

TEST(InstructionFragments, ToolFollowupFillsTheEnginesOperatorAndTableRule) {
  const std::string postgres = tool_followup_prompt("postgresql");
  // Has to hold before the substr below, which throws if the prompt is shorter than the opening
  // that is cut off.
  ASSERT_TRUE(postgres.starts_with(kPromptInvestigationFollowup));
  const auto lines = lines_of(std::string_view(postgres).substr(kPromptInvestigationFollowup.size()));
  // An assertion that stops the test, because the checks below index up to lines[12]. Inserting a
  // line into the prompt shifts these positions, so the indexes must move with it.
  ASSERT_EQ(lines.size(), 13U);
  EXPECT_TRUE(lines[2].starts_with("If the user asked to INSERT/UPDATE/DELETE: INSERT of a NEW row"));
  EXPECT_EQ(lines[7], kPromptMissingConceptRules);
  EXPECT_TRUE(lines[9].ends_with("zero → say so; partial ILIKE '%…%'."));
  EXPECT_TRUE(lines[11].ends_with("(including public schema).."));
  EXPECT_EQ(lines[12], kPromptNumberFormatRules);

  const std::string mysql_prompt = tool_followup_prompt("mysql");
  // The same positions as for PostgreSQL, 9 for the operator and 11 for the table rule, now hold
  // MySQL's texts.
  const auto mysql = lines_of(std::string_view(mysql_prompt).substr(kPromptInvestigationFollowup.size()));
  EXPECT_TRUE(mysql[9].ends_with("partial LIKE '%…%'."));
  EXPECT_TRUE(mysql[11].starts_with("Table names: Always qualify every table as `database`.`table`"));
}

TEST(InstructionFragments, TheThoughtLineNamesEnglishOnlyForEn) {
  EXPECT_EQ(thought_language_line("EN "),
            "Thought summaries are visible to the user. Write one short sentence in English about THIS request (what "
            "you will inspect or decide for them), then immediately function-call or answer. Do not recap "
            "instructions, constraints, or tool names. Example: 'I'll review this month's sales'.");
  // French and an empty code get the Spanish sentence too, and the example at its end changes
  // language along with the instruction.
  for (std::string_view code : {"fr", "es", ""}) {
    const std::string line = thought_language_line(code);
    EXPECT_NE(line.find(" in Spanish about THIS"), std::string::npos);
    EXPECT_TRUE(line.ends_with("Example: 'Voy a revisar las ventas de este mes'."));
  }
}

TEST(InstructionFragments, SchemaKnowledgeSections) {
  struct Case {
    bool in_system;
    std::string schema;
    std::string learned;
    std::string expected;
  };
  const std::string heading =
      "\n## Schema (RAG subset — working names; live db_discovery is source of truth when a needed table is missing "
      "from this slice or has no description)\n";
  // The schema is written only when schema_in_system is set and the text is not blank; learned
  // notes are written either way. The two sentences about obeying rules and coded values follow
  // only a schema that contains the Business rules heading. Learned text that brings its own "##
  // Learned" heading is not given a second one: "note" becomes "## Learned\nnote", while " ##
  // Learned: x " is just trimmed.
  for (const Case& c : std::initializer_list<Case>{
           {true, " t1 ", "", heading + "t1\n"},
           {true, "t1\n## Business rules\n", "",
            heading + "t1\n## Business rules\nObey ## Business rules when present — they are authoritative domain "
                      "constraints; do not invent extra rules.\nCoded values defined in ## Business rules: use them "
                      "directly — do not call distinct_values.\n"},
           {true, "  ", "note", "\n## Learned\nnote\n"},
           {false, "long schema", " ## Learned: x ", "\n## Learned: x\n"},
           {false, "long schema", "", ""},
       }) {
    SCOPED_TRACE(c.expected);
    std::string prompt;
    append_schema_knowledge(
        prompt,
        AiChatRequest{.schema_context = c.schema, .learned_context = c.learned, .schema_in_system = c.in_system});
    EXPECT_EQ(prompt, c.expected);
  }
}

TEST(InstructionFragments, CurrentSqlAndErrorSections) {
  struct Case {
    std::optional<std::string> sql;
    std::optional<std::string> error;
    std::string expected;
  };
  // Each section stands or falls alone: a blank SQL text gives no heading and no empty code fence,
  // and an error without SQL is still written.
  for (const Case& c : std::initializer_list<Case>{
           {" select 1 ", " boom ", "\n## Current SQL\n```sql\nselect 1\n```\n\n## Error\nboom\n"},
           {"  ", std::nullopt, ""},
           {std::nullopt, "boom", "\n## Error\nboom\n"},
       }) {
    SCOPED_TRACE(c.expected);
    const AiChatRequest request{.sql_context = c.sql, .error_message = c.error};
    std::string prompt;
    append_current_sql_and_error(prompt, request);
    EXPECT_EQ(prompt, c.expected);
    // The predicate must agree with what the append function writes. For the blank SQL case both
    // say there is nothing, so a value that is present but blank does not count as context.
    EXPECT_EQ(has_sql_or_error_context(request), !c.expected.empty());
  }
}

TEST(AgentModeTexts, EngineSlotsAndLineCounts) {
  // The line count catches an added or lost line that the fragment checks would miss. These counts
  // have to be updated together with the mode texts.
  EXPECT_EQ(line_count(write_mode_prompt("postgresql")), 23U);
  EXPECT_NE(write_mode_prompt("postgresql").find("(partial ILIKE '%…%' only if no id)"), std::string::npos);
  EXPECT_TRUE(write_mode_prompt("postgresql")
                  .ends_with(std::string("(including public schema).. Never invent columns. ") +
                             std::string(kPromptNumberFormatRules) + " Concise DBA tone."));
  EXPECT_EQ(line_count(security_mode_prompt("mssql")), 8U);
  // Both spellings of SQL Server must lead to the same dialect sentence.
  for (std::string_view db : {"mssql", "sqlserver"}) {
    EXPECT_NE(security_mode_prompt(db).find("\nDialect: SQL Server. MySQL principals"), std::string::npos);
  }
  EXPECT_NE(security_mode_prompt("postgres").find("\nDialect: PostgreSQL. "), std::string::npos);
  // The qualification pattern sits in the middle of a sentence, so the text on both sides is
  // matched too: backticked database and table for MariaDB, schema.table for Oracle.
  EXPECT_NE(schema_mode_prompt("mariadb").find("conventions; qualify as `database`.`table`; PK;"), std::string::npos);
  EXPECT_NE(schema_mode_prompt("oracle").find("conventions; qualify as schema.table; PK;"), std::string::npos);
  EXPECT_EQ(line_count(analyze_mode_prompt("sqlserver")), 24U);
  // The note on text case depends on the engine: SQL Server's says that case is usually ignored,
  // Oracle's below stresses that it matters.
  EXPECT_NE(analyze_mode_prompt("sqlserver").find("usually ignores case"), std::string::npos);
  EXPECT_EQ(line_count(analyze_investigation_mode_prompt("oracle")), 16U);
  EXPECT_NE(analyze_investigation_mode_prompt("oracle").find("CASE-SENSITIVE"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::ai
