#pragma once
// JSON forms of cell values that several engines share: an embedded JSON
// document (compact, member order kept, nesting limited) and a finite
// double.

#include <string>
#include <string_view>

namespace quorvel::db {

// Appends the document in `text` as compact JSON and returns true; returns
// false (appending nothing) when it does not parse or nests deeper than
// `max_depth` arrays and objects.
bool append_json_document(std::string& out, std::string_view text, int max_depth);

// Appends `value` in its shortest exact form, or null for NaN and infinities.
void append_finite_double(std::string& out, double value);

}  // namespace quorvel::db
