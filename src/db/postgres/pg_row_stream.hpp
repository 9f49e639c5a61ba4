#pragma once
// Every row of a statement handed to a sink as it is read, for readers that
// want a whole result without holding it (the data export). Include only in
// the engine's own .cpp files.

#include <cstddef>
#include <string>
#include <string_view>

#include "db/model/row_sink.hpp"
#include "db/network/socket_wait.hpp"
#include "db/postgres/pg_connection.hpp"

namespace quorvel::db::postgres {

// Runs `sql` on `conn` and hands its columns and every row to `sink`. A
// plain read outside a transaction block is read through a cursor in a
// transaction of its own, many rows to a fetch (libpq's one-row results
// cost an allocation of the whole result description per row); other
// statements, and a query no cursor can hold, run as PgConnection::run runs
// them with a sink. Throws as PgConnection::run.
void pg_stream_rows(PgConnection& conn, std::string_view sql, RowSink& sink, network::SocketWaiter& waiter);

}  // namespace quorvel::db::postgres
