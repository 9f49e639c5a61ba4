#pragma once
// Writing the rows of a query or a whole table to a file as CSV, JSON or SQL
// (INSERT batches or a PostgreSQL COPY block) for `export_data`. Rows are
// written as the engine reads them, never held whole; the file appears only
// when complete.

#include <cstdint>

#include "db/model/engine.hpp"
#include "transfer/export_request.hpp"

namespace quorvel::core {
class Runtime;
}
namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::transfer {

// Runs the request's SQL (or "SELECT * FROM" the table) on `connection`
// within `timeout_secs` (armed on `runtime`) and writes every row in
// `request.format`, quoting and writing literals for `engine` (the saved
// connection's type). Writes a temporary file beside `request.file_path` and
// renames it over that path at the end, so a failure leaves neither a
// partial file nor a changed old one. Returns the rows written. Throws
// core::AppError: Query "No SQL or table specified", "COPY export is only
// supported for PostgreSQL"; ReadOnly when the connection is read-only and
// the SQL could write (nothing run, no file); the engine's error; Store with
// the system's text for the file.
std::uint64_t export_to_file(core::Runtime& runtime, db::LiveConnection& connection, const ExportRequest& request,
                             std::uint32_t timeout_secs, db::DbType engine);

}  // namespace quorvel::transfer
