/*
 * Pins the engine-dependent wording that prompts are built from. One table drives four lookups
 * keyed by the db_type string. The tests after it cover how a request's label and version combine
 * into a display name, when a version line is appended, and how a UI language code becomes a
 * language name. Expected values are literal strings, so a change in wording has to be made here
 * as well.
 */
#include "ai/prompt/engine_notes.hpp"

#include <gtest/gtest.h>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/ui_language.hpp"

namespace quorvel::ai {
namespace {

TEST(EngineNotes, EachEngineGetsItsNameOperatorRuleAndCaseNote) {
  struct Case {
    std::string_view db_type;
    std::string_view name;
    std::string_view like;
    std::string_view rule_end;
    bool ignores_case;
  };
  // Keys are matched by exact case: "MySQL" gets the PostgreSQL row's texts, while "mysql" gets
  // its own.
  for (const Case& c : std::initializer_list<Case>{
           {"postgresql", "PostgreSQL", "ILIKE '%…%'", "(including public schema).", false},
           {"postgres", "PostgreSQL", "ILIKE '%…%'", "(including public schema).", false},
           {"MySQL", "PostgreSQL", "ILIKE '%…%'", "(including public schema).", false},
           {"mysql", "MySQL", "LIKE '%…%'", "(ON DELETE/UPDATE CASCADE).", true},
           {"mariadb", "MariaDB", "LIKE '%…%'", "(ON DELETE/UPDATE CASCADE).", true},
           {"sqlserver", "SQL Server", "LIKE '%…%'", "FROM/JOIN/UPDATE/INSERT/DELETE.", true},
           // "mssql" is SQL Server everywhere but in the partial-match operator.
           {"mssql", "SQL Server", "ILIKE '%…%'", "FROM/JOIN/UPDATE/INSERT/DELETE.", true},
           {"oracle", "Oracle", "LIKE '%…%'", "FROM/JOIN/UPDATE/INSERT/DELETE.", false},
           {"sqlite", "SQLite", "LIKE '%…%'", "multiply by 1.0 for ratios.", false},
       }) {
    SCOPED_TRACE(c.db_type);
    EXPECT_EQ(engine_base_name(c.db_type), c.name);
    EXPECT_EQ(like_pattern_hint(c.db_type), c.like);
    // Only the ending is compared, so the start of a rule can change without failing here.
    EXPECT_TRUE(table_qualification_rule(c.db_type).ends_with(c.rule_end));
    // Checked in both directions: the phrase must also be absent for engines such as oracle and
    // sqlite.
    EXPECT_EQ(text_case_note(c.db_type).find("usually ignores case") != std::string_view::npos, c.ignores_case);
  }
}

TEST(EngineNotes, LabelAndVersionAreTrimmedAndABlankLabelIsIgnored) {
  const auto display = [](std::string db, std::string label, std::string version) {
    return engine_display_name(AiChatRequest{.db_type = db, .engine_label = label, .engine_version = version});
  };
  EXPECT_EQ(display("postgresql", "", "  16.4 "), "PostgreSQL 16.4");
  EXPECT_EQ(display("mysql", " \t ", "8.0.36"), "MySQL 8.0.36");
  // A label replaces the name derived from db_type, and an empty version leaves no trailing space.
  EXPECT_EQ(display("postgresql", " Aurora ", ""), "Aurora");
  EXPECT_EQ(display("postgresql", "Aurora", "15"), "Aurora 15");
}

TEST(EngineNotes, TheTargetVersionLineNeedsAVersion) {
  std::string prompt = "x";
  append_target_engine_version(prompt, AiChatRequest{.db_type = "mysql", .engine_version = "  "});
  // A blank version adds nothing, not even a line feed. The second call then extends the same
  // string, so the leading "x" shows that the text is appended and not overwritten.
  EXPECT_EQ(prompt, "x");
  append_target_engine_version(prompt, AiChatRequest{.db_type = "mysql", .engine_version = "8.0.36"});
  EXPECT_EQ(prompt,
            "x\nTarget engine version: MySQL 8.0.36. Generate SQL compatible with this exact version (syntax and "
            "functions).\n");
}

TEST(UiLanguageName, OnlyEnglishIsNamedEnglish) {
  // The code is trimmed and compared without regard to case, but as a whole: "en-US" does not
  // count as English.
  EXPECT_EQ(ui_language_name(" EN "), "English");
  for (std::string_view code : {"en-US", "es", "", "pt"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ui_language_name(code), "Spanish");
  }
}

}  // namespace
}  // namespace quorvel::ai
