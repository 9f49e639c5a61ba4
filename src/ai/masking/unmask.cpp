#include "ai/masking/unmask.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cctype>
#include <memory>

#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"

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
    // ("name_1_Lee") still reads as a placeholder.
    constexpr std::string_view kPattern =
        R"((?i)(?<![\p{L}\p{N}])(email|phone|name|address|idnum|card|iban|dob|secret|pii)_(\d+)(?![\p{L}\p{N}]))";
    int error = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, CodeDeleter>(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
  }();
  return code.get();
}

// Walks SQL text forward and tells whether a position lies inside a quoted
// string literal, past doubled quotes, backslash escapes, identifiers and
// comments.
class SqlLiteralScanner {
 public:
  SqlLiteralScanner(std::string_view text, SqlTextQuoting quoting) : text_(text), quoting_(quoting) {}

  bool inside_literal_at(std::size_t position) {
    while (at_ < position) step();
    return state_ == State::kLiteral;
  }

 private:
  enum class State { kCode, kLiteral, kQuotedName, kBacktickName, kLineComment, kBlockComment };

  char next(std::size_t offset = 1) const { return at_ + offset < text_.size() ? text_[at_ + offset] : '\0'; }

  void step() {
    const char c = text_[at_];
    std::size_t width = 1;
    switch (state_) {
      case State::kCode:
        if (c == '\'') {
          state_ = State::kLiteral;
          backslash_escapes_ = quoting_ == SqlTextQuoting::kBackslashEscapes || opens_escape_string();
        }
        if (c == '"') state_ = State::kQuotedName;
        if (c == '`') state_ = State::kBacktickName;
        if (c == '-' && next() == '-') state_ = State::kLineComment, width = 2;
        if (c == '/' && next() == '*') state_ = State::kBlockComment, width = 2;
        break;
      case State::kLiteral:
        if (c == '\\' && backslash_escapes_) width = 2;
        if (c == '\'') {
          if (next() == '\'') {
            width = 2;
          } else {
            state_ = State::kCode;
          }
        }
        break;
      case State::kQuotedName:
        if (c == '"') state_ = State::kCode;
        break;
      case State::kBacktickName:
        if (c == '`') state_ = State::kCode;
        break;
      case State::kLineComment:
        if (c == '\n') state_ = State::kCode;
        break;
      case State::kBlockComment:
        if (c == '*' && next() == '/') state_ = State::kCode, width = 2;
        break;
    }
    at_ += width;
  }

  // PostgreSQL's E'...': the quote follows an E that starts a word.
  bool opens_escape_string() const {
    if (at_ == 0 || (text_[at_ - 1] != 'E' && text_[at_ - 1] != 'e')) return false;
    if (at_ == 1) return true;
    const char before = text_[at_ - 2];
    return !(std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '$' ||
             static_cast<unsigned char>(before) >= 0x80);
  }

  std::string_view text_;
  SqlTextQuoting quoting_;
  std::size_t at_ = 0;
  State state_ = State::kCode;
  bool backslash_escapes_ = false;  // of the literal being read
};

std::string json_escaped(std::string_view value) {
  std::string quoted;
  core::append_json_string(quoted, value);
  return quoted.substr(1, quoted.size() - 2);
}

bool knows_placeholders(pii::GuardedPiiSession& guarded) { return !pii::lock_pii_session(guarded)->placeholder_values.empty(); }

// True when `run` (ASCII letters, digits, underscores) could grow into a
// placeholder: the start of a kind name, or a kind name, "_" and digits.
bool could_be_placeholder(std::string_view run) {
  const std::string lower = core::ascii_lower(run);
  for (std::string_view kind : kKindNames) {
    if (kind.starts_with(lower)) return true;
    if (lower.size() > kind.size() && lower.starts_with(kind) && lower[kind.size()] == '_' &&
        lower.find_first_not_of("0123456789", kind.size() + 1) == std::string::npos) {
      return true;
    }
  }
  return false;
}

bool is_placeholder_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void unmask_json_strings(const pii::PiiSession& session, core::Json& value, SqlTextQuoting quoting) {
  if (value.is_string()) {
    value = unmask_text_json(session, value.get_ref<const std::string&>(), false, quoting);
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) unmask_json_strings(session, element, quoting);
  }
}

}  // namespace

std::string restore_value_in_context(bool inside_sql_literal, std::string_view value, std::string_view placeholder) {
  if (!inside_sql_literal) return std::string(value);
  if (value.find_first_of(std::string_view("\0\n\r\\", 4)) != std::string_view::npos) return std::string(placeholder);
  std::string doubled;
  for (char c : value) {
    doubled.push_back(c);
    if (c == '\'') doubled.push_back('\'');
  }
  return doubled;
}

SqlTextQuoting sql_text_quoting_for(std::string_view db_type) {
  return db_type == "mysql" || db_type == "mariadb" ? SqlTextQuoting::kBackslashEscapes : SqlTextQuoting::kStandard;
}

std::string unmask_text_json(const pii::PiiSession& session, std::string_view text, bool json_escape,
                             SqlTextQuoting quoting) {
  if (session.placeholder_values.empty() || text.find('_') == std::string_view::npos) return std::string(text);
  const pcre2_code* pattern = placeholder_pattern();
  if (!pattern) return std::string(text);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(pattern, nullptr), &pcre2_match_data_free);
  SqlLiteralScanner scanner(text, quoting);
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
      out.append(restore_value_in_context(scanner.inside_literal_at(start), found->second, written));
    }
    copied = end;
    from = end > start ? end : end + 1;
  }
  out.append(text.substr(copied));
  return out;
}

AiChatReply unmask_chat_reply(pii::GuardedPiiSession& guarded, AiChatReply reply, SqlTextQuoting quoting) {
  if (!knows_placeholders(guarded)) return reply;
  const pii::PiiSessionGuard session = pii::lock_pii_session(guarded);
  const auto first = reply.content.find_first_not_of(" \t\r\n");
  const bool json_content = first != std::string::npos && (reply.content[first] == '{' || reply.content[first] == '[');
  reply.content = unmask_text_json(*session, reply.content, json_content, quoting);
  if (reply.tool_calls) {
    for (AiToolCall& call : *reply.tool_calls) {
      try {
        core::Json arguments = core::parse_json(call.arguments);
        unmask_json_strings(*session, arguments, quoting);
        call.arguments = arguments.dump();
      } catch (const core::JsonReadError&) {
        call.arguments = unmask_text_json(*session, call.arguments, false, quoting);
      }
    }
  }
  if (reply.thought_summary) {
    reply.thought_summary = unmask_text_json(*session, *reply.thought_summary, false, quoting);
  }
  return reply;
}

std::string unmask_stream_delta(pii::GuardedPiiSession& guarded, StreamUnmaskState& state, std::string_view delta) {
  state.pending.append(delta);
  if (!knows_placeholders(guarded)) return std::exchange(state.pending, std::string());
  std::size_t run = 0;
  while (run < state.pending.size() && is_placeholder_char(state.pending[state.pending.size() - 1 - run])) ++run;
  // A placeholder may start at the run's start or after any underscore in it
  // ("Ann_name_" may become "Ann_name_1"); the longest such start is held.
  std::size_t held = 0;
  const std::string_view tail = std::string_view(state.pending).substr(state.pending.size() - run);
  for (std::size_t start = 0; start < tail.size(); ++start) {
    if (start > 0 && tail[start - 1] != '_') continue;
    const std::string_view candidate = tail.substr(start);
    if (candidate.size() <= kLongestPlaceholder && could_be_placeholder(candidate)) {
      held = candidate.size();
      break;
    }
  }
  const std::string released = state.pending.substr(0, state.pending.size() - held);
  state.pending.erase(0, state.pending.size() - held);
  return unmask_text_json(*pii::lock_pii_session(guarded), released, state.json_escape, state.quoting);
}

std::string flush_stream_unmask(pii::GuardedPiiSession& guarded, StreamUnmaskState& state) {
  const std::string rest = std::exchange(state.pending, std::string());
  return unmask_text_json(*pii::lock_pii_session(guarded), rest, state.json_escape, state.quoting);
}

}  // namespace quorvel::ai
