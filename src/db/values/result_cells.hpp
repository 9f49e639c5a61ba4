#pragma once
// Reading the cells of a result row (one JSON value per column) as the
// records of server answers need them: text, numbers, flags, each with a
// stated rule for a missing column, a short row and a cell of another kind.
// The one set of readers of the server monitor and database security; not
// for exporting values (see cell_text.hpp for the display text itself).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db {

using ResultRow = std::vector<core::RawJson>;

// The first column whose name equals `name` with ASCII letters folded.
std::optional<std::size_t> column_index(const std::vector<std::string>& columns, std::string_view name);

// The cell at `index` of `row`; none when the column was not found or the
// row is too short. Every reader below treats such a cell as missing.
const core::RawJson* cell_at(const ResultRow& row, std::optional<std::size_t> index);

// The cell's display text (`query_cell_to_text`); a missing cell gives the
// empty text (callers that need "no value" test the column themselves).
std::string cell_text(const ResultRow& row, std::optional<std::size_t> index);
// The display text, or none when the cell is missing.
std::optional<std::string> optional_cell_text(const ResultRow& row, std::optional<std::size_t> index);
// The display text, or none when the cell is missing or its text is empty.
std::optional<std::string> nonempty_cell_text(const ResultRow& row, std::optional<std::size_t> index);

// Unsigned integers as they are, other numbers cut toward zero and held to
// 0..2^64-1, texts of an optional "+" and digits; anything else none.
std::optional<std::uint64_t> cell_as_u64(const ResultRow& row, std::optional<std::size_t> index);
// A non-negative JSON integer, or a text of digits with an optional "+",
// within 32 bits; none otherwise (a count the server reports).
std::optional<std::uint32_t> cell_as_count(const ResultRow& row, std::optional<std::size_t> index);
// A JSON integer within 32 signed bits; none otherwise.
std::optional<std::int32_t> cell_as_int32(const ResultRow& row, std::optional<std::size_t> index);
// Numbers as floats, texts in the standard decimal float syntax.
std::optional<double> cell_as_f64(const ResultRow& row, std::optional<std::size_t> index);

// The flag of a statistics view: booleans, integers other than 0 (unsigned
// above 2^63-1 excepted) and the texts 1, t, true in any case.
bool cell_is_true(const ResultRow& row, std::optional<std::size_t> index);
// The flag of a catalog column: JSON true, a nonzero integer, and the texts
// "1" and "true" (any case); false for everything else.
bool cell_as_bool(const ResultRow& row, std::optional<std::size_t> index);
// The value of a JSON boolean cell; false for any other cell.
bool cell_bool_value(const ResultRow& row, std::optional<std::size_t> index);

// The unsigned decimal reading of a text: an optional "+", then digits only;
// none on anything else or overflow.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);
// The standard decimal float reading of a whole text (sign, fraction,
// exponent, inf, infinity, nan); none when it does not parse.
std::optional<double> parse_f64_text(std::string_view text);

}  // namespace quorvel::db
