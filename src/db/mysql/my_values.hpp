#pragma once
// MySQL and MariaDB cells (text protocol) to JSON values, by the column's
// type code, flags and character set: texts as strings, 16-byte binary
// values as UUIDs, JSON documents embedded, decimals as exact strings,
// integers and floats as numbers, BIT as a number or a boolean, date-times
// without fractions, and anything else (zero dates included) as the
// server's text; null only for NULL. Never fails. Also the value cells an
// export keeps, which never go through these JSON forms. Include only in
// the engine's .cpp files.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/mysql/my_connection.hpp"

namespace quorvel::db::mysql {

// Appends the JSON form of one cell (none for SQL NULL).
void append_my_value_json(std::string& out, const MyColumn& column, const std::optional<std::string_view>& value);

// One text-protocol row as JSON, cell by cell.
std::vector<core::RawJson> my_row_to_json(const std::vector<MyColumn>& columns, MYSQL_ROW row,
                                          const unsigned long* lengths, std::size_t width);

// The form in which an export keeps one non-NULL cell, whose text (the text
// protocol's bytes) it writes as they are: values of a binary character set
// and BIT as bytes, JSON documents (MySQL's JSON type, MariaDB's JSON
// format) as documents, integers, decimals, floats and YEAR as numbers,
// DATE, DATETIME and TIMESTAMP as dates and time stamps with every fraction
// digit the server sent, and the rest (texts, TIME, ENUM, SET) as text.
ValueForm my_value_form(const MyColumn& column, std::string_view text);

// One text-protocol row as value cells into `cells` (resized to `width`),
// each viewing the row's own bytes: valid until the next row is fetched.
void my_row_to_value_cells(std::vector<ValueCell>& cells, const std::vector<MyColumn>& columns, MYSQL_ROW row,
                           const unsigned long* lengths, std::size_t width);

// Catalog row access: the cell as text when the column is of a string type
// (binary ones decoded with invalid bytes replaced); none for NULL or another
// type.
std::optional<std::string> my_get_string(const MyRows& rows, const MyTextRow& row, std::size_t index);
std::string my_get_string_or(const MyRows& rows, const MyTextRow& row, std::size_t index, std::string_view fallback);
// True for a whole-number cell other than 0; false otherwise.
bool my_get_bool(const MyRows& rows, const MyTextRow& row, std::size_t index);
// A whole-number cell that fits in 32 bits unsigned; none otherwise.
std::optional<std::uint32_t> my_get_opt_u32(const MyRows& rows, const MyTextRow& row, std::size_t index);

}  // namespace quorvel::db::mysql
