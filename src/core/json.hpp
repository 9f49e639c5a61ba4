#pragma once
// Reading and writing JSON for declared records (record.hpp). Include this in
// .cpp files only: it brings in the JSON library.
//
// Reading follows one rule set for every record: object or array form,
// unknown keys skipped, a repeated key is "duplicate field `k`", a missing
// required key "missing field `k`", null only for optional fields, and the
// type messages "invalid type: {found}, expected {wanted}". Writing is compact
// JSON in declaration order, straight into text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.hpp"
#include "core/record.hpp"

namespace quorvel::core {

using Json = nlohmann::ordered_json;

// A JSON text or value that does not read as the wanted type. `what()` is the
// reading message.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nesting of arrays and objects that a JSON text may have: far above any
// real message or file, low enough that code walking a value recursively
// never runs out of stack.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// A text that stops being JSON part way. `read_so_far` is the outermost
// value with the members and elements completed before the fault, so that a
// reader can still name what it could read (a message's id); null when the
// fault came before any value began.
class JsonPartlyReadError : public JsonReadError {
 public:
  JsonPartlyReadError(const std::string& message, Json read_so_far)
      : JsonReadError(message), read_so_far_(std::move(read_so_far)) {}
  const Json& read_so_far() const { return read_so_far_; }

 private:
  Json read_so_far_;
};

// A text nested deeper than kMaxJsonDepth.
class JsonTooDeepError : public JsonPartlyReadError {
 public:
  using JsonPartlyReadError::JsonPartlyReadError;
};

// Parses `text` as one JSON value, in time linear in its length. Repeated
// object keys are all kept, in order, so that record reading can report
// them. Throws JsonReadError for a NUL byte (never part of JSON text), naming
// its position; JsonPartlyReadError for a syntax error, naming the line and
// column; and JsonTooDeepError past kMaxJsonDepth.
Json parse_json(std::string_view text);

// `text` with every `\u` escape of half a surrogate pair that has no other
// half (a high one not followed by a low one's escape, or a low one alone)
// made `\ufffd`, the replacement character; everything else, invalid JSON
// included, as it was. The escapes keep their length, so positions in later
// messages still point into `text`. For JSON written by a JavaScript
// program, whose strings may hold half a pair (half an emoji cut off).
std::string replace_lone_surrogate_escapes(std::string_view text);

// How a received value is named in "invalid type"/"invalid value" messages:
// `integer \`5\``, `string "abc"`, `boolean \`true\``, `null`, `sequence`, `map`.
std::string describe_json_value(const Json& value);

// The value of `key` in `object`, the last one when the key repeats; null
// pointer when absent.
const Json* find_member(const Json& object, std::string_view key);

// The member `key` of `value` when `value` is an object and that member a
// JSON string (the last one when the key repeats); none otherwise.
std::optional<std::string> text_member(const Json& value, std::string_view key);

[[noreturn]] void throw_invalid_type(const Json& value, std::string_view expected);

template <typename T>
struct JsonCodec;

template <typename T>
T read_json_value(const Json& value) {
  return JsonCodec<T>::read(value);
}

// Parses `text` and reads it as T. Throws JsonReadError.
template <typename T>
T read_json_text(std::string_view text) {
  return read_json_value<T>(parse_json(text));
}

template <typename T>
void write_json(std::string& out, const T& value) {
  JsonCodec<T>::write(out, value);
}

template <typename T>
std::string to_json_text(const T& value) {
  std::string out;
  write_json(out, value);
  return out;
}

// The written form of `value` as a JSON tree (for payloads assembled from
// several records).
template <typename T>
Json to_json_value(const T& value) {
  return parse_json(to_json_text(value));
}

// Writes a JSON array element by element, for results too large to collect
// first.
class JsonArrayWriter {
 public:
  explicit JsonArrayWriter(std::string& out) : out_(out) { out_.push_back('['); }
  JsonArrayWriter(const JsonArrayWriter&) = delete;
  JsonArrayWriter& operator=(const JsonArrayWriter&) = delete;

  template <typename T>
  void add(const T& element) {
    separate();
    write_json(out_, element);
  }
  // Appends an element that is already compact JSON text.
  void add_raw(std::string_view json) {
    separate();
    out_.append(json);
  }
  void finish() { out_.push_back(']'); }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  std::string& out_;
  bool first_ = true;
};

// ---- codecs of the basic types ----

template <>
struct JsonCodec<std::string> {
  static std::string read(const Json& value) {
    if (!value.is_string()) throw_invalid_type(value, "a string");
    return value.get_ref<const std::string&>();
  }
  static void write(std::string& out, const std::string& value) { append_json_string(out, value); }
};

template <>
struct JsonCodec<bool> {
  static bool read(const Json& value) {
    if (!value.is_boolean()) throw_invalid_type(value, "a boolean");
    return value.get<bool>();
  }
  static void write(std::string& out, bool value) { out.append(value ? "true" : "false"); }
};

std::string integer_type_name(bool is_signed, std::size_t bytes);
[[noreturn]] void throw_invalid_value(const Json& value, std::string_view expected);

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct JsonCodec<T> {
  static T read(const Json& value) {
    const std::string expected = integer_type_name(std::is_signed_v<T>, sizeof(T));
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw_invalid_value(value, expected);
      return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (n < 0) throw_invalid_value(value, expected);
        if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          throw_invalid_value(value, expected);
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          throw_invalid_value(value, expected);
      }
      return static_cast<T>(n);
    }
    throw_invalid_type(value, expected);
  }
  static void write(std::string& out, T value) { out.append(std::to_string(value)); }
};

void append_json_double(std::string& out, double value);

template <>
struct JsonCodec<double> {
  static double read(const Json& value) {
    if (!value.is_number()) throw_invalid_type(value, "f64");
    return value.get<double>();
  }
  static void write(std::string& out, double value) { append_json_double(out, value); }
};

template <>
struct JsonCodec<RawJson> {
  static RawJson read(const Json& value) { return RawJson{value.dump()}; }
  static void write(std::string& out, const RawJson& value) { out.append(value.text); }
};

template <typename T>
struct JsonCodec<std::optional<T>> {
  static std::optional<T> read(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return JsonCodec<T>::read(value);
  }
  static void write(std::string& out, const std::optional<T>& value) {
    if (value) {
      JsonCodec<T>::write(out, *value);
    } else {
      out.append("null");
    }
  }
};

// A pair is a two-element array, as a tuple of two is.
template <typename A, typename B>
struct JsonCodec<std::pair<A, B>> {
  static std::pair<A, B> read(const Json& value) {
    if (!value.is_array()) throw_invalid_type(value, "a tuple of size 2");
    if (value.size() != 2) {
      throw JsonReadError("invalid length " + std::to_string(value.size()) + ", expected a tuple of size 2");
    }
    return {JsonCodec<A>::read(value[0]), JsonCodec<B>::read(value[1])};
  }
  static void write(std::string& out, const std::pair<A, B>& value) {
    JsonArrayWriter array(out);
    array.add(value.first);
    array.add(value.second);
    array.finish();
  }
};

template <typename T>
struct JsonCodec<std::vector<T>> {
  static std::vector<T> read(const Json& value) {
    if (!value.is_array()) throw_invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& element : value) items.push_back(JsonCodec<T>::read(element));
    return items;
  }
  static void write(std::string& out, const std::vector<T>& values) {
    JsonArrayWriter array(out);
    for (const T& element : values) array.add(element);
    array.finish();
  }
};

template <typename T>
struct JsonCodec<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Json& value) {
    if (!value.is_object()) throw_invalid_type(value, "a map");
    std::map<std::string, T> items;
    for (const auto& [key, element] : value.items()) items.insert_or_assign(key, JsonCodec<T>::read(element));
    return items;
  }
  static void write(std::string& out, const std::map<std::string, T>& values) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : values) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, key);
      out.push_back(':');
      JsonCodec<T>::write(out, element);
    }
    out.push_back('}');
  }
};

// ---- enumerations ----

std::string describe_expected_variants(const std::vector<std::string_view>& names);

template <StringEnum E>
struct JsonCodec<E> {
  static E read(const Json& value) {
    if (value.is_string()) return from_name(value.get_ref<const std::string&>());
    if (value.is_object()) {
      if (value.size() != 1) throw_invalid_value(value, "map with a single key");
      const auto only = value.begin();
      const E variant = from_name(only.key());
      if (!only.value().is_null()) throw_invalid_type(only.value(), "unit");
      return variant;
    }
    throw_invalid_type(value, "string or map");
  }
  static void write(std::string& out, E value) { append_json_string(out, enum_text(value)); }

 private:
  static E from_name(std::string_view name) {
    if (auto found = enum_from_text<E>(name)) return *found;
    std::vector<std::string_view> names;
    for (const auto& entry : enum_of<E>().values) names.push_back(entry.second);
    throw JsonReadError("unknown variant `" + std::string(name) + "`, expected " + describe_expected_variants(names));
  }
};

// ---- records ----

template <Record R>
struct JsonCodec<R> {
  static constexpr auto kDescription = record_of<R>();
  static constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kDescription.fields)>;

  static R read(const Json& value) {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    throw_invalid_type(value, "struct " + std::string(kDescription.name));
  }

  static void write(std::string& out, const R& record) {
    out.push_back('{');
    bool first = true;
    std::apply([&](const auto&... fields) { (write_field(out, record, fields, first), ...); },
               kDescription.fields);
    out.push_back('}');
  }

 private:
  template <typename F>
  using FieldValue = std::remove_cvref_t<decltype(field_member(std::declval<R&>(), std::declval<const F&>()))>;

  static R read_object(const Json& object) {
    R record{};
    std::array<bool, kFieldCount> seen{};
    for (const auto& [key, member] : object.items()) {
      read_member(record, seen, key, member, std::make_index_sequence<kFieldCount>{});
    }
    check_missing(seen, std::make_index_sequence<kFieldCount>{});
    return record;
  }

  template <std::size_t... I>
  static void read_member(R& record, std::array<bool, kFieldCount>& seen, const std::string& key, const Json& member,
                          std::index_sequence<I...>) {
    // At most one field carries the key; the fold stops at it.
    (void)((std::get<I>(kDescription.fields).key == key
                ? (read_field<I>(record, seen, member), true)
                : false) ||
           ...);
  }

  template <std::size_t I>
  static void read_field(R& record, std::array<bool, kFieldCount>& seen, const Json& member) {
    constexpr auto field = std::get<I>(kDescription.fields);
    if (seen[I]) throw JsonReadError("duplicate field `" + std::string(field.key) + "`");
    seen[I] = true;
    field_member(record, field) = JsonCodec<FieldValue<decltype(field)>>::read(member);
  }

  template <std::size_t... I>
  static void check_missing(const std::array<bool, kFieldCount>& seen, std::index_sequence<I...>) {
    (check_one_missing<I>(seen[I]), ...);
  }

  template <std::size_t I>
  static void check_one_missing(bool seen) {
    constexpr auto field = std::get<I>(kDescription.fields);
    if (!seen && field.rule == FieldRule::kRequired) {
      throw JsonReadError("missing field `" + std::string(field.key) + "`");
    }
  }

  static R read_array(const Json& array) {
    R record{};
    read_elements(record, array, std::make_index_sequence<kFieldCount>{});
    if (array.size() > kFieldCount) {
      throw JsonReadError("invalid length " + std::to_string(array.size()) + ", expected fewer elements in array");
    }
    return record;
  }

  template <std::size_t... I>
  static void read_elements(R& record, const Json& array, std::index_sequence<I...>) {
    (read_element<I>(record, array), ...);
  }

  template <std::size_t I>
  static void read_element(R& record, const Json& array) {
    constexpr auto field = std::get<I>(kDescription.fields);
    if (I < array.size()) {
      field_member(record, field) = JsonCodec<FieldValue<decltype(field)>>::read(array[I]);
    } else if (field.rule == FieldRule::kRequired || field.rule == FieldRule::kRequiredInArray) {
      throw JsonReadError("invalid length " + std::to_string(array.size()) + ", expected struct " +
                          std::string(kDescription.name) + " with " + std::to_string(kFieldCount) + " elements");
    }
  }

  template <typename F>
  static void write_field(std::string& out, const R& record, const F& field, bool& first) {
    const auto& value = field_member(record, field);
    if constexpr (requires { value.has_value(); }) {
      if (field.rule == FieldRule::kOmitIfNone && !value.has_value()) return;
    }
    if constexpr (std::equality_comparable<FieldValue<F>>) {
      if (field.rule == FieldRule::kOmitIfEmpty && value == FieldValue<F>{}) return;
    }
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, field.key);
    out.push_back(':');
    JsonCodec<FieldValue<F>>::write(out, value);
  }
};

}  // namespace quorvel::core
