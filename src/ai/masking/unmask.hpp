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

namespace quorvel::ai {

// How the SQL of the engine at hand quotes text. MySQL and MariaDB take a
// backslash inside quotes as an escape; PostgreSQL standard strings, SQL
// Server, Oracle and SQLite take it literally (PostgreSQL's E'...' strings
// escape with it too, and are recognised by their prefix).
enum class SqlTextQuoting { kStandard, kBackslashEscapes };

// The quoting of a connection's `dbType` ("mysql", "postgresql", ...).
SqlTextQuoting sql_text_quoting_for(std::string_view db_type);

// The text with every known placeholder (ASCII case ignored) restored. A
// placeholder counts where no letter or digit touches it (an underscore or a
// mark may). With `json_escape` the value is inserted escaped as the inside
// of a JSON string; without it, a placeholder inside a quoted SQL literal
// (found by lexing quotes, escapes by `quoting`, and comments) gets the value
// with its quotes doubled, and stays as written when the value holds a NUL,
// a line break or a backslash.
std::string unmask_text_json(const pii::PiiSession& session, std::string_view text, bool json_escape,
                             SqlTextQuoting quoting);

// The replacement of one placeholder outside JSON escaping.
std::string restore_value_in_context(bool inside_sql_literal, std::string_view value, std::string_view placeholder);

// Restores `content`, each tool call's arguments (as JSON when they parse)
// and the thought summary.
AiChatReply unmask_chat_reply(pii::GuardedPiiSession& guarded, AiChatReply reply, SqlTextQuoting quoting);

// One streamed text: a trailing piece that could be the start of a
// placeholder is held back until the next delta shows what it is.
struct StreamUnmaskState {
  std::string pending{};
  bool json_escape = false;
  SqlTextQuoting quoting = SqlTextQuoting::kStandard;
};

// The text to forward now for `delta` (possibly empty).
std::string unmask_stream_delta(pii::GuardedPiiSession& guarded, StreamUnmaskState& state, std::string_view delta);

// At the end of the stream: what is still held back, restored.
std::string flush_stream_unmask(pii::GuardedPiiSession& guarded, StreamUnmaskState& state);

}  // namespace quorvel::ai
