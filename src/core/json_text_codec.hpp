/*
 * Turns JSON text into C++ values in one forward pass over a JsonTextReader, without building a
 * tree of the document. read_json_text_at_position makes the reader, runs the codec for T and adds
 * the position to a JsonReadError on its way out. A codec peeks at the next token to choose its
 * path and then consumes it; the codecs of containers and records run the codecs of their parts on
 * the same reader. That reader is the one shared state, so on success a codec must have consumed
 * exactly its own value.
 */
#pragma once
// Reading declared records (record.hpp) straight from JSON text, for files
// whose errors must say where they are: the same rules as json.hpp (object
// or array form, unknown keys skipped, "duplicate field `k`", "missing field
// `k`", null only for optional fields), each message followed by
// " at line L column C". Members a record does not declare are skipped
// without being built. Include in .cpp files only.

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_text_reader.hpp"
#include "core/record.hpp"

namespace quorvel::core {

// Reads the next value (a scalar is consumed) and throws "invalid type: …,
// expected {expected}".
[[noreturn]] void throw_text_invalid_type(JsonTextReader& reader, std::string_view expected);

template <typename T>
struct JsonTextCodec;

template <typename T>
T read_text_value(JsonTextReader& reader) {
  return JsonTextCodec<T>::read(reader);
}

// Reads all of `text` as one T. Throws JsonReadError whose message ends in
// the line and column where reading stopped.
template <typename T>
T read_json_text_at_position(std::string_view text) {
  JsonTextReader reader(text);
  try {
    T value = read_text_value<T>(reader);
    // Runs only after a whole T has been read, so a fault inside the value is reported ahead of
    // anything that follows it.
    reader.finish();
    return value;
  } catch (const JsonReadError& error) {
    // Codecs throw without a position, which is added once here while the reader still stands
    // where reading stopped; that is why the reader is declared outside the try block. Subclasses
    // of JsonReadError leave as the plain base class.
    throw JsonReadError(reader.with_position(error.what()));
  }
}

template <>
struct JsonTextCodec<std::string> {
  static std::string read(JsonTextReader& reader) {
    if (reader.peek() != JsonTextReader::Token::kString) throw_text_invalid_type(reader, "a string");
    return reader.read_string();
  }
};

template <>
struct JsonTextCodec<bool> {
  static bool read(JsonTextReader& reader) {
    if (reader.peek() != JsonTextReader::Token::kBoolean) throw_text_invalid_type(reader, "a boolean");
    return reader.read_boolean();
  }
};

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct JsonTextCodec<T> {
  static T read(JsonTextReader& reader) {
    const std::string expected = integer_type_name(std::is_signed_v<T>, sizeof(T));
    if (reader.peek() != JsonTextReader::Token::kNumber) throw_text_invalid_type(reader, expected);
    const std::string_view number = reader.read_number();
    const Json value = Json::parse(number);  // a checked number literal: only its kind and value matter
    // The spelling decides: `1.0` and `1e3` parse as floating point and are an invalid type here,
    // though their values are whole.
    if (!value.is_number_integer()) throw_invalid_type(value, expected);
    T result{};
    // Parsing straight into T doubles as the range check. For an unsigned 8-bit T, `300` is out of
    // range and `-1` fails at its sign, so both become "invalid value".
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
    if (error != std::errc() || end != number.data() + number.size()) throw_invalid_value(value, expected);
    return result;
  }
};

template <>
struct JsonTextCodec<double> {
  static double read(JsonTextReader& reader) {
    if (reader.peek() != JsonTextReader::Token::kNumber) throw_text_invalid_type(reader, "f64");
    const std::string_view number = reader.read_number();
    double value = 0;
    // A number out of range leaves `value` at 0, so without the strtod fallback `1e400` would read
    // as 0 instead of infinity.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Out of range: the checked literal still names the nearest double.
    if (error == std::errc::result_out_of_range) return std::strtod(std::string(number).c_str(), nullptr);
    return value;
  }
};

template <typename T>
struct JsonTextCodec<std::optional<T>> {
  static std::optional<T> read(JsonTextReader& reader) {
    if (reader.peek() == JsonTextReader::Token::kNull) {
      // The null has to be consumed here, or the enclosing array or object would meet it again as
      // its next token.
      reader.read_null();
      return std::nullopt;
    }
    return JsonTextCodec<T>::read(reader);
  }
};

template <typename T>
struct JsonTextCodec<std::vector<T>> {
  static std::vector<T> read(JsonTextReader& reader) {
    if (reader.peek() != JsonTextReader::Token::kArray) throw_text_invalid_type(reader, "a sequence");
    std::vector<T> items;
    // The length is not known ahead, so nothing is reserved. Each element announced by
    // next_element is read in full before the next call.
    reader.begin_array();
    while (reader.next_element()) items.push_back(JsonTextCodec<T>::read(reader));
    return items;
  }
};

// A JSON object read as a map; a key that comes twice keeps its later value.
template <typename T>
struct JsonTextCodec<std::map<std::string, T>> {
  static std::map<std::string, T> read(JsonTextReader& reader) {
    if (reader.peek() != JsonTextReader::Token::kObject) throw_text_invalid_type(reader, "a map");
    std::map<std::string, T> items;
    reader.begin_object();
    // Refilled for each member. A nested map or record has its own `key`, so reading a value
    // cannot change the one waiting to be inserted.
    std::string key;
    while (reader.next_key(key)) items.insert_or_assign(key, JsonTextCodec<T>::read(reader));
    return items;
  }
};

template <StringEnum E>
struct JsonTextCodec<E> {
  static E read(JsonTextReader& reader) {
    const JsonTextReader::Token token = reader.peek();
    if (token == JsonTextReader::Token::kString) return from_name(reader.read_string());
    if (token != JsonTextReader::Token::kObject) throw_text_invalid_type(reader, "string or map");
    // The one-member form {"name": null} of a unit variant.
    reader.begin_object();
    std::string key;
    // Members cannot be counted in advance, so the single-key rule is checked on both sides of the
    // value: `{}` fails here, and a second key fails at the later next_key. An unknown name is
    // therefore reported before a surplus key.
    if (!reader.next_key(key)) throw JsonReadError("invalid value: map with no keys, expected map with a single key");
    const E variant = from_name(key);
    if (reader.peek() != JsonTextReader::Token::kNull) throw_text_invalid_type(reader, "unit");
    reader.read_null();
    // Needed for a well-formed value too: this call moves the reader past the end of the object.
    if (reader.next_key(key)) throw JsonReadError("invalid value: map with several keys, expected map with a single key");
    return variant;
  }

 private:
  static E from_name(std::string_view name) {
    if (auto found = enum_from_text<E>(name)) return *found;
    std::vector<std::string_view> names;
    // The list of names is built only on failure, for the message.
    for (const auto& entry : enum_of<E>().values) names.push_back(entry.second);
    throw JsonReadError("unknown variant `" + std::string(name) + "`, expected " + describe_expected_variants(names));
  }
};

template <Record R>
struct JsonTextCodec<R> {
  static constexpr auto kDescription = record_of<R>();
  static constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kDescription.fields)>;

  static R read(JsonTextReader& reader) {
    const JsonTextReader::Token token = reader.peek();
    if (token == JsonTextReader::Token::kObject) return read_object(reader);
    if (token == JsonTextReader::Token::kArray) return read_array(reader);
    throw_text_invalid_type(reader, "struct " + std::string(kDescription.name));
  }

 private:
  template <typename F>
  using FieldValue = std::remove_cvref_t<decltype(std::declval<R&>().*(std::declval<F>().member))>;

  static R read_object(JsonTextReader& reader) {
    // Value-initialised, so a field that may be absent keeps its default.
    R record{};
    std::array<bool, kFieldCount> seen{};
    reader.begin_object();
    std::string key;
    while (reader.next_key(key)) {
      // False means that no field has this key and its value is still unread; it must be skipped
      // before next_key can go on.
      if (!read_member(record, seen, key, reader, std::make_index_sequence<kFieldCount>{})) reader.skip_value();
    }
    // Runs after the object has ended, so a missing field is reported with the position of the
    // object's end.
    check_missing(seen, std::make_index_sequence<kFieldCount>{});
    return record;
  }

  template <std::size_t... I>
  static bool read_member(R& record, std::array<bool, kFieldCount>& seen, const std::string& key,
                          JsonTextReader& reader, std::index_sequence<I...>) {
    // The fold stops at the first field whose key matches. Its result tells the caller whether the
    // value was consumed.
    return ((std::get<I>(kDescription.fields).key == key ? (read_field<I>(record, seen, reader), true) : false) ||
            ...);
  }

  template <std::size_t I>
  static void read_field(R& record, std::array<bool, kFieldCount>& seen, JsonTextReader& reader) {
    constexpr auto field = std::get<I>(kDescription.fields);
    // Checked before the repeated value is read, so the position is that of the repeat and a fault
    // inside that value is not reached.
    if (seen[I]) throw JsonReadError("duplicate field `" + std::string(field.key) + "`");
    seen[I] = true;
    record.*(field.member) = JsonTextCodec<FieldValue<decltype(field)>>::read(reader);
  }

  template <std::size_t... I>
  static void check_missing(const std::array<bool, kFieldCount>& seen, std::index_sequence<I...>) {
    (check_one_missing<I>(seen[I]), ...);
  }

  template <std::size_t I>
  static void check_one_missing(bool seen) {
    constexpr auto field = std::get<I>(kDescription.fields);
    // kRequiredInArray is not tested here: such a field may be absent from the object form. A
    // kRequired optional field must be present, though it may be null.
    if (!seen && field.rule == FieldRule::kRequired) {
      throw JsonReadError("missing field `" + std::string(field.key) + "`");
    }
  }

  static R read_array(JsonTextReader& reader) {
    R record{};
    reader.begin_array();
    std::size_t count = 0;
    bool open = true;
    // Elements are matched to fields by declaration order, which the comma fold keeps.
    read_elements(record, reader, count, open, std::make_index_sequence<kFieldCount>{});
    // If `open` is still true, every field got an element and the closing bracket is yet to be
    // read; this call reads it or finds a surplus element. Reading stops at the first surplus one,
    // so with 3 fields an array of 6 is reported as length 4.
    if (open && reader.next_element()) {
      throw JsonReadError("invalid length " + std::to_string(kFieldCount + 1) + ", expected fewer elements in array");
    }
    return record;
  }

  template <std::size_t... I>
  static void read_elements(R& record, JsonTextReader& reader, std::size_t& count, bool& open,
                            std::index_sequence<I...>) {
    (read_element<I>(record, reader, count, open), ...);
  }

  // `open` turns false at the closing bracket; later members take their
  // defaults unless they are required.
  template <std::size_t I>
  static void read_element(R& record, JsonTextReader& reader, std::size_t& count, bool& open) {
    constexpr auto field = std::get<I>(kDescription.fields);
    // Testing `open` first keeps next_element from being called again once the array has ended.
    if (open && reader.next_element()) {
      record.*(field.member) = JsonTextCodec<FieldValue<decltype(field)>>::read(reader);
      ++count;
      return;
    }
    open = false;
    // With 3 fields and an array of 2, the third field arrives here with `count` at 2: it throws
    // "invalid length 2" if required, and otherwise keeps its default.
    if (field.rule == FieldRule::kRequired || field.rule == FieldRule::kRequiredInArray) {
      throw JsonReadError("invalid length " + std::to_string(count) + ", expected struct " +
                          std::string(kDescription.name) + " with " + std::to_string(kFieldCount) + " elements");
    }
  }
};

}  // namespace quorvel::core
