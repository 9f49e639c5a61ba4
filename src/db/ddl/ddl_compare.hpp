#pragma once
// When two edit records describe the same column, index or foreign key: the
// rules the ALTER generators pair the loaded and the edited table with, and
// that schema comparisons use so both agree on what changed. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/ddl/table_edit.hpp"

namespace quorvel::db::ddl {

// A column default reduced for comparison only, never for writing. None for
// no text; otherwise the text trimmed of blanks, tabs and line breaks. A
// whole single-quoted literal (PostgreSQL may follow it with a ::type cast)
// becomes its content with doubled quotes and doubled backslashes made single,
// so a designer's O'Brien equals the catalog's 'O''Brien'::text; any other
// text loses single quotes at both ends and is trimmed again. The result is
// none when empty, "null" or "none" (any case); "current_timestamp" for now()
// and for anything beginning with current_timestamp (any case); else the text
// with its case kept.
std::optional<std::string> normalize_default_value(const std::optional<std::string>& value);

// Same type (trimmed, lower-cased), nullability, key and auto-increment
// flags, and normalised default. Names are not compared.
bool column_definitions_equivalent(const ColumnDefinition& first, const ColumnDefinition& second);

// Both actions normalised (none for absent, blank, NO ACTION, RESTRICT;
// else the trimmed upper-cased text) and equal.
bool fk_actions_equivalent(const std::optional<std::string>& first, const std::optional<std::string>& second);

// Both trimmed; true when either is empty, else equal ignoring ASCII case.
bool names_match_ignore_case(std::string_view first, std::string_view second);

// Same length and, position by position, equal ignoring ASCII case.
bool string_lists_equal_ignore_case(const std::vector<std::string>& first, const std::vector<std::string>& second);

// Names, columns, referenced table and columns equal ignoring ASCII case,
// referenced schemas matching (an empty one matches any), actions equivalent.
bool foreign_keys_equivalent(const ForeignKeyDefinition& original, const ForeignKeyDefinition& edited);

// Name and columns exactly equal, same uniqueness and prefix lengths;
// whether it is a constraint is not compared.
bool indexes_equivalent(const IndexDefinition& original, const IndexDefinition& edited);

}  // namespace quorvel::db::ddl
