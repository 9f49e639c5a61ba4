/*
 * Builds the "invalid type" message that text codecs throw when the next token is not of their
 * kind, reading a scalar first so that its value can be quoted.
 */
#include "core/json_text_codec.hpp"

namespace quorvel::core {

void throw_text_invalid_type(JsonTextReader& reader, std::string_view expected) {
  switch (reader.peek()) {
    case JsonTextReader::Token::kNull:
      reader.read_null();
      throw_invalid_type(Json(nullptr), expected);
    case JsonTextReader::Token::kBoolean: throw_invalid_type(Json(reader.read_boolean()), expected);
    case JsonTextReader::Token::kNumber: throw_invalid_type(Json::parse(reader.read_number()), expected);
    case JsonTextReader::Token::kString: throw_invalid_type(Json(reader.read_string()), expected);
    // An array or object stays unread; an empty one is enough, as the message says only `sequence`
    // or `map`.
    case JsonTextReader::Token::kArray: throw_invalid_type(Json::array(), expected);
    case JsonTextReader::Token::kObject: throw_invalid_type(Json::object(), expected);
  }
  throw_invalid_type(Json(nullptr), expected);
}

}  // namespace quorvel::core
