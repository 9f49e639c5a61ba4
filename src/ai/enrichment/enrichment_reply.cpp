/*
 * Reads model text into JSON in stages: trim, cut to the outer braces, parse, and only when that
 * fails repair and parse again. read_batch_reply builds on this reading and files each element
 * under a slot parallel to the batch keys, so its result follows batch order whatever order the
 * model chose. A JSON read error becomes an empty optional, and in a batch that leaves all keys
 * missing. No state is kept between calls.
 */
#include "ai/enrichment/enrichment_reply.hpp"

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

using core::Json;

std::optional<Json> try_parse(std::string_view text) {
  try {
    return core::parse_json(text);
  } catch (const core::JsonReadError&) {
    return std::nullopt;
  }
}

// The batch key an element named `name` belongs to.
std::optional<std::size_t> key_for_name(std::string_view name, const std::vector<std::string>& keys) {
  // The first match in batch order wins. With keys "a.users" and "b.users", the name "users" gives
  // slot 0, while "B.USERS" gives slot 1.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const std::size_t dot = key.rfind('.');
    const std::string_view bare = dot == std::string::npos ? std::string_view(key) : std::string_view(key).substr(dot + 1);
    if (core::equals_ignoring_ascii_case(key, name) || core::equals_ignoring_ascii_case(bare, name)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> outer_json_object(std::string_view text) {
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  // The order test covers text such as "} {", where both braces exist but enclose nothing.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return text.substr(open, close - open + 1);
}

std::string close_open_json(std::string_view text) {
  std::string out(core::trim_unicode_white_space(text));
  if (out.empty()) return out;
  // A reply cut after a member, such as {"a":1, would stay invalid if a brace followed the comma.
  if (out.back() == ',') out.pop_back();
  bool in_string = false;
  bool escaped = false;
  long brackets = 0;
  long braces = 0;
  for (const char c : out) {
    // Brackets and braces inside a string are text and must not be counted; `escaped` keeps \"
    // from ending the string.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[': ++brackets; break;
      case ']': --brackets; break;
      case '{': ++braces; break;
      case '}': --braces; break;
      default: break;
    }
  }
  // An open string must be ended first, or the closers would become part of it. Only counts are
  // kept, not nesting: {"a":[1,2 becomes {"a":[1,2]}, and a negative count appends nothing.
  if (in_string) out.push_back('"');
  for (long i = 0; i < brackets; ++i) out.push_back(']');
  for (long i = 0; i < braces; ++i) out.push_back('}');
  return out;
}

std::string repair_truncated_json(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  std::string closed = close_open_json(trimmed);
  if (try_parse(closed)) return closed;
  // When an object inside an array was cut, the closers above come in the wrong order and the
  // parse fails. Going back to the last "}" drops the unfinished element and keeps the complete
  // ones before it.
  const std::size_t last = trimmed.rfind('}');
  if (last == std::string_view::npos) return closed;
  return close_open_json(trimmed.substr(0, last + 1));
}

std::optional<Json> read_raw_reply(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  const std::string_view candidate = outer_json_object(trimmed).value_or(trimmed);
  if (auto value = try_parse(candidate)) return value;
  // For {"tables":[{"a":1},{"b":2 the candidate already ends at the only "}", and the repair
  // closes it as {"tables":[{"a":1}]}.
  return try_parse(repair_truncated_json(candidate));
}

BatchReply read_batch_reply(std::string_view content, const std::vector<std::string>& keys) {
  std::vector<std::optional<std::string>> replies(keys.size());
  const std::optional<Json> value = read_raw_reply(content);
  const Json* tables = value && value->is_object() ? core::find_member(*value, "tables") : nullptr;
  if (tables != nullptr && tables->is_array()) {
    for (std::size_t position = 0; position < tables->size(); ++position) {
      Json element = (*tables)[position];
      std::optional<std::size_t> slot;
      const Json* table = element.is_object() ? core::find_member(element, "table") : nullptr;
      // `name` is a view into `element`, so it must not be read after "table" is erased below.
      const std::string_view name = table != nullptr && table->is_string()
                                        ? core::trim_unicode_white_space(table->get_ref<const std::string&>())
                                        : std::string_view();
      // Position counts only for unnamed elements; one whose name matches no key is dropped, not
      // filed by its place.
      if (!name.empty()) {
        slot = key_for_name(name, keys);
      } else if (position < keys.size()) {
        slot = position;
      }
      if (!slot || replies[*slot]) continue;
      if (element.is_object()) element.erase("table");
      replies[*slot] = element.dump();
    }
  }
  BatchReply reply;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (replies[i]) {
      reply.entries.emplace_back(keys[i], std::move(*replies[i]));
    } else {
      reply.missing.push_back(keys[i]);
    }
  }
  return reply;
}

}  // namespace quorvel::ai
