#pragma once
// The check of the filter and order texts that the user types above a table
// page. Both are pasted into SQL, so each must be exactly one expression
// (the filter) or one list of ordering terms (the order), read the way the
// engine's own parser reads quotes and comments. Not a general SQL parser:
// it proves only that the text cannot leave its place in the statement.

#include <string>
#include <string_view>

#include "db/model/engine_profile.hpp"

namespace quorvel::db {

// Checks a WHERE condition. Returns the trimmed text (empty: no filter).
// Throws core::AppError (Query) when the text holds a comment, a statement
// separator, a NUL, an unclosed quote, unbalanced parentheses, a write
// keyword outside quotes, or a clause keyword (LIMIT, UNION, ...) outside
// parentheses. The caller wraps an accepted text as " WHERE (text)".
std::string check_page_filter(std::string_view text, EngineKind dialect);

// Checks an ORDER BY list: expressions separated by commas, each optionally
// followed by ASC or DESC and then NULLS FIRST or NULLS LAST. Returns the
// trimmed text (empty: default order). Throws core::AppError (Query) for the
// faults of `check_page_filter` and for a text that is not such a list.
std::string check_page_order(std::string_view text, EngineKind dialect);

}  // namespace quorvel::db
