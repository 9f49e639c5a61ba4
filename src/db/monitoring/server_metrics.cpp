/*
 * Reads an engine's server statistics and turns them into an ordered list of metrics.
 * list_server_metrics visits the connection's provider, which selects a read_metrics overload.
 * PostgreSQL, Oracle and SQL Server each run one main statement and hand its first row to
 * metrics_from_row, while MySQL loads a status map and a variables map for mysql_metrics. Both
 * paths push into a MetricList, which drops figures that could not be read and keeps the rest in
 * push order. The column aliases in the statements and the names looked up later must therefore
 * stay the same, since a mismatch would lose a metric rather than report an error.
 */
#include "db/monitoring/server_metrics.hpp"

#include <algorithm>

#include "core/app_error.hpp"
#include "db/provider/live_connection.hpp"

namespace quorvel::db::monitoring {
namespace {

// The statement mixes scopes. numbackends and the counters belong to the connected database's row
// of pg_stat_database, while uptime and max_connections describe the whole server. The setting
// column of pg_settings is text, hence the cast to float8.
constexpr std::string_view kPostgresStats =
    "SELECT EXTRACT(EPOCH FROM (now() - pg_postmaster_start_time()))::float8 AS uptime_secs, numbackends AS "
    "connections_active, (SELECT setting::float8 FROM pg_settings WHERE name = 'max_connections') AS max_connections, "
    "xact_commit, xact_rollback, blks_hit, blks_read, tup_returned, tup_fetched, tup_inserted, tup_updated, "
    "tup_deleted FROM pg_stat_database WHERE datname = current_database()";

// Subtracting two Oracle dates gives days, so the factor 86400 turns half a day into 43200
// seconds. Every figure is a subquery of one statement, so an error in one of them, such as a view
// the account may not read, fails them all.
constexpr std::string_view kOracleStats =
    "SELECT (SYSDATE - startup_time) * 86400 AS uptime_secs, (SELECT COUNT(*) FROM v$session WHERE type != "
    "'BACKGROUND' AND username IS NOT NULL) AS connections_active, (SELECT value FROM v$parameter WHERE name = "
    "'processes') AS max_connections, (SELECT value FROM v$sysstat WHERE name = 'execute count') AS execute_count, "
    "(SELECT value FROM v$sysstat WHERE name = 'user commits') AS user_commits, (SELECT value FROM v$sysstat WHERE "
    "name = 'user rollbacks') AS user_rollbacks, (SELECT value FROM v$sysstat WHERE name = 'physical reads') AS "
    "physical_reads, (SELECT value FROM v$sysstat WHERE name = 'db block gets') AS db_block_gets, (SELECT value FROM "
    "v$sysstat WHERE name = 'consistent gets') AS consistent_gets FROM v$instance";

// The size column counts pages of 8 KB, so 128 pages become 1048576 bytes. The files are those of
// the connected database, while the other columns describe the whole instance.
constexpr std::string_view kSqlServerStats =
    "SELECT DATEDIFF(SECOND, sqlserver_start_time, GETDATE()) AS uptime_secs, (SELECT COUNT(*) FROM "
    "sys.dm_exec_sessions WHERE is_user_process = 1) AS connections_active, (SELECT CAST(value_in_use AS int) FROM "
    "sys.configurations WHERE name = 'user connections') AS max_connections, (SELECT SUM(size * 8192) FROM "
    "sys.database_files) AS data_size_bytes, cpu_count, physical_memory_kb FROM sys.dm_os_sys_info";

// Kept apart from the main statement so that its failure costs one metric only. The object name
// starts with a prefix that depends on the instance, so the pattern matches just the part after
// it.
constexpr std::string_view kBatchRequests =
    "SELECT cntr_value AS batch_requests FROM sys.dm_os_performance_counters WHERE counter_name = 'Batch "
    "Requests/sec' AND object_name LIKE '%SQL Statistics%'";

using Value = std::optional<double>;

// Collects metrics in the order they are pushed, which becomes the order of the returned list. The
// fill functions pass their readings in unchecked, because push does the filtering.
struct MetricList {
  std::vector<ServerMetric> items{};
  void push(std::string_view key, std::string_view label, Value value, std::optional<std::string_view> unit,
            std::string_view category) {
    // Tests whether a figure is present, not whether it is nonzero: a counter of 0 is still
    // listed, and only a missing one is skipped.
    if (!value) return;
    items.push_back(ServerMetric{.key = std::string(key),
                                 .label = std::string(label),
                                 .value = *value,
                                 .unit = unit ? std::optional<std::string>(*unit) : std::nullopt,
                                 .category = std::string(category)});
  }
};

// Gives no value when either side is missing or the divisor is zero or negative, so push then
// leaves the metric out. For example, 7200 questions over 3600 seconds give 2, while an uptime of
// 0 gives nothing.
Value divided(Value counter, Value divisor) {
  if (!counter || !divisor || *divisor <= 0) return std::nullopt;
  return *counter / *divisor;
}

// f maps a column alias to its number in the statistics row, or to none. The order of the pushes
// is the order of the output.
void postgres_metrics(MetricList& out, const auto& f) {
  out.push("uptime", "Uptime", f("uptime_secs"), "s", "general");
  out.push("connections_active", "Active connections", f("connections_active"), std::nullopt, "connections");
  out.push("max_connections", "Max connections", f("max_connections"), std::nullopt, "connections");
  const Value hit = f("blks_hit"), read = f("blks_read");
  // The three cache figures appear only when both counters were read. With 900 hits and 100 reads
  // the ratio is 900 / 1000 = 0.9. With both at 0, divided gives nothing, so the ratio is left out
  // while the two zero counters are still listed.
  if (hit && read) {
    out.push("cache_hit_ratio", "Cache hit ratio", divided(hit, *hit + *read), std::nullopt, "io");
    out.push("blks_hit", "Blocks hit", hit, std::nullopt, "io");
    out.push("blks_read", "Blocks read", read, std::nullopt, "io");
  }
  out.push("xact_commit", "Transactions committed", f("xact_commit"), std::nullopt, "transactions");
  out.push("xact_rollback", "Transactions rolled back", f("xact_rollback"), std::nullopt, "transactions");
  out.push("tup_returned", "Tuples returned", f("tup_returned"), std::nullopt, "tuples");
  out.push("tup_fetched", "Tuples fetched", f("tup_fetched"), std::nullopt, "tuples");
  out.push("tup_inserted", "Tuples inserted", f("tup_inserted"), std::nullopt, "tuples");
  out.push("tup_updated", "Tuples updated", f("tup_updated"), std::nullopt, "tuples");
  out.push("tup_deleted", "Tuples deleted", f("tup_deleted"), std::nullopt, "tuples");
}

// Uptime and executions are read first because the average per second needs both.
void oracle_metrics(MetricList& out, const auto& f) {
  const Value uptime = f("uptime_secs"), executions = f("execute_count");
  out.push("uptime", "Uptime", uptime, "s", "general");
  out.push("connections_active", "Active connections", f("connections_active"), std::nullopt, "connections");
  out.push("max_connections", "Max connections", f("max_connections"), std::nullopt, "connections");
  out.push("execute_count_per_sec", "Executions per second (avg)", divided(executions, uptime), "qps", "queries");
  // The total also depends on the uptime being readable. An uptime of 0 still lists the total,
  // although the average above is then left out.
  if (uptime) out.push("execute_count", "Total executions", executions, std::nullopt, "queries");
  out.push("user_commits", "User commits", f("user_commits"), std::nullopt, "transactions");
  out.push("user_rollbacks", "User rollbacks", f("user_rollbacks"), std::nullopt, "transactions");
  const Value physical = f("physical_reads"), block_gets = f("db_block_gets"), consistent = f("consistent_gets");
  out.push("physical_reads", "Physical reads", physical, std::nullopt, "io");
  out.push("db_block_gets", "DB block gets", block_gets, std::nullopt, "io");
  out.push("consistent_gets", "Consistent gets", consistent, std::nullopt, "io");
  // The ratio is one minus physical reads over logical reads (block gets plus consistent gets).
  // With 200 physical reads and 800 + 1200 gets that is 1 - 0.1 = 0.9.
  if (physical && block_gets && consistent) {
    // The condition tests presence, so a quotient of 0 still counts and yields a hit ratio of 1.
    // Zero gets yield no quotient and no metric.
    if (const Value ratio = divided(physical, *block_gets + *consistent)) {
      // Physical reads can exceed the gets: 3000 against 2000 would give -0.5, which is raised to
      // 0.
      out.push("cache_hit_ratio", "Cache hit ratio", std::min(1.0, std::max(0.0, 1 - *ratio)), std::nullopt, "io");
    }
  }
}

void sqlserver_metrics(MetricList& out, const auto& f) {
  out.push("uptime", "Uptime", f("uptime_secs"), "s", "general");
  out.push("connections_active", "Active connections", f("connections_active"), std::nullopt, "connections");
  out.push("max_connections", "Max connections", f("max_connections"), std::nullopt, "connections");
  out.push("data_size_bytes", "Database size", f("data_size_bytes"), "bytes", "storage");
  out.push("cpu_count", "CPU count", f("cpu_count"), std::nullopt, "general");
  out.push("physical_memory_kb", "Physical memory", f("physical_memory_kb"), "KB", "general");
}

// Turns an empty result into an error, so the callers can rely on a first row. Without this check
// metrics_from_row would quietly return an empty list.
QueryResult stats_query(LiveConnection& connection, std::string_view sql) {
  QueryResult result = monitor_query(connection, sql);
  if (result.rows.empty()) throw core::AppError::query("No stats");
  return result;
}

// Each engine's statistics, by overload on its provider.
std::vector<ServerMetric> read_metrics(const PostgresProvider&, LiveConnection& connection) {
  return metrics_from_row(EngineKind::kPostgres, stats_query(connection, kPostgresStats));
}

std::vector<ServerMetric> read_metrics(const OracleProvider&, LiveConnection& connection) {
  return metrics_from_row(EngineKind::kOracle, stats_query(connection, kOracleStats));
}

std::vector<ServerMetric> read_metrics(const SqlServerProvider&, LiveConnection& connection) {
  // The main statement runs outside the try block, so its failure reaches the caller. Only the
  // batch counter below is optional.
  std::vector<ServerMetric> metrics =
      metrics_from_row(EngineKind::kSqlServer, stats_query(connection, kSqlServerStats));
  try {
    const QueryResult batches = monitor_query(connection, kBatchRequests);
    if (!batches.rows.empty()) {
      // The counter's raw value: it is not divided by the uptime.
      if (const Value value = cell_as_f64(batches.rows.front(), column_index(batches.columns, "batch_requests"))) {
        // Appended after the metrics of the main row, so it comes last in the list.
        metrics.push_back(ServerMetric{.key = "batch_requests_per_sec", .label = "Batch requests/sec",
                                       .value = *value, .unit = "qps", .category = "queries"});
      }
    }
  } catch (const core::AppError&) {
    // Only this metric goes missing.
  }
  return metrics;
}

// The two maps are loaded in separate try blocks, so losing one does not lose the other. If both
// fail the result is an empty list, not an error.
std::vector<ServerMetric> read_metrics(const MySqlProvider&, LiveConnection& connection) {
  MySqlVariables status, variables;
  try {
    status = mysql_global_status(connection);
  } catch (const core::AppError&) {
    // Counts as empty: its metrics are left out.
  }
  try {
    variables = mysql_global_variables(connection);
  } catch (const core::AppError&) {
    // Counts as empty: its metrics are left out.
  }
  return mysql_metrics(status, variables);
}

// Has no return statement, so it relies on the refusal call not returning.
std::vector<ServerMetric> read_metrics(const SqliteProvider&, LiveConnection&) { refuse_sqlite_monitoring(); }

}  // namespace

// Serves the engines whose figures arrive as columns of a single row; rows after the first are
// ignored. An empty result gives an empty list.
std::vector<ServerMetric> metrics_from_row(EngineKind kind, const QueryResult& stats) {
  MetricList out;
  if (stats.rows.empty()) return out.items;
  // Looks a column up by its alias on each call, so the column order of the statement does not
  // matter. It refers to stats and must not outlive this call.
  const auto f = [&](std::string_view column) {
    return cell_as_f64(stats.rows.front(), column_index(stats.columns, column));
  };
  switch (kind) {
    case EngineKind::kPostgres: postgres_metrics(out, f); break;
    case EngineKind::kOracle: oracle_metrics(out, f); break;
    case EngineKind::kSqlServer: sqlserver_metrics(out, f); break;
    // MySQL's figures come as name and value pairs through mysql_metrics, so these kinds give an
    // empty list here. With no default label, compilers can warn when a new kind is not handled.
    case EngineKind::kMySql:
    case EngineKind::kSqlite: break;
  }
  return out.items;
}

// Works on the maps alone, without a connection. A name that is absent, or whose text gives no
// number, simply leaves its metric out, so empty maps give an empty list.
std::vector<ServerMetric> mysql_metrics(const MySqlVariables& status, const MySqlVariables& variables) {
  const auto in = [](const MySqlVariables& map, std::string_view name) -> Value {
    const auto found = map.find(name);
    return found == map.end() ? std::nullopt : parse_f64_text(found->second);
  };
  const auto s = [&](std::string_view name) { return in(status, name); };
  MetricList out;
  out.push("uptime", "Uptime", s("Uptime"), "s", "general");
  out.push("threads_connected", "Threads connected", s("Threads_connected"), std::nullopt, "connections");
  out.push("max_used_connections", "Max used connections", s("Max_used_connections"), std::nullopt, "connections");
  // The one figure taken from the variables map; the others come from the status map, so this one
  // survives when the status query fails.
  out.push("max_connections", "Max connections", in(variables, "max_connections"), std::nullopt, "connections");
  out.push("questions", "Questions", s("Questions"), std::nullopt, "queries");
  // Needs both counters: 7200 questions over an uptime of 3600 seconds give 2. A missing or zero
  // uptime leaves the average out.
  out.push("qps", "Queries per second (avg)", divided(s("Questions"), s("Uptime")), "qps", "queries");
  out.push("innodb_buffer_pool_read_requests", "Buffer pool read requests", s("Innodb_buffer_pool_read_requests"),
           std::nullopt, "innodb");
  out.push("innodb_buffer_pool_reads", "Buffer pool disk reads", s("Innodb_buffer_pool_reads"), std::nullopt,
           "innodb");
  out.push("innodb_buffer_pool_pages_total", "Buffer pool pages total", s("Innodb_buffer_pool_pages_total"),
           std::nullopt, "innodb");
  out.push("innodb_buffer_pool_pages_free", "Buffer pool pages free", s("Innodb_buffer_pool_pages_free"),
           std::nullopt, "innodb");
  return out.items;
}

// Overload resolution on the concrete provider type picks the reader, so a new provider type in
// the variant fails to compile until it has an overload.
std::vector<ServerMetric> list_server_metrics(LiveConnection& connection) {
  return std::visit([&](const auto& engine) { return read_metrics(engine, connection); }, connection.provider);
}

}  // namespace quorvel::db::monitoring
