#include "db/postgres/pg_row_stream.hpp"

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/postgres/pg_cursor.hpp"
#include "db/postgres/pg_values.hpp"

namespace quorvel::db::postgres {
namespace {

constexpr std::string_view kStreamCursor = "quorvel_row_stream";
// Rows per fetch: enough that a round trip is small beside the rows it
// carries, few enough that a fetch of wide rows stays a modest result.
constexpr int kRowsPerFetch = 2000;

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

void pg_stream_rows(PgConnection& conn, std::string_view sql, RowSink& sink, network::SocketWaiter& waiter) {
  if (!can_read_through_cursor(conn, sql) || !declare_cursor(conn, kStreamCursor, sql, waiter)) {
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
