#pragma once
// Writing and reading the index file's text: compact JSON in declaration
// order (core/json.hpp drives it from the record declarations), vectors as
// "f16:" text. Include in .cpp files only: it brings in the JSON library.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_text_codec.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::core {

// A stored vector is written as vector text and read from either a JSON
// string (tried first) or an array of numbers.
template <>
struct JsonCodec<schema_index::StoredVector> {
  static schema_index::StoredVector read(const Json& value);
  static void write(std::string& out, const schema_index::StoredVector& vector);
};

template <>
struct JsonTextCodec<schema_index::StoredVector> {
  static schema_index::StoredVector read(JsonTextReader& reader);
};

}  // namespace quorvel::core

namespace quorvel::schema_index {

// The compact file text of `index`.
std::string write_index_text(const SchemaRagIndex& index);

// Reads one index value from the start of `text` (after blanks) and returns
// where it ended in `end`; what follows is the caller's. Throws
// core::JsonReadError.
SchemaRagIndex read_index_value(std::string_view text, std::size_t& end);

}  // namespace quorvel::schema_index
