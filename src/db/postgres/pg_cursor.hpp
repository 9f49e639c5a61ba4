#pragma once
// Reading a plain query through a cursor of our own, so that the server
// computes only the rows asked for. Include only in the engine's own .cpp
// files.

#include <cstddef>
#include <string>
#include <string_view>

#include "db/network/socket_wait.hpp"
#include "db/postgres/pg_connection.hpp"

namespace quorvel::db::postgres {

// Whether a cursor may hold `sql` on `conn`: a plain read (SHOW excepted,
// which no cursor holds) outside a transaction block, since the cursor's
// own transaction must not end one of the user's.
bool can_read_through_cursor(PgConnection& conn, std::string_view sql);

// Begins a transaction and declares `cursor` for `sql` in it, planned as
// the statement on its own would be: for every row, not favouring the first
// ones as the planner does for a cursor by default. False when no cursor
// can hold the query (SELECT ... INTO, say): nothing ran, the transaction is
// rolled back, and the caller runs it the plain way, which also reports a
// query that is simply wrong. Throws PgInterrupted.
bool declare_cursor(PgConnection& conn, std::string_view cursor, std::string_view sql, network::SocketWaiter& waiter);

// "FETCH `rows` FROM `cursor`" followed by `statement` as a line comment
// (line breaks made blanks, so the comment cannot end early): the server's
// activity view then shows the statement the fetch computes, as it did when
// the statement ran itself.
std::string cursor_fetch(std::string_view cursor, std::size_t rows, std::string_view statement);

}  // namespace quorvel::db::postgres
