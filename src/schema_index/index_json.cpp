/*
 * Turns a schema index into JSON text and back, handling stored vectors by hand while the record
 * declarations drive the rest. Vectors go out as text and come in as text or as an array of
 * numbers, through one codec over a parsed Json value and another over a streaming reader; both
 * report a wrong shape with the same message. The whole-index functions write through write_json
 * and read through the streaming reader, which supplies the position for a read error.
 */
#include "schema_index/index_json.hpp"

#include <charconv>
#include <cstdlib>

#include "schema_index/embedding_text.hpp"

namespace quorvel::core {
namespace {

constexpr std::string_view kNotAWire = "data did not match any variant of untagged enum Wire";

// Restates a decoding failure as JsonReadError, so that the handler in read_index_value catches it
// and adds the position.
schema_index::StoredVector decode_text(std::string_view text) {
  try {
    return {schema_index::decode_embedding_text(text)};
  } catch (const schema_index::EmbeddingDecodeError& error) {
    throw JsonReadError(error.what());
  }
}

// Parses straight to float, so the decimal is rounded once, and requires the whole literal to be
// consumed.
float nearest_float(std::string_view literal) {
  float value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // from_chars leaves value unchanged when the result is out of range, so the literal is parsed
  // again as a double: 1e-50 fits a double and narrows to 0.
  if (error == std::errc::result_out_of_range) {
    // Beyond the float range: the nearest float is an infinity or a zero.
    const double wide = std::strtod(std::string(literal).c_str(), nullptr);
    return static_cast<float>(wide);
  }
  if (error != std::errc() || end != literal.data() + literal.size()) throw JsonReadError(std::string(kNotAWire));
  return value;
}

}  // namespace

schema_index::StoredVector JsonCodec<schema_index::StoredVector>::read(const Json& value) {
  if (value.is_string()) return decode_text(value.get_ref<const std::string&>());
  if (!value.is_array()) throw JsonReadError(std::string(kNotAWire));
  schema_index::StoredVector vector;
  vector.values.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_number()) throw JsonReadError(std::string(kNotAWire));
    vector.values.push_back(static_cast<float>(element.get<double>()));
  }
  return vector;
}

void JsonCodec<schema_index::StoredVector>::write(std::string& out, const schema_index::StoredVector& vector) {
  // Vector text holds only "f16:", base64 symbols and "=": nothing to escape.
  out.push_back('"');
  out.append(schema_index::encode_embedding_f16(vector.values));
  out.push_back('"');
}

schema_index::StoredVector JsonTextCodec<schema_index::StoredVector>::read(JsonTextReader& reader) {
  const JsonTextReader::Token token = reader.peek();
  if (token == JsonTextReader::Token::kString) return decode_text(reader.read_string());
  if (token != JsonTextReader::Token::kArray) throw JsonReadError(std::string(kNotAWire));
  schema_index::StoredVector vector;
  reader.begin_array();
  while (reader.next_element()) {
    if (reader.peek() != JsonTextReader::Token::kNumber) throw JsonReadError(std::string(kNotAWire));
    vector.values.push_back(nearest_float(reader.read_number()));
  }
  return vector;
}

}  // namespace quorvel::core

namespace quorvel::schema_index {

std::string write_index_text(const SchemaRagIndex& index) {
  // Reserved ahead: growing a text of tens of megabytes by doubling costs
  // more than writing it. Vectors take 4 + 4 * ceil(2n / 3) characters.
  std::size_t estimate = 4096;
  // The 8 covers the four-character prefix, two quotes and two separators. Four floats are 8
  // bytes: (8 + 2) / 3 gives 3 groups of 4 characters, so 12 + 8 = 20.
  auto vector_size = [](const StoredVector& vector) { return 8 + 4 * ((2 * vector.values.size() + 2) / 3); };
  for (const auto& [key, entry] : index.tables) {
    estimate += 2 * key.size() + entry.document.size() + 512 + 160 * entry.columns.size() +
                256 * (entry.foreign_keys.size() + entry.indexes.size());
    if (entry.embedding) estimate += vector_size(*entry.embedding);
    for (const auto& [column, vector] : entry.column_embeddings) estimate += column.size() + vector_size(vector);
  }
  for (const auto& [key, node] : index.graph) estimate += key.size() + 64 * (1 + node.parents.size() + node.children.size());
  std::string text;
  text.reserve(estimate);
  core::write_json(text, index);
  return text;
}

SchemaRagIndex read_index_value(std::string_view text, std::size_t& end) {
  // Declared outside the try block because the handler still needs it for the position.
  core::JsonTextReader reader(text);
  try {
    SchemaRagIndex index = core::read_text_value<SchemaRagIndex>(reader);
    // Set only after a complete read, so a throw leaves the caller's value as it was.
    end = reader.offset();
    return index;
  } catch (const core::JsonReadError& error) {
    throw core::JsonReadError(reader.with_position(error.what()));
  }
}

}  // namespace quorvel::schema_index
