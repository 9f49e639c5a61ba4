#pragma once
// Classifying a listing's table type text ("BASE TABLE", "VIEW",
// "PROCEDURE", ...) by substring of its ASCII upper-cased form, not by
// equality, so each engine's own wording works.

#include <optional>
#include <string_view>

namespace quorvel::db {

// Contains "VIEW".
bool is_view_type(std::string_view type);
// Contains "PROCEDURE", "FUNCTION" or "ROUTINE".
bool is_routine_type(std::string_view type);
// Neither a view nor a routine.
bool is_base_table_type(std::string_view type);
// "PROCEDURE" for a procedure; "FUNCTION" for a function or routine; none
// otherwise.
std::optional<std::string_view> routine_keyword(std::string_view type);

}  // namespace quorvel::db
