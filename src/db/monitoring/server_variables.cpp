/*
 * Lists a server's configuration settings as a name and a value, with a unit and a category where
 * there is one. list_server_variables runs the engine's statement, and variables_from_result maps
 * its columns, which differ by engine, onto one record. The search and the limit apply to the
 * finished records, after any row cap in the statement itself.
 */
#include "db/monitoring/server_variables.hpp"

#include <fmt/format.h>

namespace quorvel::db::monitoring {

std::string_view variables_statement(EngineKind kind) {
  switch (kind) {
    case EngineKind::kPostgres:
      return "SELECT name, setting AS value, unit, category FROM pg_settings ORDER BY category, name LIMIT 2000";
    case EngineKind::kMySql: return "SHOW GLOBAL VARIABLES";
    case EngineKind::kOracle:
      return "SELECT name, value, display_value, description AS category FROM v$parameter ORDER BY name FETCH FIRST "
             "2000 ROWS ONLY";
    case EngineKind::kSqlServer:
      return "SELECT name, CAST(value AS varchar(50)) AS value, CAST(value_in_use AS varchar(50)) AS value_in_use, "
             "description FROM sys.configurations ORDER BY name";
    case EngineKind::kSqlite: break;
  }
  return {};
}

std::vector<ServerVariable> variables_from_result(EngineKind kind, const QueryResult& result,
                                                  const std::optional<std::string>& search, std::uint32_t limit) {
  const auto at = [&](std::string_view name) { return column_index(result.columns, name); };
  const bool mysql = kind == EngineKind::kMySql;
  const auto name = at(mysql ? "Variable_name" : "name");
  std::optional<std::size_t> value = at(mysql ? "Value" : "value");
  if (kind == EngineKind::kOracle) {
    // display_value is the more readable form; the plain value stays in use when the result lacks
    // that column.
    if (const auto display = at("display_value")) value = display;
  }
  // PostgreSQL gives many settings as a bare number with the unit apart, such as 16384 with "8kB",
  // so the number alone would mislead.
  const auto unit = kind == EngineKind::kPostgres ? at("unit") : std::nullopt;
  const auto category = at(kind == EngineKind::kSqlServer ? "description" : "category");
  const auto in_use = kind == EngineKind::kSqlServer ? at("value_in_use") : std::nullopt;

  std::vector<ServerVariable> items;
  for (const ResultRow& row : result.rows) {
    ServerVariable item{.name = cell_text(row, name), .value = cell_text(row, value)};
    if (const std::optional<std::string> unit_text = optional_cell_text(row, unit); unit_text && !unit_text->empty()) {
      item.unit = unit_text;
    }
    // SHOW GLOBAL VARIABLES returns only names and values, so MySQL gets a fixed category.
    item.category = mysql ? std::optional<std::string>("global") : optional_cell_text(row, category);
    if (kind == EngineKind::kSqlServer) {
      const std::string used = cell_text(row, in_use);
      // Shows both values when the configured one is not the one running: 16 with 8 in use gives
      // "16 (in use: 8)".
      if (!used.empty() && used != item.value) item.value = fmt::format("{} (in use: {})", item.value, used);
    }
    // Runs after the in-use text is added, so a search can match that too; unit and category are
    // not searched. Skipped rows do not count towards the limit.
    if (!search_matches(item.name + " " + item.value, search)) continue;
    items.push_back(std::move(item));
    if (items.size() >= limit) break;
  }
  return items;
}

std::vector<ServerVariable> list_server_variables(LiveConnection& connection, const DbServerListRequest& request) {
  const EngineKind kind = monitored_kind(connection);
  const std::uint32_t limit = effective_limit(request.limit);
  return variables_from_result(kind, monitor_query(connection, variables_statement(kind)), request.search, limit);
}

}  // namespace quorvel::db::monitoring
