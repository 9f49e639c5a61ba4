#pragma once
// The recursive-descent parser of the three dialects: SQL text of one or
// more statements into statement trees (sql_tree.hpp). Nesting is counted,
// never left to the stack: past kMaxNestingDepth levels the parse stops with
// "recursion limit exceeded". Every decision looks at most a bounded number
// of tokens ahead, so time grows with the text's length.

#include <string_view>
#include <vector>

#include "sql_parse/sql_dialect.hpp"
#include "sql_parse/sql_tree.hpp"

namespace quorvel::sql_parse {

// Levels of nesting followed: each parenthesised expression, subquery,
// argument list, IN list, derived table, parenthesised join or query, CASE
// and prefix operator opens one. 50 levels parse; 51 fail.
inline constexpr int kMaxNestingDepth = 50;

// The statements of `text` in order; empty statements (";;") are skipped.
// Throws SqlParseError (sql_parse_error.hpp) for text that is not SQL of
// `dialect`, with the position of the offending token. Statements the
// parser does not take apart (docs/sql_parse.md) are checked for balanced
// brackets only and come back as OtherStatement.
std::vector<Statement> parse_sql(std::string_view text, SqlDialect dialect);

}  // namespace quorvel::sql_parse
