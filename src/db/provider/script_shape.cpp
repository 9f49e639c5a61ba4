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

  ScriptShape operator()(const PostgresProvider&) const { return {.statements = std::move(statements)}; }
  ScriptShape operator()(const MySqlProvider&) const { return {.statements = std::move(statements)}; }
  ScriptShape operator()(const OracleProvider&) const {
    return {.statements = std::move(statements), .counts_like_oracle = true};
  }
  ScriptShape operator()(const SqlServerProvider&) const {
    std::vector<std::string> batches;
    sqlserver::GoBatchWalk walk{.statements = statements};
    while (std::optional<std::string> batch = sqlserver::next_go_batch(walk)) batches.push_back(std::move(*batch));
    return {.statements = std::move(batches)};
  }
  ScriptShape operator()(const SqliteProvider&) const {
    return {.statements = std::move(statements), .announces_all_first = true};
  }
};

}  // namespace

ScriptShape engine_script_shape(const DbProvider& provider, std::vector<std::string> statements) {
  return std::visit(ShapeOf{.statements = statements}, provider);
}

}  // namespace quorvel::db
