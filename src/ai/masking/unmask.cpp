#include "ai/masking/unmask.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "db/sql/engine_reading.hpp"
#include "sql_lex/sql_lexer.hpp"

namespace quorvel::ai {
namespace {

constexpr std::array<std::string_view, 10> kKindNames = {"email", "phone", "name", "address", "idnum",
                                                         "card",  "iban",  "dob",  "secret",  "pii"};
// The longest placeholder a full session hands out: "address_200000".
constexpr std::size_t kLongestPlaceholder = 14;

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

const pcre2_code* placeholder_pattern() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    // Only a letter or a digit glues a placeholder into a word: masking
    // leaves such a value alone, so an underscore or a mark beside one
    // ("name_1_Lee") still reads as a placeholder. A telephone number is
    // masked even against a word ("call+34 ...", "tel(555) ..."), so its
    // placeholder reads as one beside letters.
    constexpr std::string_view kPattern =
        R"((?i)(?<![\p{L}\p{N}])(?:email|phone|name|address|idnum|card|iban|dob|secret|pii)_\d+(?![\p{L}\p{N}]))"
        R"(|(?<!\p{N})phone_\d+(?!\p{N}))";
    int error = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, CodeDeleter>(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
  }();
  return code.get();
}

// Tells where a position stands in SQL text, read by the SQL lexer in one
// dialect: in code (or a comment or quoted name, where a value goes in as
// it is), in a quoted literal, in an Oracle q'[...]' literal, or in a
// PostgreSQL dollar-quoted body. Inside a body the text is read as code
// again, since it is usually a routine whose own literals need the same
// care; the body itself ends at its closing tag.
class SqlPlaceFinder {
 public:
  // Over `text` from `from`, where a token begins.
  SqlPlaceFinder(std::string_view text, sql_lex::SqlReading reading, std::size_t from = 0)
      : text_(text), reading_(reading), lexer_(text, reading, from) {}

  // The place of `position`; positions asked for never go back.
  SqlPlace place_at(std::size_t position) {
    while (!token_ || token_->end <= position) {
      sql_lex::SqlToken next;
      if (!lexer_.next(next)) return {};
      token_ = next;
      body_.reset();
    }
    const sql_lex::SqlToken& token = *token_;
    // MySQL's @'name' quotes a name the way a literal is quoted.
    const bool quoted_parameter = token.kind == sql_lex::TokenKind::kParameter && token.prefix > 0 &&
                                  text_[token.begin + token.prefix] != '`';
    if ((token.kind != sql_lex::TokenKind::kString && !quoted_parameter) || position < sql_lex::body_begin(token) ||
        position >= sql_lex::body_end(token)) {
      return {};
    }
    if (token.kind == sql_lex::TokenKind::kString && token.form == sql_lex::StringForm::kDollar) {
      if (!body_) {
        body_ = std::make_unique<SqlPlaceFinder>(text_.substr(0, sql_lex::body_end(token)), reading_,
                                                 sql_lex::body_begin(token));
      }
      SqlPlace place = body_->place_at(position);
      if (place.dollar_tag.empty()) place.dollar_tag = sql_lex::closing_of(text_, token);
      return place;
    }
    if (token.kind == sql_lex::TokenKind::kString && token.form == sql_lex::StringForm::kAlternative) {
      return SqlPlace{.alternative_quote_end = sql_lex::closing_of(text_, token)};
    }
    return SqlPlace{.literal_quote = sql_lex::closing_of(text_, token).front()};
  }

 private:
  std::string_view text_;
  sql_lex::SqlReading reading_;
  sql_lex::SqlLexer lexer_;
  std::optional<sql_lex::SqlToken> token_{};  // the token the last position stood in
  std::unique_ptr<SqlPlaceFinder> body_{};    // over that token's dollar body
};

std::string json_escaped(std::string_view value) {
  std::string quoted;
  core::append_json_string(quoted, value);
  return quoted.substr(1, quoted.size() - 2);
}

bool knows_placeholders(pii::GuardedPiiSession& guarded) { return !pii::lock_pii_session(guarded)->placeholder_values.empty(); }

// True when `run` (ASCII letters, digits, underscores) could grow into a
// placeholder of one of `kinds`: the start of a kind name, or a kind name,
// "_" and digits.
bool could_be_placeholder(std::string_view run, std::span<const std::string_view> kinds) {
  const std::string lower = core::ascii_lower(run);
  for (std::string_view kind : kinds) {
    if (kind.starts_with(lower)) return true;
    if (lower.size() > kind.size() && lower.starts_with(kind) && lower[kind.size()] == '_' &&
        lower.find_first_not_of("0123456789", kind.size() + 1) == std::string::npos) {
      return true;
    }
  }
  return false;
}

constexpr std::array<std::string_view, 1> kGluedKinds = {"phone"};

bool is_placeholder_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void unmask_json_strings(const pii::PiiSession& session, core::Json& value, SqlTextDialect dialect) {
  if (value.is_string()) {
    value = unmask_text_json(session, value.get_ref<const std::string&>(), false, dialect);
  } else if (value.is_array()) {
    for (auto& element : value) unmask_json_strings(session, element, dialect);
  } else if (value.is_object()) {
    // Keys too: masking replaces values that stand as keys of a tool result.
    core::Json restored = core::Json::object();
    for (auto& [key, member] : value.items()) {
      unmask_json_strings(session, member, dialect);
      restored[unmask_text_json(session, key, false, dialect)] = std::move(member);
    }
    value = std::move(restored);
  }
}

}  // namespace

std::string restore_value_in_context(const SqlPlace& place, std::string_view value, std::string_view placeholder) {
  // The value would end the body early.
  if (!place.dollar_tag.empty() && value.find(place.dollar_tag) != std::string_view::npos) {
    return std::string(placeholder);
  }
  // Nothing is doubled in q'...'; only its own end or a NUL cannot go in.
  if (!place.alternative_quote_end.empty()) {
    const bool fits = value.find(place.alternative_quote_end) == std::string_view::npos &&
                      value.find('\0') == std::string_view::npos;
    return fits ? std::string(value) : std::string(placeholder);
  }
  if (place.literal_quote == '\0') return std::string(value);
  if (value.find_first_of(std::string_view("\0\n\r\\", 4)) != std::string_view::npos) return std::string(placeholder);
  std::string doubled;
  for (char c : value) {
    doubled.push_back(c);
    if (c == place.literal_quote) doubled.push_back(c);
  }
  return doubled;
}

SqlTextDialect sql_text_dialect_for(std::string_view db_type) {
  return db::db_type_dialect(db_type).value_or(sql_lex::Dialect::kStandard);
}

std::string unmask_text_json(const pii::PiiSession& session, std::string_view text, bool json_escape,
                             SqlTextDialect dialect) {
  if (session.placeholder_values.empty() || text.find('_') == std::string_view::npos) return std::string(text);
  const pcre2_code* pattern = placeholder_pattern();
  if (!pattern) return std::string(text);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(pattern, nullptr), &pcre2_match_data_free);
  SqlPlaceFinder places(text, sql_lex::SqlReading{.dialect = dialect});
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= text.size() && pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                                            match.get(), nullptr) >= 0) {
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(match.get());
    const std::size_t start = span[0];
    const std::size_t end = span[1];
    const std::string_view written = text.substr(start, end - start);
    out.append(text.substr(copied, start - copied));
    const auto found = session.placeholder_values.find(core::ascii_lower(written));
    if (found == session.placeholder_values.end()) {
      out.append(written);
    } else if (json_escape) {
      out.append(json_escaped(found->second));
    } else {
      out.append(restore_value_in_context(places.place_at(start), found->second, written));
    }
    copied = end;
    from = end > start ? end : end + 1;
  }
  out.append(text.substr(copied));
  return out;
}

AiChatReply unmask_chat_reply(pii::GuardedPiiSession& guarded, AiChatReply reply, SqlTextDialect dialect) {
  if (!knows_placeholders(guarded)) return reply;
  const pii::PiiSessionGuard session = pii::lock_pii_session(guarded);
  const auto first = reply.content.find_first_not_of(" \t\r\n");
  const bool json_content = first != std::string::npos && (reply.content[first] == '{' || reply.content[first] == '[');
  reply.content = unmask_text_json(*session, reply.content, json_content, dialect);
  if (reply.tool_calls) {
    for (AiToolCall& call : *reply.tool_calls) {
      try {
        core::Json arguments = core::parse_json(call.arguments);
        unmask_json_strings(*session, arguments, dialect);
        call.arguments = arguments.dump();
      } catch (const core::JsonReadError&) {
        call.arguments = unmask_text_json(*session, call.arguments, false, dialect);
      }
    }
  }
  if (reply.thought_summary) {
    reply.thought_summary = unmask_text_json(*session, *reply.thought_summary, false, dialect);
  }
  return reply;
}

std::string unmask_stream_delta(pii::GuardedPiiSession& guarded, StreamUnmaskState& state, std::string_view delta) {
  state.pending.append(delta);
  if (!knows_placeholders(guarded)) return std::exchange(state.pending, std::string());
  std::size_t run = 0;
  while (run < state.pending.size() && is_placeholder_char(state.pending[state.pending.size() - 1 - run])) ++run;
  // A placeholder may start at the run's start or after any underscore in it
  // ("Ann_name_" may become "Ann_name_1"), a telephone one also after a
  // letter ("callpho" may become "callphone_1"); the longest such start is
  // held.
  std::size_t held = 0;
  const std::string_view tail = std::string_view(state.pending).substr(state.pending.size() - run);
  for (std::size_t start = 0; start < tail.size(); ++start) {
    const std::string_view candidate = tail.substr(start);
    if (candidate.size() > kLongestPlaceholder) continue;
    const bool after_word = start > 0 && tail[start - 1] != '_';
    if (after_word && std::isdigit(static_cast<unsigned char>(tail[start - 1]))) continue;
    if (after_word ? could_be_placeholder(candidate, kGluedKinds) : could_be_placeholder(candidate, kKindNames)) {
      held = candidate.size();
      break;
    }
  }
  const std::string released = state.pending.substr(0, state.pending.size() - held);
  state.pending.erase(0, state.pending.size() - held);
  return unmask_text_json(*pii::lock_pii_session(guarded), released, state.json_escape, state.dialect);
}

std::string flush_stream_unmask(pii::GuardedPiiSession& guarded, StreamUnmaskState& state) {
  const std::string rest = std::exchange(state.pending, std::string());
  return unmask_text_json(*pii::lock_pii_session(guarded), rest, state.json_escape, state.dialect);
}

}  // namespace quorvel::ai
