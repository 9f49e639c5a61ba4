#include "db/postgres/pg_row_stream.hpp"

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/postgres/pg_cursor.hpp"
#include "db/postgres/pg_values.hpp"

namespace quorvel::db::postgres {
namespace {

constexpr std::string_view kStreamCursor = "quorvel_row_stream";
// Rows per fetch. The server stores a FETCH's rows in a tuple store before
// sending them; at 2000 rows of an export's width that store took memory
// from the system and gave it back on every fetch, and the backend spent
// twice the CPU time of a COPY. Since fetches are queued ahead, the extra
// round trips of smaller ones cost no waiting.
constexpr int kRowsPerFetch = 500;

// Fetches queued at once. With one, the server computed the next rows
// while ours were converted, but sat idle while we took them in; with two it
// always has a fetch to work on.
constexpr int kFetchesAhead = 2;

void feed_rows(const PGresult* result, bool& columns_sent, PgRowFeed& feed, RowSink& sink) {
  if (!columns_sent) {
    std::vector<std::string> names;
    for (int i = 0; i < PQnfields(result); ++i) names.emplace_back(PQfname(result, i));
    sink.on_columns(names);
    columns_sent = true;
  }
  for (int row = 0; row < PQntuples(result); ++row) feed.feed(result, row);
}

// Reads the cursor in pipeline mode. A fetch is queued for each full batch
// taken, so after the last rows the fetches still queued come back empty.
void read_cursor(PgConnection& conn, std::string_view sql, RowSink& sink, network::SocketWaiter& waiter) {
  const std::string fetch = cursor_fetch(kStreamCursor, kRowsPerFetch, sql);
  PgRowFeed feed(sink, conn.citext_type());
  bool columns_sent = false;
  int queued = 0;
  conn.enter_pipeline();
  try {
    for (; queued < kFetchesAhead; ++queued) conn.queue_query(fetch, waiter);
    bool more = true;
    while (queued > 0) {
      // Counted as taken before it is: a failed fetch is taken whole too.
      --queued;
      const PgResult result = conn.queued_result(waiter);
      if (!more) continue;
      more = PQntuples(result.get()) == kRowsPerFetch;
      if (more) {
        conn.queue_query(fetch, waiter);
        ++queued;
      }
      feed_rows(result.get(), columns_sent, feed, sink);
    }
  } catch (const core::AppError&) {
    // The fetches still queued are taken (after a failed one they fail
    // too), so that the connection leaves pipeline mode for the ROLLBACK.
    for (; queued > 0; --queued) {
      try {
        conn.queued_result(waiter);
      } catch (const core::AppError&) {
        // The first failure is the one reported.
      }
    }
    conn.leave_pipeline();
    throw;
  }
  conn.leave_pipeline();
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
