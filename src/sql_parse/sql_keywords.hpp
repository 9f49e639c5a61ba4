#pragma once
// Which words each dialect reserves: a reserved word is never a bare table,
// column or alias name (quoted, it is). The lists follow the engines' own
// (PostgreSQL's reserved and type/function keywords, MariaDB's reserved
// words, SQLite's keywords that do not fall back to names).

#include <string_view>

#include "sql_parse/sql_dialect.hpp"

namespace quorvel::sql_parse {

// Whether `word` (any letter case) is reserved in `dialect`.
bool is_reserved_word(std::string_view word, SqlDialect dialect);

// Whether a reserved `word` may still name a function when "(" follows
// (PostgreSQL's LEFT(…), MySQL's REPLACE(…), IF(…), …).
bool is_callable_reserved_word(std::string_view word, SqlDialect dialect);

// Whether `word` may stand after a table or select-list expression as an
// alias without AS: not reserved, and not a word that starts the next clause
// or join (LIMIT, WINDOW, LEFT, STRAIGHT_JOIN, …).
bool can_be_bare_alias(std::string_view word, SqlDialect dialect);

}  // namespace quorvel::sql_parse
