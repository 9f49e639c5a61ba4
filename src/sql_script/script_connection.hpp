#pragma once
// Running a script's text on an open connection: the statement list the
// engine runs, the read-only guard, one deadline for the whole run, and the
// engine session that carries it. `execute_sql_script` reads the file and
// sends the messages around this.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "db/provider/live_connection.hpp"
#include "sql_script/script_run.hpp"

namespace quorvel::sql_script {

struct ScriptMode {
  bool wrap_in_transaction = false;
  bool stop_on_error = true;
};

// Runs `text` on `connection` under a deadline of `timeout_secs` (raised to
// at least one second). On a read-only connection every statement passes the
// read-only guard first, so a refused script runs nothing. `progress` is
// called before each statement runs (all of them first where the engine
// announces them together). Throws core::AppError for failures around the
// statements; a statement's own failure is part of the summary.
ScriptSummary run_script_on_connection(core::Runtime& runtime, db::LiveConnection& connection, std::string_view text,
                                       std::uint32_t timeout_secs, const ScriptMode& mode,
                                       const ScriptProgress& progress);

// Runs statements already cut by `split_sql_statements` as
// `run_script_on_connection` runs a script's (SQL Server sends each GO
// batch of a statement as a request of its own), without the read-only
// guard: the caller has applied it.
ScriptSummary run_statements_on_connection(core::Runtime& runtime, db::LiveConnection& connection,
                                           std::vector<std::string> statements, std::uint32_t timeout_secs,
                                           const ScriptMode& mode, const ScriptProgress& progress);

}  // namespace quorvel::sql_script
