#pragma once
// The statements that set or clear a table's comment, on creation and on
// alteration. SQLite has no table comments and gets a refusal line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/ddl/ddl_dialect.hpp"

namespace quorvel::db::ddl {

// The statement that gives the table `comment`, or clears it when none:
// COMMENT ON TABLE (PostgreSQL, Oracle), ALTER TABLE .. COMMENT= (MySQL), the
// MS_Description extended property (SQL Server).
std::string build_table_comment_statement(DdlDialect dialect, std::string_view schema, std::string_view table,
                                          const std::optional<std::string>& comment);

// Nothing when the two comments, trimmed (absent counts as empty), are
// equal; else the statement for the trimmed new comment (none when empty).
// On SQL Server a change between two non-empty comments drops the old
// property first, since adding one that exists fails.
std::vector<std::string> build_comment_change_statement(DdlDialect dialect, std::string_view schema,
                                                        std::string_view table,
                                                        const std::optional<std::string>& before,
                                                        const std::optional<std::string>& after);

}  // namespace quorvel::db::ddl
