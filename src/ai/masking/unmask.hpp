#pragma once
// Putting the values back into what a model returns: placeholders such as
// "email_3" in answers, tool-call arguments, thought summaries and streamed
// text become the values they stand for. Unmasking runs whenever the session
// knows placeholders, also after masking went inactive in the middle of a
// turn, so a late answer still reads right.

#include <string>
#include <string_view>

#include "ai/chat/chat_reply.hpp"
#include "pii/pii_session.hpp"
#include "sql_lex/dialect_rules.hpp"

namespace quorvel::ai {

// The SQL dialect of the engine at hand, for finding where a placeholder
// stands: quotes, escapes, quoted names and comments differ, and the SQL
// lexer (sql_lex/) reads each the engine's way. MySQL and MariaDB take a
// backslash inside quotes as an escape, read "..." as a string and "#" as a
// comment; PostgreSQL has E'...' escape strings and $tag$ bodies; SQL Server
// and SQLite quote names in [...]; Oracle has q'[...]' literals, in which a
// quote is a character. kStandard (no connection) knows quotes, "..." names
// and comments only. It is the lexer's own dialect.
using SqlTextDialect = sql_lex::Dialect;

// The dialect of a connection's `dbType` ("mysql", "postgresql", ...),
// kStandard for any other text (db::db_type_dialect).
SqlTextDialect sql_text_dialect_for(std::string_view db_type);

// Where a placeholder stands in SQL text, as far as restoring goes.
struct SqlPlace {
  char literal_quote = '\0';  // the quote of the literal around it; none outside one
  std::string dollar_tag{};   // the closing tag of the dollar body around it ("$$"); empty outside one
  std::string alternative_quote_end{};  // what ends the Oracle q'[...]' literal around it ("]'"); empty outside one
  bool operator==(const SqlPlace&) const = default;
};

// The text with every known placeholder (ASCII case ignored) restored. A
// placeholder counts where no letter or digit touches it (an underscore or a
// mark may); a telephone placeholder also where a word touches it, since
// masking replaces a number written against a word ("call+34 ..."). With
// `json_escape` the value is inserted escaped as the inside of a JSON string;
// without it, the value goes where the SQL of `dialect` puts the placeholder
// (see restore_value_in_context).
std::string unmask_text_json(const pii::PiiSession& session, std::string_view text, bool json_escape,
                             SqlTextDialect dialect);

// The replacement of one placeholder outside JSON escaping: inside a quoted
// literal the value with that quote doubled, or the placeholder as written
// when the value holds a NUL, a line break or a backslash; inside an Oracle
// q'[...]' literal the value unchanged, or the placeholder as written when
// the value holds a NUL or the literal's end ("]'"); inside a dollar body the
// placeholder as written when the value holds the closing tag; elsewhere the
// value.
std::string restore_value_in_context(const SqlPlace& place, std::string_view value, std::string_view placeholder);

// Restores `content`, each tool call's arguments (as JSON when they parse,
// keys included) and the thought summary.
AiChatReply unmask_chat_reply(pii::GuardedPiiSession& guarded, AiChatReply reply, SqlTextDialect dialect);

// One streamed text: a trailing piece that could be the start of a
// placeholder is held back until the next delta shows what it is.
struct StreamUnmaskState {
  std::string pending{};
  bool json_escape = false;
  SqlTextDialect dialect = SqlTextDialect::kStandard;
};

// The text to forward now for `delta` (possibly empty).
std::string unmask_stream_delta(pii::GuardedPiiSession& guarded, StreamUnmaskState& state, std::string_view delta);

// At the end of the stream: what is still held back, restored.
std::string flush_stream_unmask(pii::GuardedPiiSession& guarded, StreamUnmaskState& state);

}  // namespace quorvel::ai
