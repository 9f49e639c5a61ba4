#pragma once
// The one statement splitter of the back end and the small scanners built on
// it. Every engine executor, the read-only guard, SQL scripts and imports cut
// text with `split_sql_statements`, so they all agree on where a statement
// ends. It splits on ";" and on a line break followed by a line that begins a
// new statement; it knows quotes, comments ("--", "/* */" and MySQL's "#"),
// PostgreSQL dollar-quoted bodies, parentheses, routine bodies
// (BEGIN ... END), WITH clauses and the continuation lines of UPDATE and
// INSERT. It does not know client commands such as DELIMITER. Not a parser.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::db {

// The statements of `text` in order, each trimmed, without its closing ";",
// leading comments removed; empty when the text holds none. Never throws on
// odd input; one pass over the text.
std::vector<std::string> split_sql_statements(std::string_view text);

// The text after leading blanks and comments, trimmed of white space.
std::string_view strip_leading_comments(std::string_view text);

// The first position at or after `pos` that is not a blank and does not
// start a comment (or the text's length).
std::size_t skip_whitespace_and_comments(std::string_view text, std::size_t pos);

// The word (letter or "_" then letters, digits, "_") at `pos`, upper-cased,
// and the position after it; none when no word starts there.
std::optional<std::pair<std::string, std::size_t>> read_keyword_upper(std::string_view text, std::size_t pos);

// `pos` holds a quote character (' " `): the position after its closing
// quote, or the text's length. A doubled quote stays inside; inside '...'
// a backslash escapes the next character.
std::size_t quote_skip(std::string_view text, std::size_t pos);

// When `pos` opens a dollar-quoted body ($$ or $tag$, not right after an
// identifier character): the position after its closing tag, or the text's
// length when it is not closed. None otherwise.
std::optional<std::size_t> dollar_quote_skip(std::string_view text, std::size_t pos);

// Up to `count` words of the text, upper-cased, skipping comments, quoted
// runs and everything that is not a word.
std::vector<std::string> leading_keywords(std::string_view text, std::size_t count);

// 1 for UPDATE, 2 for INSERT or REPLACE, 0 otherwise.
int dml_kind_of_keyword(std::string_view upper_word);

// The DML continuation state after `upper_word` at parenthesis depth `depth`.
int track_dml_continuation(std::string_view upper_word, int depth, int state);

// `text` cut to at most `max_chars` characters (never inside one), with "…"
// added when it was cut.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace quorvel::db
