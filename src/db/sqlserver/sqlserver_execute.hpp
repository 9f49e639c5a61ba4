#pragma once
// Running SQL text on SQL Server: GO batches, the row path (plain batch)
// against the execute path (sp_executesql), several result sets, row counts,
// per-statement and per-run deadlines, SQLCancel on cancel. One pooled
// session serves a whole run, so BEGIN TRANSACTION … COMMIT spread over a
// run's statements stays on one server session; a session is given back
// only after any transaction it still has open was rolled back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "db/pool/pool.hpp"
#include "db/sqlserver/sqlserver_client.hpp"
#include "db/provider/statement_run.hpp"
#include "db/types.hpp"

namespace quorvel::db::sqlserver {

using SqlServerPool = pool::Pool<SqlServerSession>;

// What the SQL Server alternative of the provider holds.
struct SqlServerHandle {
  std::string database = "master";
  std::shared_ptr<SqlServerPool> pool{};
  // The connection's time-out; 0 acts as 1 second.
  std::uint32_t timeout_secs = 1;
};

// A pool of at most 5 sessions of `client` for `settings`, opened on first
// use; waiting for a free one is limited to the login time-out. An opening
// failure is the Connection error with the driver's text.
std::shared_ptr<SqlServerPool> make_sqlserver_pool(std::shared_ptr<SqlServerClient> client,
                                                   SqlServerSettings settings);

// The statements of a SQL Server text: cut into batches at lines that are
// only GO (any case, blanks around), then each batch into statements.
std::vector<std::string> split_go_batches(std::string_view text);

// Columns and at most 10,000 rows of one request, in arrival order over all
// of its result sets; `columns` are those of the last result set.
struct RowSet {
  std::vector<std::string> columns{};
  std::vector<std::vector<core::RawJson>> rows{};
  bool truncated = false;
};

// Sends `sql` unchanged as one batch on a pooled session under the handle's
// time-out. Throws AppError: Connection for the pool, Query with the
// driver's text, Query "Query timeout", Query "Query cancelled".
RowSet sqlserver_query_rows(const SqlServerHandle& handle, std::string_view sql, const core::CancelToken& cancel);

// Runs every statement of `text` in order on one pooled session under one
// deadline of `timeout_secs` (0 acts as 1) for the whole run and the
// handle's time-out per statement. The result is the last row set, or the
// sum of the changed rows. A failing statement gives the Query error framed
// by format_statement_error; the run's own deadline gives the bare "Query
// timeout"; a cancel gives "Query cancelled". Earlier statements stay done.
QueryResult sqlserver_execute_script(const SqlServerHandle& handle, std::string_view text,
                                     std::uint32_t timeout_secs, const core::CancelToken& cancel,
                                     const ProgressHook& progress = {});

// Runs `statements` as one transaction on one session under one deadline of
// the handle's time-out: BEGIN TRANSACTION, each statement, COMMIT
// TRANSACTION; ROLLBACK TRANSACTION at the first failure. Throws AppError.
void sqlserver_run_in_transaction(const SqlServerHandle& handle, const std::vector<std::string>& statements,
                                  const core::CancelToken& cancel);

// The version number in a @@VERSION text, or "unknown".
std::string sqlserver_version_from_banner(std::string_view banner);

}  // namespace quorvel::db::sqlserver
