#pragma once
// How each engine takes a script run on one engine session: the statements
// it sends and numbers, and how it announces and counts them. The script
// runner (sql_script/) asks here instead of naming engines.

#include <string>
#include <vector>

#include "db/provider/db_provider.hpp"

namespace quorvel::db {

struct ScriptShape {
  // What the engine runs, counts and numbers, in order.
  std::vector<std::string> statements{};
  // Every statement is announced before the run starts (SQLite).
  bool announces_all_first = false;
  // Every statement's changed rows count, also of row-returning ones and
  // inside a transaction (Oracle).
  bool counts_like_oracle = false;
  // In a transaction run, a failing BEGIN or COMMIT ends the run like a
  // failing statement, in the summary. Oracle runs its transaction itself and
  // a failing COMMIT there fails the command.
  bool transaction_failure_ends_run = false;
  // In a transaction run, a connection the pool cannot give ends the run like
  // a failing statement, in the summary. Without a transaction, and for
  // Oracle's pool and SQLite's connection lock, it fails the command.
  bool connection_failure_ends_run = false;
};

// The shape of a script whose statements `split_sql_statements` cut, on
// `provider`. SQL Server sends each GO batch of a statement as a request of
// its own, so its batches are the statements.
ScriptShape engine_script_shape(const DbProvider& provider, std::vector<std::string> statements);

}  // namespace quorvel::db
