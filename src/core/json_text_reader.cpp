/*
 * Reads JSON token by token straight from the text, without building a tree. One byte position
 * moves only forward: a reader skips leading white space, consumes its token and leaves the
 * position just past it, while an error throws and leaves it where reading stopped. Containers are
 * walked by a begin call and then repeated next_key or next_element calls, which share a stack
 * with one flag per open container. Each value must be read or skipped before the next key or
 * element is asked for, and finish comes last.
 */
#include "core/json_text_reader.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::core {
namespace {

bool is_json_white_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

// The message carries no position; pos_ survives the throw, so with_position can still add the
// place afterwards.
void JsonTextReader::fail(std::string_view message) const { throw JsonReadError(std::string(message)); }

std::string JsonTextReader::with_position(std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, pos_ - line_start);
}

void JsonTextReader::skip_white_space() {
  while (pos_ < text_.size() && is_json_white_space(text_[pos_])) ++pos_;
}

char JsonTextReader::next_char() {
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  return text_[pos_++];
}

JsonTextReader::Token JsonTextReader::peek() {
  skip_white_space();
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  switch (text_[pos_]) {
    case 'n': return Token::kNull;
    case 't':
    case 'f': return Token::kBoolean;
    case '"': return Token::kString;
    case '[': return Token::kArray;
    case '{': return Token::kObject;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Token::kNumber;
      // Steps over the bad byte so that the reported column is that byte's own: 1, not 0, for a
      // wrong first byte.
      ++pos_;
      fail("expected value");
  }
}

void JsonTextReader::expect_literal(std::string_view literal) {
  for (const char expected : literal) {
    if (next_char() != expected) fail("expected ident");
  }
}

void JsonTextReader::read_null() {
  skip_white_space();
  expect_literal("null");
}

bool JsonTextReader::read_boolean() {
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    expect_literal("true");
    return true;
  }
  // Whatever does not start with t is matched against "false", so a wrong token or the end of the
  // text fails here.
  expect_literal("false");
  return false;
}

unsigned JsonTextReader::read_hex4() {
  unsigned code = 0;
  for (int i = 0; i < 4; ++i) {
    const char ch = next_char();
    // Each digit shifts the earlier ones up four bits: "00e9" goes 0, 0, 14, 14 * 16 + 9 = 233.
    code <<= 4;
    if (is_digit(ch)) {
      code |= static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      code |= static_cast<unsigned>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      code |= static_cast<unsigned>(ch - 'A' + 10);
    } else {
      fail("invalid escape");
    }
  }
  return code;
}

void JsonTextReader::append_escape(std::string& out) {
  switch (next_char()) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: fail("invalid escape");
  }
  unsigned code = read_hex4();
  if (code >= 0xDC00 && code <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (next_char() != '\\' || next_char() != 'u') fail("unexpected end of hex escape");
    const unsigned low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, code);
}

std::string JsonTextReader::read_string() {
  skip_white_space();
  if (next_char() != '"') fail("expected string");
  std::string out;
  while (true) {
    // Plain characters are copied in one piece: long strings (stored
    // vectors, documents) hold nothing else.
    std::size_t run = pos_;
    while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
           static_cast<unsigned char>(text_[run]) >= 0x20) {
      ++run;
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    // The run stopped at a quote, a backslash, a control character or the end of the text; in the
    // last case next_char throws, which catches an unterminated string.
    const char ch = next_char();
    if (ch == '"') return out;
    if (ch == '\\') {
      append_escape(out);
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      out.push_back(ch);
    }
  }
}

// Returns a view into the text, not a copy, so it lives no longer than the text does. Conversion
// and range checks are left to the caller.
std::string_view JsonTextReader::read_number() {
  skip_white_space();
  const std::size_t start = pos_;
  auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ == from) fail("invalid number");
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  // A leading zero stands alone: "012" yields "0" and leaves "12" for the next call to meet.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else {
    digits();
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    digits();
  }
  return text_.substr(start, pos_ - start);
}

void JsonTextReader::enter_container() {
  // Skipping is recursive: a hostile file must not exhaust the stack.
  if (first_in_container_.size() >= kMaxJsonDepth) fail("recursion limit exceeded");
  // True means that no member has been taken yet, so close_or_separate expects no comma.
  first_in_container_.push_back(true);
}

void JsonTextReader::begin_object() {
  skip_white_space();
  if (next_char() != '{') fail("expected `{`");
  enter_container();
}

void JsonTextReader::begin_array() {
  skip_white_space();
  if (next_char() != '[') fail("expected `[`");
  enter_container();
}

// Returns false once the container is closed and popped, true when a member should follow. For
// "[1,2]" the first call only clears the flag, the second consumes the comma and the third
// consumes the bracket. The closing check comes before the flag so that "[]" ends at once.
bool JsonTextReader::close_or_separate(char closing) {
  skip_white_space();
  if (pos_ >= text_.size()) fail(closing == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
  if (pos_ < text_.size() && text_[pos_] == closing) {
    ++pos_;
    first_in_container_.pop_back();
    return false;
  }
  if (first_in_container_.back()) {
    first_in_container_.back() = false;
    return true;
  }
  if (next_char() != ',') fail(closing == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == closing) fail("trailing comma");
  return true;
}

// On true the position is just past the colon, ready for the value; on false `key` keeps its old
// content.
bool JsonTextReader::next_key(std::string& key) {
  if (!close_or_separate('}')) return false;
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != '"') fail("key must be a string");
  key = read_string();
  skip_white_space();
  if (next_char() != ':') fail("expected `:`");
  return true;
}

bool JsonTextReader::next_element() { return close_or_separate(']'); }

// Skipped values pass through the same readers, so they are checked as strictly as values that are
// kept.
void JsonTextReader::skip_value() {
  switch (peek()) {
    case Token::kNull: read_null(); return;
    case Token::kBoolean: read_boolean(); return;
    case Token::kNumber: read_number(); return;
    case Token::kString: read_string(); return;
    case Token::kArray:
      begin_array();
      while (next_element()) skip_value();
      return;
    case Token::kObject: {
      begin_object();
      std::string key;
      while (next_key(key)) skip_value();
      return;
    }
  }
}

void JsonTextReader::finish() {
  skip_white_space();
  if (pos_ < text_.size()) {
    ++pos_;
    fail("trailing characters");
  }
}

}  // namespace quorvel::core
