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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "db/pool/pool.hpp"
#include "db/model/engine_session.hpp"
#include "db/sqlserver/sqlserver_client.hpp"
#include "db/model/statement_run.hpp"
#include "db/model/query_result.hpp"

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

// A walk over a list of statements that yields their GO batches.
struct GoBatchWalk {
  std::span<const std::string> statements{};  // must outlive the walk
  std::size_t next_statement = 0;
  std::vector<std::string> batches{};  // of the statement cut last
  std::size_t next_batch = 0;
};

// The walk's next batch: the batches split_go_batches cuts from the current
// statement, in order, then those of the following statement, and so on;
// none after the last batch of the last statement. A statement is cut only
// when the walk reaches it.
std::optional<std::string> next_go_batch(GoBatchWalk& walk);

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

// Runs `work` once on one pooled session held for the whole call, under one
// deadline of the handle's time-out (0 acts as 1) counted from the start:
// every request gets the time left as its query time-out, and a request
// still running when it passes fails with Query "Query timeout". `cancel`
// reaches the request in flight through SQLCancel ("Query cancelled").
//   run(sql, values)  with values: sent bound (@P1, … on the server); without:
//                     the executor's row path, session batch or
//                     sp_executesql, as for any statement of a script
//   begin / commit    "BEGIN TRANSACTION" / "COMMIT TRANSACTION"
//   rollback          "ROLLBACK TRANSACTION"; its failure is ignored
// A session that timed out, was cancelled, lost its link, may still hold a
// transaction (a failed COMMIT or ROLLBACK, a transaction never ended) or
// had a SET or USE is closed; any other goes back to the pool after a
// rollback of whatever transaction the work's own statements left open.
// Rethrows what `work` throws (core::AppError from the session's calls).
void sqlserver_with_session(const SqlServerHandle& handle, const core::CancelToken& cancel,
                            const EngineSessionWork& work);

// Runs `statements` as one transaction on one session under one deadline of
// the handle's time-out: BEGIN TRANSACTION, each statement, COMMIT
// TRANSACTION; ROLLBACK TRANSACTION at the first failure, none after a
// failed COMMIT. An empty list takes no session. Throws AppError: the
// failing statement's Query error, Query "Query timeout", Connection for
// the pool.
void sqlserver_run_in_transaction(const SqlServerHandle& handle, const std::vector<std::string>& statements,
                                  const core::CancelToken& cancel);

// The version number in a @@VERSION text, or "unknown".
std::string sqlserver_version_from_banner(std::string_view banner);

}  // namespace quorvel::db::sqlserver
