#include "db/provider/script_shape.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "db/sqlserver/sqlserver_executor.hpp"

namespace quorvel::db {
namespace {

// One overload per engine: a new engine fails to compile until it says how
// it takes a script.
struct ShapeOf {
  std::vector<std::string>& statements;

  // The engines whose transaction run is one operation on one pooled
  // connection: whatever fails inside it, taking the connection included,
  // fails the run.
  static ScriptShape pooled(std::vector<std::string> sent) {
    return {.statements = std::move(sent), .transaction_failure_ends_run = true, .connection_failure_ends_run = true};
  }

  ScriptShape operator()(const PostgresProvider&) const { return pooled(std::move(statements)); }
  ScriptShape operator()(const MySqlProvider&) const { return pooled(std::move(statements)); }
  ScriptShape operator()(const OracleProvider&) const {
    return {.statements = std::move(statements), .counts_like_oracle = true};
  }
  ScriptShape operator()(const SqlServerProvider&) const {
    std::vector<std::string> batches;
    sqlserver::GoBatchWalk walk{.statements = statements};
    while (std::optional<std::string> batch = sqlserver::next_go_batch(walk)) batches.push_back(std::move(*batch));
    return pooled(std::move(batches));
  }
  ScriptShape operator()(const SqliteProvider&) const {
    return {.statements = std::move(statements), .announces_all_first = true, .transaction_failure_ends_run = true};
  }
};

}  // namespace

ScriptShape engine_script_shape(const DbProvider& provider, std::vector<std::string> statements) {
  return std::visit(ShapeOf{.statements = statements}, provider);
}

}  // namespace quorvel::db
