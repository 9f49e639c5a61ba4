#pragma once
// A database server's statistics as a flat list of labelled numbers with
// their unit and category, in a fixed order per engine (the front end groups
// by category in order of first appearance). Averages per second are
// counters divided by the uptime, never samples.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/monitoring/monitor_frame.hpp"

namespace quorvel::db::monitoring {

struct ServerMetric {
  std::string key{};
  std::string label{};
  double value = 0;  // written as null when not finite
  std::optional<std::string> unit{};
  std::string category{};
};

constexpr auto record_description(const ServerMetric*) {
  return core::describe_record<ServerMetric>(
      "ServerMetric", core::field("key", &ServerMetric::key), core::field("label", &ServerMetric::label),
      core::field("value", &ServerMetric::value), core::field("unit", &ServerMetric::unit),
      core::field("category", &ServerMetric::category));
}

// The metrics of one statistics row (PostgreSQL, Oracle, SQL Server's first
// six) in their table's order. Never fails.
std::vector<ServerMetric> metrics_from_row(EngineKind kind, const QueryResult& stats);
// MySQL and MariaDB's metrics from the status and variables maps.
std::vector<ServerMetric> mysql_metrics(const MySqlVariables& status, const MySqlVariables& variables);

// Reads the engine's statistics. A failing or empty statistics query (not
// MySQL, whose failed maps count as empty) is thrown; SQL Server's batch
// counter only leaves its metric out. Throws AppError, and the SQLite
// refusal.
std::vector<ServerMetric> list_server_metrics(LiveConnection& connection);

}  // namespace quorvel::db::monitoring
