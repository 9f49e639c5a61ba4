#pragma once
// The one statement splitter of the back end, with the comment stripping and
// the truncation that statement texts share. Every engine executor, the
// read-only guard, SQL scripts and imports cut text with
// `split_sql_statements`, so they all agree on where a statement ends. It
// splits on ";" and on a line break followed by a line that begins a new
// statement; where quotes, comments and dollar bodies end it takes from the
// SQL lexer (sql_lex/) reading the engine's dialect, and it follows
// parentheses, routine bodies (BEGIN or CASE ... END), WITH clauses and the
// continuation lines of UPDATE and INSERT. A SELECT or WITH line begins a
// statement only when the one before is complete: not after a joining word
// (UNION ALL, AS, FROM, ...), "," or "(", comments passed over, and not
// while an INSERT target, an EXPLAIN or a WITH clause waits for its query.
// It does not know client commands such as DELIMITER. Not a parser.
//
// `engine` is the engine that will read the text. Without one (a text not
// bound for a connection) the lexer's dialect-free reading applies: every
// engine's quotes but [..], "--", "/* */", "#" unless a name or an operator
// follows it, dollar bodies, and a backslash escape in '..'.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/model/engine_profile.hpp"

namespace quorvel::db {

// The statements of `text` in order, each trimmed, without its closing ";",
// leading comments removed; empty when the text holds none. Never throws on
// odd input; one pass over the text.
std::vector<std::string> split_sql_statements(std::string_view text, std::optional<EngineKind> engine = std::nullopt);

// Up to `count` words of `text`, upper-cased, skipping comments, quoted runs
// and everything that is not a word.
std::vector<std::string> leading_keywords(std::string_view text, std::size_t count,
                                          std::optional<EngineKind> engine = std::nullopt);

// The text after leading blanks and comments, trimmed of white space.
std::string_view strip_leading_comments(std::string_view text, std::optional<EngineKind> engine = std::nullopt);

// `text` cut to at most `max_chars` characters (never inside one), with "…"
// added when it was cut.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace quorvel::db
