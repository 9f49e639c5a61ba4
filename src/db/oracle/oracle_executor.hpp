#pragma once
// Running SQL text on Oracle: statements one by one, queries against
// changes, a COMMIT after each change that Oracle does not commit by itself,
// per-statement and per-run deadlines, OCIBreak on cancel. One pooled session
// serves a whole run and is rolled back before it goes back to the pool.
// On a read-only connection every statement runs inside SET TRANSACTION
// READ ONLY.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "db/oracle/oracle_client.hpp"
#include "db/pool/pool.hpp"
#include "db/model/statement_run.hpp"
#include "db/model/query_result.hpp"

namespace quorvel::db::oracle {

using OraclePool = pool::Pool<OracleSession>;

// What the Oracle alternative of the provider holds.
struct OracleHandle {
  std::string service_name = "ORCL";
  std::shared_ptr<OraclePool> pool{};
  // The connection's time-out; 0 acts as 1 second per statement.
  std::uint32_t timeout_secs = 1;
  bool read_only = false;
};

// At most 5 sessions, opened on first use; waiting and opening limited to 30 s.
std::shared_ptr<OraclePool> make_oracle_pool(std::shared_ptr<OracleClient> client, OracleSettings settings);

// One query on a pooled session under the handle's time-out, at most
// `max_rows` rows. Throws AppError: Connection (pool or client missing),
// Query (the client's text), Query "Query timeout", Query "Query cancelled".
OracleRows oracle_query_rows(const OracleHandle& handle, std::string_view sql, const core::CancelToken& cancel,
                             std::size_t max_rows = kMaxResultRows + 1);

// The call time-out that ends a round trip at `deadline`, in milliseconds:
// at least 1 while time is left; 0 (no limit) without a deadline.
std::uint32_t oracle_call_timeout_millis(const core::Deadline& deadline);

// A trimmed statement that returns rows: it starts, in any letter case, with
// SELECT, or with WITH or SHOW followed by one blank.
bool oracle_is_query(std::string_view trimmed);

// CREATE, DROP, ALTER, GRANT, REVOKE, RENAME, COMMENT, TRUNCATE.
bool oracle_is_ddl(std::string_view statement);

// Runs the statements of `text` in order on one pooled session: queries
// (SELECT…, "WITH ", "SHOW ") keep their rows (at most 10,000), other
// statements add their counts and are committed unless DDL. The run's
// deadline is `timeout_secs` (0 is not raised); each statement also has the
// handle's time-out. A failure is framed by format_statement_error; the
// run's deadline gives the bare "Query timeout". Earlier statements stay
// committed.
QueryResult oracle_execute_script(const OracleHandle& handle, std::string_view text, std::uint32_t timeout_secs,
                                  const core::CancelToken& cancel, const ProgressHook& progress = {});

// The version number in a v$version banner, or "unknown".
std::string oracle_version_from_banner(std::string_view banner);

}  // namespace quorvel::db::oracle
