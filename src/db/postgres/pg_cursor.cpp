/*
 * Lets a plain read run through a server-side cursor. A caller asks can_read_through_cursor first,
 * then declare_cursor, which on true leaves a transaction open that the caller has to end, and
 * sends the text from cursor_fetch once per batch.
 */
#include "db/postgres/pg_cursor.hpp"

#include "core/app_error.hpp"
#include "db/network/session_run.hpp"

namespace quorvel::db::postgres {

bool can_read_through_cursor(PgConnection& conn, std::string_view sql) {
  return network::is_plain_read(sql, EngineKind::kPostgres, false) &&
         network::leading_keyword(sql, EngineKind::kPostgres) != "SHOW" &&
         PQtransactionStatus(conn.raw()) == PQTRANS_IDLE;
}

bool declare_cursor(PgConnection& conn, std::string_view cursor, std::string_view sql, network::SocketWaiter& waiter) {
  // SET LOCAL ends with the transaction, so the pooled session keeps its own planner setting.
  conn.exec("BEGIN; SET LOCAL cursor_tuple_fraction = 1", waiter);
  try {
    // The extended protocol takes one statement only: a text holding more
    // is refused here, as it is the plain way.
    conn.fetch(std::string("DECLARE ").append(cursor).append(" NO SCROLL CURSOR FOR\n").append(sql), {}, waiter);
    return true;
  } catch (const core::AppError&) {
    conn.exec("ROLLBACK", waiter);
    return false;
  }
}

std::string cursor_fetch(std::string_view cursor, std::size_t rows, std::string_view statement) {
  std::string fetch = "FETCH " + std::to_string(rows) + " FROM " + std::string(cursor) + " -- ";
  for (const char c : statement) fetch.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return fetch;
}

}  // namespace quorvel::db::postgres
