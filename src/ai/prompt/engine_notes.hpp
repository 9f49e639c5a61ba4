#pragma once
// The engine-dependent sentences of the assistant's prompts: the engine's
// name, the target-version line, the partial-match operator, how tables are
// qualified, whether text equality ignores case, and the engine's date
// functions. Pure text; nothing here touches a database.
//
// Contract kept on purpose: `db_type` is compared byte for byte, untrimmed
// and case-sensitive. "postgres", "MySQL" or "" are not recognised and take
// the PostgreSQL wording; do not normalise them here.

#include <string>
#include <string_view>

namespace quorvel::ai {

struct AiChatRequest;

// "MySQL", "MariaDB", "SQL Server" (also for "mssql"), "Oracle", "SQLite",
// else "PostgreSQL".
std::string_view engine_base_name(std::string_view db_type);

// The base name, replaced by the trimmed `engineLabel` when that is not
// blank, followed by one blank and the trimmed `engineVersion` when that is
// not blank.
std::string engine_display_name(const AiChatRequest& request);

// Appends "\nTarget engine version: <display name>. Generate SQL ...\n";
// nothing at all when the trimmed `engineVersion` is blank.
void append_target_engine_version(std::string& prompt, const AiChatRequest& request);

// True exactly for "mysql" and "mariadb".
bool is_mysql_family(std::string_view db_type);

// "LIKE '%…%'" for mysql, mariadb, sqlserver, oracle and sqlite; "ILIKE '%…%'"
// otherwise ("mssql" included).
std::string_view like_pattern_hint(std::string_view db_type);

// How tables are written in SQL for this engine (one sentence or paragraph).
std::string_view table_qualification_rule(std::string_view db_type);

// Whether `=` on text ignores case here (mysql, mariadb, sqlserver, mssql) or
// not, and what a wrong literal does.
std::string_view text_case_note(std::string_view db_type);

// The engine's functions for grouping and truncating dates.
std::string_view date_grouping_functions(std::string_view db_type);

// The engine's SQL for the hours between two values a and b.
std::string_view hours_between_expression(std::string_view db_type);

// A date literal: "DATE '<iso>'" for "oracle", "'<iso>'" otherwise.
std::string date_literal(std::string_view db_type, std::string_view iso_date);

}  // namespace quorvel::ai
