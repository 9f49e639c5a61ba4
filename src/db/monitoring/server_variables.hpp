#pragma once
// A database server's configuration settings behind an open connection,
// searched by name and value and cut at a limit. Reads only.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/monitoring/monitor_frame.hpp"

namespace quorvel::db::monitoring {

struct ServerVariable {
  std::string name{};
  std::string value{};
  std::optional<std::string> unit{};
  std::optional<std::string> category{};
};

constexpr auto record_description(const ServerVariable*) {
  return core::describe_record<ServerVariable>(
      "ServerVariable", core::field("name", &ServerVariable::name), core::field("value", &ServerVariable::value),
      core::field("unit", &ServerVariable::unit), core::field("category", &ServerVariable::category));
}

// The settings statement of each family.
std::string_view variables_statement(EngineKind kind);

// The items of `result` in row order that pass `search` (name and value),
// at most `limit`. Never fails.
std::vector<ServerVariable> variables_from_result(EngineKind kind, const QueryResult& result,
                                                  const std::optional<std::string>& search, std::uint32_t limit);

// Runs the settings statement; its failure, rights included, is thrown.
std::vector<ServerVariable> list_server_variables(LiveConnection& connection, const DbServerListRequest& request);

}  // namespace quorvel::db::monitoring
