#include "db/postgres/pg_row_stream.hpp"

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/network/session_run.hpp"
#include "db/postgres/pg_values.hpp"

namespace quorvel::db::postgres {
namespace {

constexpr std::string_view kStreamCursor = "quorvel_row_stream";
// Rows per fetch: enough that a round trip is small beside the rows it
// carries, few enough that a fetch of wide rows stays a modest result.
constexpr int kRowsPerFetch = 2000;

bool can_read_through_cursor(PgConnection& conn, std::string_view sql) {
  // SHOW cannot be a cursor's query.
  return network::is_plain_read(sql, false) && network::leading_keyword(sql) != "SHOW" &&
         PQtransactionStatus(conn.raw()) == PQTRANS_IDLE;
}

// False when no cursor can hold the query (SELECT ... INTO, say): nothing
// ran, the transaction is rolled back, and the caller runs it the plain
// way, which also reports a query that is simply wrong.
bool declare_cursor(PgConnection& conn, std::string_view sql, network::SocketWaiter& waiter) {
  // The whole result is wanted: the planner is not to favour the first rows,
  // as it does for a cursor by default.
  conn.exec("BEGIN; SET LOCAL cursor_tuple_fraction = 1", waiter);
  try {
    // The extended protocol takes one statement only: a text holding more
    // is refused here, as it is the plain way.
    conn.fetch(std::string("DECLARE ").append(kStreamCursor).append(" NO SCROLL CURSOR FOR\n").append(sql), {},
               waiter);
    return true;
  } catch (const core::AppError&) {
    conn.exec("ROLLBACK", waiter);
    return false;
  }
}

void read_cursor(PgConnection& conn, std::string_view sql, RowSink& sink, network::SocketWaiter& waiter) {
  const std::string fetch = cursor_fetch(kStreamCursor, kRowsPerFetch, sql);
  PgRowFeed feed(sink, conn.citext_type());
  bool columns_sent = false;
  conn.send_query(fetch, {}, waiter);
  for (;;) {
    const std::vector<PgResult> results = conn.query_results(waiter);
    if (results.empty()) throw core::AppError::query("The server sent no rows for a cursor fetch");
    const PGresult* result = results.front().get();
    const int rows = PQntuples(result);
    // The next rows are computed while these are written.
    if (rows == kRowsPerFetch) conn.send_query(fetch, {}, waiter);
    if (!columns_sent) {
      std::vector<std::string> names;
      for (int i = 0; i < PQnfields(result); ++i) names.emplace_back(PQfname(result, i));
      sink.on_columns(names);
      columns_sent = true;
    }
    for (int row = 0; row < rows; ++row) feed.feed(result, row);
    if (rows < kRowsPerFetch) return;
  }
}

}  // namespace

std::string cursor_fetch(std::string_view cursor, std::size_t rows, std::string_view statement) {
  std::string fetch = "FETCH " + std::to_string(rows) + " FROM " + std::string(cursor) + " -- ";
  for (const char c : statement) fetch.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return fetch;
}

void pg_stream_rows(PgConnection& conn, std::string_view sql, RowSink& sink, network::SocketWaiter& waiter) {
  if (!can_read_through_cursor(conn, sql) || !declare_cursor(conn, sql, waiter)) {
    conn.run(sql, 0, false, waiter, &sink);
    return;
  }
  try {
    read_cursor(conn, sql, sink, waiter);
  } catch (const core::AppError&) {
    // A server error leaves the transaction to end here; a sink's own
    // failure too, though the caller closes the connection anyway.
    conn.try_exec("ROLLBACK", waiter);
    throw;
  }
  conn.exec("COMMIT", waiter);
}

}  // namespace quorvel::db::postgres
