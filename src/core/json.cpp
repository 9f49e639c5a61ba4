/*
 * Parses JSON text into a value tree and supplies helpers that find members, word error messages
 * and write doubles. The library's parser sends events to a builder, which keeps a stack of open
 * containers and yields the root at the end. Syntax errors and too deep nesting leave as
 * exceptions that carry the part read so far. The surrogate repair works on raw JSON text, not on
 * parsed values.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>

namespace quorvel::core {
namespace {

// Builds the value tree like the library's own parser, except that a key
// repeated inside one object is kept as a second member instead of replacing
// the first, so that readers can refuse it. An object's members are gathered
// apart and moved in once it closes: the library's member list holds const
// keys, so growing it copies every member placed before, deeply.
class DuplicateKeepingBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Each event handler that returns gives true, which tells the library to go on; the builder
  // stops the parse by throwing.
  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return place(Json(value)); }
  bool string(string_t& value) { return place(Json(std::move(value))); }
  bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The name waits in the innermost open object until its value is complete. When that value is
  // itself a container, the name stays with the parent while the child is on top of the stack.
  bool key(string_t& name) {
    open_.back().key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (const auto end = message.find("] "); !message.empty() && message.front() == '[' && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    throw JsonPartlyReadError(message, read_so_far());
  }

  Json take() { return std::move(root_); }

 private:
  struct OpenValue {
    Json value;                                     // an array, or an object filled when it closes
    std::vector<std::pair<std::string, Json>> members{};  // of an object
    std::string key{};                              // of the member whose value comes next
  };

  // The outermost value as far as it was read: completed members and
  // elements only. Ends the building.
  Json read_so_far() {
    // Nothing is open before the first value and after the last, so the root is null or complete
    // here, as when stray text follows a finished value.
    if (open_.empty()) return std::move(root_);
    // Containers still open inside the outermost one are left out: `{"a":1,"b":[2` gives an object
    // with `a` alone.
    return finished(std::move(open_.front()));
  }

  static Json finished(OpenValue&& open) {
    if (open.value.is_object()) {
      // Appending through the underlying container goes past the map's own insertion, which would
      // drop a repeated name.
      auto& members = static_cast<Json::object_t::Container&>(open.value.get_ref<Json::object_t&>());
      members.reserve(open.members.size());
      for (auto& [name, value] : open.members) members.emplace_back(std::move(name), std::move(value));
    }
    return std::move(open.value);
  }

  // Puts a finished value where it belongs: at the root when nothing is open, at the end of an
  // open array, or under the waiting name of an open object.
  bool place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    OpenValue& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.get_ref<Json::array_t&>().push_back(std::move(value));
    } else {
      parent.members.emplace_back(std::move(parent.key), std::move(value));
    }
    return true;
  }
  bool open(Json::value_t kind) {
    // Tested before the push, so exactly `kMaxJsonDepth` containers may be open at once and the
    // next one throws.
    if (open_.size() >= kMaxJsonDepth) {
      throw JsonTooDeepError(fmt::format("nesting deeper than {} levels", kMaxJsonDepth), read_so_far());
    }
    open_.push_back(OpenValue{.value = Json(kind)});
    return true;
  }
  bool close() {
    Json value = finished(std::move(open_.back()));
    // Must come before `place`, which takes the last open entry for the parent.
    open_.pop_back();
    return place(std::move(value));
  }

  Json root_;
  std::vector<OpenValue> open_;
};

// Rust-style debug quoting of a received string, as serde writes it.
std::string quote_received_string(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(ch));
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

}  // namespace

Json parse_json(std::string_view text) {
  // The library's reader takes a NUL byte for the end of the text and would
  // leave what follows unread.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw JsonReadError(fmt::format("syntax error at byte {}: a NUL byte is not allowed in JSON text", nul + 1));
  }
  DuplicateKeepingBuilder builder;
  // The last argument makes the parser refuse text after the value. The result needs no test,
  // since the builder throws on errors.
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  return builder.take();
}

namespace {

std::optional<unsigned> hex_escape_value(std::string_view text, std::size_t at) {
  // The length test comes first, so callers may pass a position at or past the end of the text.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  const char* digits = text.data() + at + 2;
  const auto [end, error] = std::from_chars(digits, digits + 4, value, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out(text);
  bool in_string = false;
  std::size_t at = 0;
  while (at < out.size()) {
    const char c = out[at];
    if (!in_string) {
      in_string = c == '"';
      ++at;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++at;
      continue;
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    const std::optional<unsigned> unit = hex_escape_value(out, at);
    if (!unit) {
      at += 2;  // any other escape: the escaped character is never a quote that ends the string
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = hex_escape_value(out, at + 6);
      if (next && is_low_surrogate(*next)) {
        at += 12;
        continue;
      }
    }
    // The replacement is six bytes like the escape, so the text keeps its length and the positions
    // stay right.
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) out.replace(at, 6, "\\ufffd");
    at += 6;
  }
  return out;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: {
      std::string number;
      append_json_double(number, value.get<double>());
      return "floating point `" + number + "`";
    }
    case Json::value_t::string: return "string " + quote_received_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "byte array";
  }
}

// The last of several members with the same name wins: `{"a":1,"a":2}` gives 2. The pointer leads
// into `object` and is valid only as long as that value stays in place.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [name, member] : object.items()) {
    if (name == key) found = &member;
  }
  return found;
}

// A missing member, a member that is no string and a `value` that is no object all give nullopt.
std::optional<std::string> text_member(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

void throw_invalid_type(const Json& value, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

void throw_invalid_value(const Json& value, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected));
}

// Four signed bytes give `i32`, eight unsigned ones `u64`.
std::string integer_type_name(bool is_signed, std::size_t bytes) {
  return fmt::format("{}{}", is_signed ? 'i' : 'u', bytes * 8);
}

void append_json_double(std::string& out, double value) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest form that reads back as the same double takes at most 24 characters, so the
  // conversion cannot run out of room.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // Keeps the number recognisable as floating point: 5 is written `5.0`, while 1e22 arrives as
  // `1e+22`, already has its `e`, and is written `1e22`.
  if (text.find_first_of(".e") == std::string_view::npos) {
    out.append(text);
    out.append(".0");
    return;
  }
  // Exponents are written without "+", as JSON writers commonly do.
  for (const char ch : text) {
    if (ch != '+') out.push_back(ch);
  }
}

// Three names read "one of `a`, `b`, `c`"; one or two are worded without "one of".
std::string describe_expected_variants(const std::vector<std::string_view>& names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

}  // namespace quorvel::core
