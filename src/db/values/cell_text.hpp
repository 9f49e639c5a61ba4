#pragma once
// One result cell (a JSON value) as display text, for records that carry
// server answers as text fields (server monitoring, database security). Not
// for exporting values: composite cells come out as compact JSON.

#include <string>
#include <string_view>

#include "core/record.hpp"

namespace quorvel::db {

// The text of `cell`: SQL NULL gives the empty text, a boolean "true" or
// "false", a number its JSON text (integers in plain decimal), a text itself,
// an array or object its compact JSON. Never fails: a cell that is not JSON
// text at all is returned as it is.
std::string query_cell_to_text(const core::RawJson& cell);

}  // namespace quorvel::db
