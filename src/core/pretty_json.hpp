#pragma once
// The pretty layout of files that people read and diff: one member or
// element per line, two spaces per level, "[]" and "{}" for empty
// containers, no line break after the last brace.

#include <string>
#include <string_view>

namespace quorvel::core {

// `compact` (JSON text without white space between tokens, as the record
// writers make it) laid out pretty, its inner lines indented by `level`
// further levels so that it can stand as a member of an enclosing pretty
// object. String contents are copied unchanged.
std::string pretty_json(std::string_view compact, int level = 0);

}  // namespace quorvel::core
