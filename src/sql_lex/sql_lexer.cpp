/*
 * Cuts SQL text into tokens with a state machine that reads one byte at a time under one dialect's
 * row. `next_by_bytes` drives it: `step` passes over bytes that cannot end the open token, and
 * `take` decides the byte after them, either using it or changing `mode_` so that it is read
 * again. `mode_`, `open_` and the run flags outlive a chunk, so a token may span several. Finished
 * tokens queue in the ring `ready_`, since one byte can settle more than one. Offsets count from
 * the start of the whole text. Each `feed` must wait until the previous chunk is used up, and
 * `end_text` follows the last one.
 */
#include "sql_lex/sql_lexer.hpp"

#include <cassert>
#include <cstring>

namespace quorvel::sql_lex {

namespace {

// Bytes reach the tests as 0 to 255, after a cast to unsigned char, so -1 can never be mistaken
// for one of them.
constexpr int kEnd = -1;  // the text's end, taken like a byte

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_name_start(int c) { return is_letter(c) || c == '_'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// What may follow "#" when it is a temporary table (#t, ##t) or an
// operator (#>, #-), not a comment: ASCII name bytes, "#", ">" or "-".
bool keeps_hash_out_of_comment(int c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '#' || c == '>' || c == '-';
}

// An Oracle q'..' delimiter may be any byte but a space, tab or line end.
bool is_alternative_delimiter(int c) { return c != kEnd && c != ' ' && c != '\t' && c != '\r' && c != '\n'; }

// Only the four opening brackets have a partner. Any other delimiter closes itself, as in q'!a!',
// and so does a closing bracket used as the opening one.
char closing_delimiter(char opening) {
  switch (opening) {
    case '[':
      return ']';
    case '{':
      return '}';
    case '(':
      return ')';
    case '<':
      return '>';
    default:
      return opening;
  }
}

// Whether byte `c`, outside names and white space, may start more than a
// one-byte symbol in `rules`.
bool opens_something(const DialectRules& rules, int c) {
  // This must agree with `take_between`: a sign that opens something there but gets false here
  // would be classed as a plain one-byte symbol. The quotes and "." are true in every dialect, the
  // dot because a digit after it makes a number such as .5.
  switch (c) {
    case '\'':
    case '"':
    case '.':
      return true;
    case '`':
      return rules.backtick_names;
    case '[':
      return rules.bracket != Bracket::kSymbol;
    case '-':
      return rules.dash_comments;
    case '/':
      return rules.block_comments;
    case '#':
      return rules.hash != SignRole::kSymbol;
    case '$':
      return rules.dollar != SignRole::kSymbol;
    case '@':
      return rules.at != SignRole::kSymbol;
    case '?':
      return rules.question != QuestionMark::kSymbol;
    case ':':
      return rules.colon_parameters;
    default:
      return false;
  }
}

}  // namespace

const std::uint8_t* SqlLexer::byte_classes(Dialect dialect) {
  using ByteClasses = std::array<std::uint8_t, 256>;
  const auto classes_of = [](const DialectRules& rules) {
    ByteClasses classes{};
    for (int c = 0; c < 256; ++c) {
      const bool name_start = is_ascii_name_start(c) || (c >= 0x80 && rules.non_ascii_names);
      // Digits and the dialect's extra bytes continue a name without starting one, so in
      // PostgreSQL "$" gets `kNameByte` but not `kNameStartByte`.
      const bool name_byte =
          name_start || is_digit(c) || (c > 0 && rules.name_extra.find(static_cast<char>(c)) != std::string_view::npos);
      if (is_white(c)) classes[c] |= kWhiteByte;
      if (name_start) classes[c] |= kNameStartByte;
      if (name_byte) classes[c] |= kNameByte;
      // A symbol of one byte whatever follows it: opening nothing here.
      if (classes[c] == 0 && !opens_something(rules, c)) classes[c] = kPlainSymbolByte;
    }
    return classes;
  };
  // Made once, a constant table after that.
  static const std::array<ByteClasses, static_cast<std::size_t>(Dialect::kOracle) + 1> kClasses = [&] {
    // The size is taken from `kOracle` as the last enumerator. A dialect added after it would fall
    // outside the table unless the size here and in the declaration above changes too.
    std::array<ByteClasses, static_cast<std::size_t>(Dialect::kOracle) + 1> all{};
    for (std::size_t d = 0; d < all.size(); ++d) all[d] = classes_of(dialect_rules(static_cast<Dialect>(d)));
    return all;
  }();
  // The table has static storage, so the pointer stays good for every lexer that keeps it in
  // `classes_`.
  return kClasses[static_cast<std::size_t>(dialect)].data();
}

// For N'ab' at offset 10 the prefix is 1 and the opening quote 1, so the body begins at 12.
std::uint64_t body_begin(const SqlToken& token) { return token.begin + token.prefix + token.opening; }

// Meant for tokens with a quoted body, as the last return takes one byte off whatever it is given.
// It undoes the closing part by form: $t$x$t$ at offset 0 ends at 7 with an opening of 3, so its
// body ends at 4.
std::uint64_t body_end(const SqlToken& token) {
  // An unterminated token has no closing part to take off.
  if (token.unterminated) return token.end;
  if (token.kind == TokenKind::kString && token.form == StringForm::kDollar) return token.end - token.opening;
  if (token.kind == TokenKind::kString && token.form == StringForm::kAlternative) return token.end - 2;
  return token.end - 1;
}

// `text` must be the text the token's offsets count from, starting at offset 0, and the token must
// have an opening of at least one byte.
std::string closing_of(std::string_view text, const SqlToken& token) {
  const std::string_view opening = text.substr(token.begin + token.prefix, token.opening);
  if (token.kind == TokenKind::kString && token.form == StringForm::kDollar) return std::string(opening);
  if (token.kind == TokenKind::kString && token.form == StringForm::kAlternative) {
    // The opening of this form is two bytes, the quote and the delimiter, so q'[a]' gives "]'"
    // from `opening[1]`.
    return {closing_delimiter(opening[1]), '\''};
  }
  return std::string(1, opening[0] == '[' ? ']' : opening[0]);
}

// The reading's setting counts only where the row has `backslash_setting`: false turns escapes off
// for `kMysql`, but `kAnyEngine` keeps its default of true. `escapes_` is computed from `rules_`,
// so `rules_` has to be declared before it in the class, because members are initialised in
// declaration order.
SqlLexer::SqlLexer(SqlReading reading)
    : rules_(&dialect_rules(reading.dialect)),
      classes_(byte_classes(reading.dialect)),
      escapes_(rules_->backslash_setting && reading.backslash_escapes ? *reading.backslash_escapes
                                                                       : rules_->backslash_escapes),
      mode_(Mode::kBetween) {}

// The whole text is one chunk that has already ended, so neither `feed` nor `end_text` is needed.
// Reading starts between tokens, so `from` should be a token boundary. Offsets still count from
// the start of `text`, and `byte_before` can see the byte in front of `from`.
SqlLexer::SqlLexer(std::string_view text, SqlReading reading, std::size_t from) : SqlLexer(reading) {
  chunk_ = text;
  at_ = from;
  ended_ = true;
}

// The old chunk's size is added before it is replaced, which keeps offsets absolute: after a first
// chunk of 5 bytes, the next one begins at 5. Call it only once `next_by_bytes` has returned
// false, or the unread bytes of the old chunk are skipped.
void SqlLexer::feed(std::string_view chunk) {
  chunk_begin_ += chunk_.size();
  chunk_ = chunk;
  at_ = 0;
}

// Nothing is closed here. The open token is finished by the next call that reads tokens, when it
// hands `kEnd` to `take`.
void SqlLexer::end_text() { ended_ = true; }

bool SqlLexer::next_by_bytes(SqlToken& token) {
  while (ready_count_ == 0) {
    if (at_ < chunk_.size()) {
      step();
    } else if (ended_ && !end_taken_) {
      // The end is offered again until `take_between` accepts it, because each refusal only closes
      // a token or changes the mode. This does not stop at the first finished token, so `ready_`
      // needs room for all of them: "1e+" at the end of standard SQL yields 1, e and + together.
      while (!take(kEnd)) {
      }
    } else {
      // The chunk is used up, and its bytes may be gone by the next feed:
      // keep the one that the next chunk's first token may look back at.
      if (!chunk_.empty()) last_of_previous_chunk_ = chunk_.back();
      // Before `end_text` false means that more text is needed; after it, that there are no more
      // tokens.
      return false;
    }
  }
  // The oldest token leaves first, which keeps the tokens in text order when several were decided
  // at once.
  token = ready_[ready_first_];
  ready_first_ = (ready_first_ + 1) % ready_.size();
  --ready_count_;
  return true;
}

std::optional<std::uint64_t> SqlLexer::unfinished_begin() const {
  // A run of white space that may still go on does not count as unfinished; every other open mode
  // does, a line comment included.
  if (mode_ == Mode::kBetween || mode_ == Mode::kWhiteSpace) return std::nullopt;
  return open_.begin;
}

// read_plain_token's quoted runs: '..', ".." and, where they quote names,
// `..`.
bool SqlLexer::read_plain_quoted(SqlToken& token) {
  // A shortcut for a run that lies whole in the chunk and holds nothing special. In any doubt it
  // returns false with `at_` and `token` untouched, so the same bytes can still be read one by
  // one. What it accepts must come out just as `start_quoted` and `take_quoted` would give it.
  const char* const data = chunk_.data();
  const std::size_t size = chunk_.size();
  const std::size_t start = at_;
  const char quote = data[start];
  if (quote != '\'' && quote != '"' && !(quote == '`' && rules_->backtick_names)) return false;
  const bool escapes = escapes_ && rules_->backslash_quotes.find(quote) != std::string_view::npos;
  const void* close = std::memchr(data + start + 1, quote, size - start - 1);
  if (close == nullptr) return false;
  const auto close_at = static_cast<std::size_t>(static_cast<const char*>(close) - data);
  // With a backslash before it, the quote found may be an escaped one, as in 'a\'b'. Any backslash
  // in between is enough to give up.
  if (escapes && std::memchr(data + start + 1, '\\', close_at - start - 1) != nullptr) return false;
  const std::size_t end = close_at + 1;
  // A second quote right after means a doubled one, as in 'it''s', and the run goes on. When the
  // quote is the chunk's last byte, the next chunk may bring that second quote, so only the end of
  // the text settles it.
  if (end == size ? !ended_ : data[end] == quote) return false;
  const bool string = quote == '\'' || (quote == '"' && rules_->double_quote_strings);
  token = SqlToken{.kind = string ? TokenKind::kString : TokenKind::kQuotedName,
                   .form = escapes ? StringForm::kEscaped : StringForm::kQuoted,
                   .opening = 1,
                   .begin = chunk_begin_ + start,
                   .end = chunk_begin_ + end};
  at_ = end;
  return true;
}

// Reads the chunk until a token is decided or the chunk is used up. Runs
// that cannot end the token are passed in one loop; the byte after them
// goes through `take`.
void SqlLexer::step() {
  const char* const data = chunk_.data();
  const std::size_t size = chunk_.size();
  // `at_` moves past the deciding byte only when `take` used it, so a refused byte comes round
  // again under the new mode. The loop stops as soon as a token is ready and leaves the rest of
  // the chunk for later calls.
  while (ready_count_ == 0 && at_ < size) {
    switch (mode_) {
      case Mode::kWhiteSpace:
        while (at_ < size && is_white(static_cast<unsigned char>(data[at_]))) ++at_;
        break;
      case Mode::kWord: {
        const std::size_t start = at_;
        while (at_ < size && is_name_byte(static_cast<unsigned char>(data[at_]))) ++at_;
        if (at_ > start) {
          // A length of 1 means only the byte given to `start_word` has been counted, so this is
          // the word's second byte, which `take_word` needs to recognise NQ'..'.
          if (word_length_ == 1) word_second_ = data[start];
          word_length_ += at_ - start;
        }
        break;
      }
      case Mode::kLineComment: {
        // The search stops on the line feed without passing it, so that `take` closes the comment
        // before it and the line feed becomes white space.
        const void* feed = std::memchr(data + at_, '\n', size - at_);
        at_ = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - data) : size;
        break;
      }
      case Mode::kQuoted:
        // After a backslash or a possible closing quote the next byte has a meaning of its own,
        // even if it looks ordinary, so it must not be skipped here.
        if (!after_backslash_ && !after_close_) {
          while (at_ < size && data[at_] != close_ && !(run_escapes_ && data[at_] == '\\')) ++at_;
        }
        break;
      case Mode::kBlockComment:
        if (!comment_star_ && !comment_slash_) {
          while (at_ < size && data[at_] != '*' && data[at_] != '/') ++at_;
        }
        break;
      case Mode::kDollarBody:
        // Skipping to the next "$" is right only while no part of the closing tag has matched; a
        // partial match is checked byte by byte.
        if (tag_matched_ == 0) {
          const void* dollar = std::memchr(data + at_, '$', size - at_);
          at_ = dollar ? static_cast<std::size_t>(static_cast<const char*>(dollar) - data) : size;
        }
        break;
      case Mode::kAlternativeBody:
        if (!after_close_) {
          const void* close = std::memchr(data + at_, close_, size - at_);
          at_ = close ? static_cast<std::size_t>(static_cast<const char*>(close) - data) : size;
        }
        break;
      default:
        break;
    }
    if (at_ < size && take(static_cast<unsigned char>(data[at_]))) ++at_;
  }
}

// Takes one byte (or the text's end) in the current mode: true when the
// byte was used, false when the mode changed and the byte must be taken
// again in the new one.
bool SqlLexer::take(int c) {
  // `p` is the offset of `c`, or the text's length at the end. Closing at `p` therefore leaves `c`
  // out of the token, and closing at `p + 1` takes it in.
  const std::uint64_t p = position();
  switch (mode_) {
    case Mode::kBetween:
      return take_between(c);
    case Mode::kWhiteSpace:
      if (c != kEnd && is_white(c)) return true;
      close_token(p);
      return false;
    case Mode::kWord:
      return take_word(c);
    case Mode::kUnicodeAmpersand:
      if (c == '\'' || c == '"') {
        // The token begins at the U, and the prefix of 2 covers "U&".
        start_quoted(c == '\'' ? TokenKind::kString : TokenKind::kQuotedName, open_.begin, 2, static_cast<char>(c));
        return true;
      }
      // No quote followed, so in U&x the U is a word, "&" a symbol, and the x is read afresh.
      emit(TokenKind::kWord, open_.begin, open_.begin + 1);
      emit_symbol(open_.begin + 1);
      mode_ = Mode::kBetween;
      return false;
    case Mode::kQuoted:
      return take_quoted(c);
    case Mode::kAlternativeDelimiter: {
      if (is_alternative_delimiter(c)) {
        close_ = closing_delimiter(static_cast<char>(c));
        open_.opening = 2;
        after_close_ = false;
        mode_ = Mode::kAlternativeBody;
        return true;
      }
      // No such literal: the q is a name, and the quote opens a plain string.
      const std::uint64_t quote_at = open_.begin + open_.prefix;
      emit(TokenKind::kWord, open_.begin, quote_at);
      // `c` is not used up: it becomes the first byte of the string's body, so q' a' reads as the
      // name q and the string ' a'.
      start_quoted(TokenKind::kString, quote_at, 0, '\'');
      return false;
    }
    case Mode::kAlternativeBody:
      if (c == kEnd) {
        open_.unterminated = true;
        close_token(p);
        return false;
      }
      if (after_close_ && c == '\'') {
        close_token(p + 1);
        return true;
      }
      // Set anew for each byte, so only a delimiter directly before the quote ends the literal. In
      // q'!a!!' the first "!" is followed by another, so it belongs to the body, which is a!.
      after_close_ = c == close_;
      return true;
    case Mode::kDash:
      if (c == '-') {
        mode_ = rules_->dash_comment_needs_blank ? Mode::kDashDash : Mode::kLineComment;
        open_.kind = TokenKind::kLineComment;
        return true;
      }
      emit_symbol(open_.begin);
      mode_ = Mode::kBetween;
      return false;
    case Mode::kDashDash:
      // The byte is left for `kLineComment`, so a line feed straight after "--" ends the comment
      // at once.
      if (c == kEnd || c <= ' ') {
        mode_ = Mode::kLineComment;
        return false;
      }
      // Not a comment: the first "-" is a symbol, the second may start one.
      emit_symbol(open_.begin);
      // In "--- x" the first "-" becomes a symbol, and the other two, followed by a blank, open
      // the comment.
      open_.begin += 1;
      mode_ = Mode::kDash;
      return false;
    case Mode::kLineComment:
      if (c == kEnd || c == '\n') {
        close_token(p);
        return false;
      }
      return true;
    case Mode::kSlash:
      if (c == '*') {
        open_.kind = TokenKind::kBlockComment;
        depth_ = 1;
        comment_star_ = false;
        comment_slash_ = false;
        mode_ = Mode::kBlockComment;
        return true;
      }
      emit_symbol(open_.begin);
      mode_ = Mode::kBetween;
      return false;
    case Mode::kBlockComment:
      if (c == kEnd) {
        open_.unterminated = true;
        close_token(p);
        return false;
      }
      // "*/" and "/*" are read as pairs, left to right: the "/" of a "*/"
      // opens nothing, and the "*" of a "/*" closes nothing.
      if (comment_star_ && c == '/') {
        comment_star_ = false;
        if (--depth_ == 0) close_token(p + 1);
        return true;
      }
      if (comment_slash_ && c == '*') {
        comment_slash_ = false;
        ++depth_;
        return true;
      }
      comment_star_ = c == '*';
      comment_slash_ = rules_->nested_block_comments && c == '/';
      return true;
    case Mode::kHash:
      if (c != kEnd && keeps_hash_out_of_comment(c)) {
        // The byte after the symbol is read afresh, so the second "#" of "##t" gets its own test.
        emit_symbol(open_.begin);
        mode_ = Mode::kBetween;
        return false;
      }
      open_.kind = TokenKind::kLineComment;
      mode_ = Mode::kLineComment;
      return false;
    case Mode::kDollarTag:
    case Mode::kDollarBody:
    case Mode::kDollarNumber:
      return take_dollar(c);
    case Mode::kSigilName:
    case Mode::kSigilColon:
    case Mode::kSigilParen:
    case Mode::kQuestionNumber:
    case Mode::kAt:
    case Mode::kAtName:
      return take_parameter(c);
    case Mode::kDot:
      if (c != kEnd && is_digit(c)) {
        open_.kind = TokenKind::kNumber;
        // A number led by its dot never turns into a name, even under `digit_led_names`: MySQL's
        // .5a is the number .5 and the word a.
        number_digit_led_ = false;
        mode_ = Mode::kNumberFraction;
        return true;
      }
      emit_symbol(open_.begin);
      mode_ = Mode::kBetween;
      return false;
    default:
      return take_number(c);
  }
}

bool SqlLexer::take_between(int c) {
  if (c == kEnd) {
    // This stops the loop in `next_by_bytes` and is reached only when no token is open any more.
    end_taken_ = true;
    return true;
  }
  const std::uint64_t p = position();
  const char byte = static_cast<char>(c);
  // A fresh token, so that the prefix, form and unterminated mark of the previous one cannot carry
  // over.
  open_ = SqlToken{.begin = p};
  if (is_white(c)) {
    open_.kind = TokenKind::kWhiteSpace;
    mode_ = Mode::kWhiteSpace;
    return true;
  }
  if (is_name_start(c)) {
    start_word(p, byte, !glued_to_name(static_cast<unsigned char>(byte_before())));
    return true;
  }
  if (is_digit(c)) {
    open_.kind = TokenKind::kNumber;
    number_digit_led_ = true;
    // A leading 0 needs its own mode only where 0x may follow.
    mode_ = c == '0' && rules_->hex_numbers ? Mode::kNumberZero : Mode::kNumber;
    return true;
  }
  switch (c) {
    case '\'':
      start_quoted(TokenKind::kString, p, 0, '\'');
      return true;
    case '"':
      start_quoted(rules_->double_quote_strings ? TokenKind::kString : TokenKind::kQuotedName, p, 0, '"');
      return true;
    case '`':
      if (!rules_->backtick_names) break;
      start_quoted(TokenKind::kQuotedName, p, 0, '`');
      return true;
    case '[':
      if (rules_->bracket == Bracket::kSymbol) break;
      start_quoted(TokenKind::kQuotedName, p, 0, '[');
      return true;
    case '-':
      if (!rules_->dash_comments) break;
      mode_ = Mode::kDash;
      return true;
    case '/':
      if (!rules_->block_comments) break;
      mode_ = Mode::kSlash;
      return true;
    case '.':
      mode_ = Mode::kDot;
      return true;
    case '#':
      if (start_sign(rules_->hash, byte)) return true;
      break;
    case '$':
      if (start_sign(rules_->dollar, byte)) return true;
      break;
    case '@':
      if (start_sign(rules_->at, byte)) return true;
      break;
    case '?':
      if (rules_->question == QuestionMark::kParameter) {
        // Decided at once: the token is queued and the mode stays `kBetween`.
        emit(TokenKind::kParameter, p, p + 1);
        return true;
      }
      if (rules_->question == QuestionMark::kNumberedParameter) {
        open_.kind = TokenKind::kParameter;
        mode_ = Mode::kQuestionNumber;
        return true;
      }
      break;
    case ':':
      if (!rules_->colon_parameters) break;
      start_sigil();
      return true;
    default:
      break;
  }
  // Signs without a role in this dialect leave the switch by `break` and end up here, beside the
  // ordinary operators.
  emit_symbol(p);
  return true;
}

// Starts what the sign `byte` opens in its role; false when it is a symbol.
bool SqlLexer::start_sign(SignRole role, char byte) {
  switch (role) {
    case SignRole::kLineComment:
      open_.kind = TokenKind::kLineComment;
      mode_ = Mode::kLineComment;
      return true;
    case SignRole::kCommentUnlessNameFollows:
      mode_ = Mode::kHash;
      return true;
    case SignRole::kNameStart:
      // A sign with no name after it still comes out as a word of one byte.
      start_word(position(), byte, false);
      return true;
    case SignRole::kNamedParameter:
      start_sigil();
      return true;
    case SignRole::kDollarQuote:
    case SignRole::kDollarQuoteOrParameter:
      // A "$" glued to a name, number or parameter opens nothing.
      if (glued_to_name(static_cast<unsigned char>(byte_before()))) return false;
      // `tag_` gathers the whole opening, both "$" included, because the closing part must equal
      // it byte for byte.
      tag_.assign(1, '$');
      mode_ = Mode::kDollarTag;
      return true;
    case SignRole::kVariable:
      open_.kind = TokenKind::kParameter;
      second_at_ = false;
      mode_ = Mode::kAt;
      return true;
    case SignRole::kSymbol:
      break;
  }
  return false;
}

bool SqlLexer::take_word(int c) {
  if (c != kEnd && is_name_byte(c)) {
    if (word_length_ == 1) word_second_ = static_cast<char>(c);
    ++word_length_;
    return true;
  }
  if (c == '\'' && word_may_prefix_) {
    const char first = upper(word_first_);
    // The letters are compared in upper case, so nq'..' and NQ'..' read alike. For nq'[a]' at
    // offset 0 the prefix is 2 and the opening 2, which puts the body at 4.
    if (rules_->alternative_quotes &&
        ((word_length_ == 1 && first == 'Q') || (word_length_ == 2 && first == 'N' && upper(word_second_) == 'Q'))) {
      open_.kind = TokenKind::kString;
      open_.form = StringForm::kAlternative;
      open_.prefix = static_cast<std::uint32_t>(word_length_);
      mode_ = Mode::kAlternativeDelimiter;
      return true;
    }
    if (rules_->escape_prefix && word_length_ == 1 && first == 'E') {
      start_quoted(TokenKind::kString, open_.begin, 1, '\'');
      // Must come after `start_quoted`, which sets both the flag and the form from the dialect's
      // setting; E'..' escapes whatever that setting is.
      run_escapes_ = true;
      open_.form = StringForm::kEscaped;
      return true;
    }
    // A charset introducer is known only by its shape, a leading "_" and at least one more byte;
    // the name itself is not checked. For _utf8mb4'a' the prefix is 8.
    if ((word_length_ == 1 && rules_->letter_prefixes.find(first) != std::string_view::npos) ||
        (rules_->charset_introducers && word_first_ == '_' && word_length_ > 1)) {
      start_quoted(TokenKind::kString, open_.begin, static_cast<std::uint32_t>(word_length_), '\'');
      return true;
    }
  }
  if (c == '&' && rules_->unicode_prefix && word_may_prefix_ && word_length_ == 1 && upper(word_first_) == 'U') {
    mode_ = Mode::kUnicodeAmpersand;
    return true;
  }
  close_token(position());
  return false;
}

bool SqlLexer::take_quoted(int c) {
  const std::uint64_t p = position();
  if (c == kEnd) {
    // A closing quote still waiting to see whether it is doubled was the real one if the text ends
    // there. Without one the run is unterminated.
    open_.unterminated = !after_close_;
    close_token(p);
    return false;
  }
  // Tested before the closing quote, so that an escaped quote does not end the run.
  if (after_backslash_) {
    after_backslash_ = false;
    return true;
  }
  if (after_close_) {
    after_close_ = false;
    if (c == close_) return true;  // doubled: one closing byte inside the run
    // The previous byte was the closing quote, so the token ends at `p`, and `c` is read again as
    // the start of something new.
    close_token(p);
    return false;
  }
  if (run_escapes_ && c == '\\') {
    after_backslash_ = true;
    return true;
  }
  if (c == close_) {
    if (run_doubles_) {
      // Whether this quote closes the run is known only from the next byte, which may be in the
      // next chunk.
      after_close_ = true;
    } else {
      close_token(p + 1);
    }
  }
  return true;
}

bool SqlLexer::take_dollar(int c) {
  const std::uint64_t p = position();
  switch (mode_) {
    case Mode::kDollarTag:
      if (c == '$') {
        tag_.push_back('$');
        open_.kind = TokenKind::kString;
        open_.form = StringForm::kDollar;
        open_.opening = static_cast<std::uint32_t>(tag_.size());
        tag_matched_ = 0;
        mode_ = Mode::kDollarBody;
        return true;
      }
      // Only a digit right after the "$" makes a parameter; later digits, as in $a1$, belong to a
      // tag.
      if (tag_.size() == 1 && is_digit(c) && rules_->dollar == SignRole::kDollarQuoteOrParameter) {
        open_.kind = TokenKind::kParameter;
        mode_ = Mode::kDollarNumber;
        return true;
      }
      // A tag is a name without "$", not led by a digit.
      if (c != kEnd && (is_name_start(c) || (is_digit(c) && tag_.size() > 1))) {
        tag_.push_back(static_cast<char>(c));
        return true;
      }
      // No dollar quote: the "$" is a symbol and what followed it a name.
      emit_symbol(open_.begin);
      if (tag_.size() == 1) {
        mode_ = Mode::kBetween;
      } else {
        // The bytes after the "$" are already used up, so the word is rebuilt from `tag_`. For
        // "$ab " the symbol is at 0, and the word starts at 1 with first byte a, second byte b and
        // length 2; the blank is then taken again and closes it.
        start_word(open_.begin + 1, tag_[1], false);
        word_second_ = tag_.size() > 2 ? tag_[2] : '\0';
        word_length_ = tag_.size() - 1;
      }
      return false;
    case Mode::kDollarBody:
      if (c == kEnd) {
        open_.unterminated = true;
        close_token(p);
        return false;
      }
      // The tag holds "$" only at its ends, so after a mismatch only this
      // byte can begin it again.
      if (c == static_cast<unsigned char>(tag_[tag_matched_])) {
        if (++tag_matched_ == tag_.size()) {
          close_token(p + 1);
          // Remembered for `glued_to_name`, which must tell this "$" from one that belongs to a
          // name.
          dollar_closed_at_ = p + 1;
        }
      } else {
        // With the tag $a$ and the text x$$a$, the first "$" matches, the second is not the
        // expected a but starts the tag again, and the body still ends correctly.
        tag_matched_ = c == '$' ? 1 : 0;
      }
      return true;
    default:  // kDollarNumber
      if (c != kEnd && is_digit(c)) return true;
      close_token(p);
      return false;
  }
}

bool SqlLexer::take_parameter(int c) {
  const std::uint64_t p = position();
  switch (mode_) {
    case Mode::kSigilName:
      if (c != kEnd && is_name_byte(c)) {
        sigil_named_ = true;
        return true;
      }
      // SQLite's Tcl forms after a name: $a::b and $a(x).
      if (sigil_named_ && rules_->tcl_parameter_forms && c == ':') {
        mode_ = Mode::kSigilColon;
        return true;
      }
      if (sigil_named_ && rules_->tcl_parameter_forms && c == '(') {
        mode_ = Mode::kSigilParen;
        return true;
      }
      // A sign with no name is a symbol: in Oracle's := the ":" stands alone and "=" is read
      // afresh.
      if (!sigil_named_) {
        emit_symbol(open_.begin);
        mode_ = Mode::kBetween;
        return false;
      }
      break;
    case Mode::kSigilColon: {
      if (c == ':') {
        // `sigil_named_` stays true, so the name may go on, or the parameter may end right here
        // after the two colons.
        mode_ = Mode::kSigilName;
        return true;
      }
      // One ":" ends the parameter and starts one of its own.
      const std::uint64_t colon = p - 1;
      emit(TokenKind::kParameter, open_.begin, colon);
      // For ":a:b" this queues :a and opens a second parameter at the second colon, with the b
      // still to be taken. Only a row with `tcl_parameter_forms` gets here, and the one that has
      // it reads ":" as a parameter too.
      open_ = SqlToken{.begin = colon};
      start_sigil();
      return false;
    }
    case Mode::kSigilParen:
      // Up to ")", which must come before white space.
      if (c == ')') {
        close_token(p + 1);
        return true;
      }
      if (c != kEnd && !is_white(c)) return true;
      // White space or the end of the text came before ")", so the token ends in front of it and
      // is marked.
      open_.unterminated = true;
      break;
    case Mode::kQuestionNumber:
      if (c != kEnd && is_digit(c)) return true;
      break;
    case Mode::kAt:
      if (c == '@' && !second_at_) {
        second_at_ = true;
        return true;
      }
      if (c == '\'' || c == '"' || c == '`') {
        // The prefix counts the signs: 1 for @'x' and 2 for @@`x`.
        start_quoted(TokenKind::kParameter, open_.begin, static_cast<std::uint32_t>(p - open_.begin),
                     static_cast<char>(c));
        return true;
      }
      // Dots are part of the name, so @@global.x is one parameter.
      if (c != kEnd && (is_name_byte(c) || c == '.')) {
        mode_ = Mode::kAtName;
        return true;
      }
      // A lone "@" is a symbol, but "@@" with nothing after it falls through and closes as a
      // parameter of two bytes.
      if (!second_at_) {
        emit_symbol(open_.begin);
        mode_ = Mode::kBetween;
        return false;
      }
      break;
    default:  // kAtName
      if (c != kEnd && (is_name_byte(c) || c == '.')) return true;
      break;
  }
  close_token(p);
  return false;
}

bool SqlLexer::take_number(int c) {
  const std::uint64_t p = position();
  switch (mode_) {
    case Mode::kNumberZero:
      if (c == 'x' || c == 'X') {
        mode_ = Mode::kNumberHexX;
        return true;
      }
      // The byte after the 0 is taken again as in any other number, so 0.5 and 0e1 need no rules
      // of their own.
      mode_ = Mode::kNumber;
      return false;
    case Mode::kNumber:
      if (c != kEnd && is_digit(c)) return true;
      if (c == '.') {
        mode_ = Mode::kNumberDot;
        return true;
      }
      if (c == 'e' || c == 'E') {
        // The "e" is used before it is known to start an exponent, so its offset is kept for
        // cutting the number back there.
        exponent_at_ = p;
        mode_ = Mode::kNumberExponent;
        return true;
      }
      break;
    case Mode::kNumberDot:
      if (c == '.') {
        // "1..": the number ends before its dot, which is a symbol.
        emit(TokenKind::kNumber, open_.begin, p - 1);
        // The second dot is read again and may start a number: "1..2" gives 1, the symbol "." and
        // .2.
        emit_symbol(p - 1);
        mode_ = Mode::kBetween;
        return false;
      }
      [[fallthrough]];
    case Mode::kNumberFraction:
      if (c != kEnd && is_digit(c)) {
        mode_ = Mode::kNumberFraction;
        return true;
      }
      if (c == 'e' || c == 'E') {
        exponent_at_ = p;
        mode_ = Mode::kNumberExponent;
        return true;
      }
      break;
    case Mode::kNumberExponent:
      if (c != kEnd && is_digit(c)) {
        mode_ = Mode::kNumberExponentDigits;
        return true;
      }
      if (c == '+' || c == '-') {
        exponent_sign_ = static_cast<char>(c);
        mode_ = Mode::kNumberExponentSign;
        return true;
      }
      return end_number_before_exponent(false);
    case Mode::kNumberExponentSign:
      if (c != kEnd && is_digit(c)) {
        mode_ = Mode::kNumberExponentDigits;
        return true;
      }
      return end_number_before_exponent(true);
    case Mode::kNumberExponentDigits:
      if (c != kEnd && is_digit(c)) return true;
      break;
    case Mode::kNumberHexX:
      if (c != kEnd && is_hex_digit(c)) {
        mode_ = Mode::kNumberHex;
        return true;
      }
      // "0x" without a digit: the number is "0" and the x starts a name;
      // MySQL reads "0x" on as a name.
      if (rules_->digit_led_names) {
        start_word(open_.begin, '0', false);
        // The 0 and the x have both been read, while `start_word` counts one byte. The first byte
        // passed to it has no effect here, as `take_word` looks at it only in words that may
        // prefix a string.
        word_length_ = 2;
        return false;
      }
      emit(TokenKind::kNumber, open_.begin, open_.begin + 1);
      start_word(open_.begin + 1, 'x', false);
      return false;
    default:  // kNumberHex
      if (c != kEnd && is_hex_digit(c)) return true;
      break;
  }
  // MySQL reads a number run on into a name byte as a name (1abc, 0x1g).
  if (rules_->digit_led_names && number_digit_led_ && c != kEnd && is_name_byte(c)) {
    start_word(open_.begin, '0', false);
    // The bytes already read as a number count towards the word: for "12ab" the length is 2 when
    // the a is taken again.
    word_length_ = p - open_.begin;
    return false;
  }
  close_token(p);
  return false;
}

// The exponent's "e" (and its sign) turned out to begin no exponent.
bool SqlLexer::end_number_before_exponent(bool signed_exponent) {
  const std::uint64_t e = exponent_at_;
  if (rules_->digit_led_names && number_digit_led_) {
    // MySQL: the "e" runs the number into a name.
    if (!signed_exponent) {
      start_word(open_.begin, '0', false);
      // The length includes the "e", so "12e" counts 3, and the byte after it may still carry the
      // word on, as in 12ex.
      word_length_ = e + 1 - open_.begin;
      return false;
    }
    // The sign ends the word, so "1e+x" gives 1e, "+" and x.
    emit(TokenKind::kWord, open_.begin, e + 1);
  } else {
    emit(TokenKind::kNumber, open_.begin, e);
    if (!signed_exponent) {
      // The "e" may be the start of a longer word: outside MySQL "1ex" gives 1 and ex.
      start_word(e, 'e', false);
      return false;
    }
    emit(TokenKind::kWord, e, e + 1);
  }
  // The sign: a "-" may begin a comment.
  if (exponent_sign_ == '-' && rules_->dash_comments) {
    // The sign has already been used, so the dash is opened by hand at its own offset. In standard
    // SQL "1e-- note" then gives 1, e and a comment.
    open_ = SqlToken{.begin = e + 1};
    mode_ = Mode::kDash;
  } else {
    emit_symbol(e + 1);
    mode_ = Mode::kBetween;
  }
  return false;
}

// `begin` is where the token starts, which lies before the quote when there is a prefix. The run's
// flags are all set here, so a caller that wants something different must change it afterwards.
void SqlLexer::start_quoted(TokenKind kind, std::uint64_t begin, std::uint32_t prefix, char quote) {
  open_.kind = kind;
  open_.begin = begin;
  open_.prefix = prefix;
  open_.opening = 1;
  close_ = quote == '[' ? ']' : quote;
  // Only SQLite's [..] ends at its first closing byte; in every other run the byte after it has to
  // be seen first.
  run_doubles_ = !(quote == '[' && rules_->bracket == Bracket::kNameFirstCloseEnds);
  run_escapes_ = escapes_ && rules_->backslash_quotes.find(quote) != std::string_view::npos;
  open_.form = run_escapes_ ? StringForm::kEscaped : StringForm::kQuoted;
  after_backslash_ = false;
  after_close_ = false;
  mode_ = Mode::kQuoted;
}

// Leaves `open_.begin` alone, so `open_` must already stand at the sign.
void SqlLexer::start_sigil() {
  open_.kind = TokenKind::kParameter;
  sigil_named_ = false;
  mode_ = Mode::kSigilName;
}

// Replaces `open_` altogether and counts one byte as read. A caller that has used more of the word
// must correct `word_length_` afterwards.
void SqlLexer::start_word(std::uint64_t begin, char first, bool may_prefix) {
  open_ = SqlToken{.kind = TokenKind::kWord, .begin = begin};
  word_length_ = 1;
  word_first_ = first;
  word_second_ = '\0';
  word_may_prefix_ = may_prefix;
  mode_ = Mode::kWord;
}

// `end` is the offset just past the token. The ring needs a free slot, because the index wraps
// round and one token too many would land on the oldest unread one.
void SqlLexer::close_token(std::uint64_t end) {
  open_.end = end;
  assert(ready_count_ < ready_.size());
  ready_[(ready_first_ + ready_count_++) % ready_.size()] = open_;
  mode_ = Mode::kBetween;
}

// Unlike `close_token` it touches neither `open_` nor `mode_`, so the caller must set the mode
// that comes next.
void SqlLexer::emit(TokenKind kind, std::uint64_t begin, std::uint64_t end) {
  assert(ready_count_ < ready_.size());
  ready_[(ready_first_ + ready_count_++) % ready_.size()] = SqlToken{.kind = kind, .begin = begin, .end = end};
}

void SqlLexer::emit_symbol(std::uint64_t at) { emit(TokenKind::kSymbol, at, at + 1); }

// Letters, "_" and (where the dialect says so) every byte of a non-ASCII
// character start a name.
bool SqlLexer::is_name_start(int c) const { return is_ascii_name_start(c) || (c >= 0x80 && rules_->non_ascii_names); }

// Whether a token that starts here, after byte `c`, is glued to what stands
// before it (a name, a number, a parameter): then a "$" opens no dollar body
// and a letter prefixes no string (1e'x', $1E'x'). Letters, digits, "_" and
// "$" glue in every dialect, a non-ASCII byte where names hold them; "#" and
// "@", which some dialects take inside names, do not.
bool SqlLexer::glued_to_name(int c) const {
  // Right after a closed dollar body the "$" before counts as a boundary. In PostgreSQL this also
  // lets the N of $$a$$N'x' prefix its string.
  if (c == '$' && position() == dollar_closed_at_ && rules_->dollar_after_dollar_body) return false;
  return is_name_start(c) || is_digit(c) || c == '$';
}

bool SqlLexer::is_name_byte(int c) const {
  if (is_name_start(c) || is_digit(c)) return true;
  // The test for `c > 0` keeps `kEnd` from being cast to a char and looked up as if it were a
  // byte.
  return c > 0 && rules_->name_extra.find(static_cast<char>(c)) != std::string_view::npos;
}

char SqlLexer::byte_before() const {
  // At the start of the text there is nothing before, and a zero byte glues to nothing.
  if (position() == 0) return '\0';
  // At the first byte of a later chunk the answer comes from the byte that `next_by_bytes` saved
  // when the previous chunk ran out.
  return at_ > 0 ? chunk_[at_ - 1] : last_of_previous_chunk_;
}

std::vector<SqlToken> lex_sql(std::string_view text, SqlReading reading) {
  std::vector<SqlToken> tokens;
  // One token for every four bytes is only a guess to save reallocations; the vector grows if
  // there are more.
  tokens.reserve(text.size() / 4 + 1);
  SqlLexer lexer(text, reading);
  SqlToken token;
  while (lexer.next(token)) tokens.push_back(token);
  return tokens;
}

}  // namespace quorvel::sql_lex
