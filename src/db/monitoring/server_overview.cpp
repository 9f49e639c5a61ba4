/*
 * Builds a one-record summary of a database server: uptime, connections, data size, cache hit
 * ratio and query rate. gather_server_overview fills in the engine, version and own session id,
 * then visits the provider so that a gather_overview overload adds the figures that engine can
 * give. A rights refusal on the main statement marks the record as limited, whereas other errors
 * from it are thrown; supplementary statements leave their figure absent when they fail. Uptime
 * must be stored before the query rate wherever the rate is an average, since per_uptime divides
 * by it.
 */
#include "db/monitoring/server_overview.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/app_error.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"

namespace quorvel::db::monitoring {
namespace {

// A figure of the first row of `result`.
struct FirstRow {
  // A reference, not a copy, so the result must outlive this object. A temporary result is fine
  // within a single expression, because the readers return numbers by value.
  const QueryResult& result;
  template <typename Reader>
  auto read(std::string_view column, Reader reader) const {
    using Value = decltype(reader(ResultRow{}, std::optional<std::size_t>{}));
    // An empty result reads as a default Value, which is an absent figure for the optional types
    // used here. Callers need no row check of their own.
    if (result.rows.empty()) return Value{};
    return reader(result.rows.front(), column_index(result.columns, column));
  }
  std::optional<std::uint64_t> u64(std::string_view column) const { return read(column, cell_as_u64); }
  std::optional<double> f64(std::string_view column) const { return read(column, cell_as_f64); }
};

// Caps a count that does not fit instead of dropping it: 5000000000 becomes 4294967295. A missing
// value stays missing.
std::optional<std::uint32_t> to_u32(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
}

// Unlike to_u32, drops a count that does not fit: 5000000000 gives no value. It is used for the
// figures parsed from MySQL's text maps.
std::optional<std::uint32_t> u32_text(std::optional<std::uint64_t> value) {
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Holds a ratio within 0 to 1, so 1.2 becomes 1 and -0.5 becomes 0. The argument order matters for
// a NaN: std::max returns its first argument when the comparison is false, which gives 0.
double clamp_ratio(double ratio) { return std::min(1.0, std::max(0.0, ratio)); }

std::optional<double> clamped(std::optional<double> ratio) {
  if (!ratio) return std::nullopt;
  return clamp_ratio(*ratio);
}

// Averages a counter over the whole uptime: 7200 in 3600 seconds gives 2. A missing or zero uptime
// gives no value, which avoids a division by zero just after a start.
std::optional<double> per_uptime(std::optional<double> counter, std::optional<std::uint64_t> uptime) {
  if (!counter || !uptime || *uptime == 0) return std::nullopt;
  return *counter / static_cast<double>(*uptime);
}

// The statement's result, or none when it fails.
std::optional<QueryResult> optional_query(LiveConnection& connection, std::string_view sql) {
  try {
    return monitor_query(connection, sql);
  } catch (const core::AppError&) {
    // Only AppError is absorbed; any other exception still passes through to the caller.
    return std::nullopt;
  }
}

// The main statement's result; none after a rights refusal; other errors
// are thrown.
std::optional<QueryResult> main_query(LiveConnection& connection, std::string_view sql) {
  try {
    return monitor_query(connection, sql);
  } catch (const core::AppError& error) {
    if (is_rights_refusal(connection.provider, error)) return std::nullopt;
    throw;
  }
}

// Flags the overview as incomplete and says why. Figures already stored are kept.
void mark_limited(ServerOverview& overview, std::string_view message) {
  overview.limited_access = true;
  overview.limited_message = std::string(message);
}

// An absent name and a text that gives no number look the same to the caller: no value.
std::optional<std::uint64_t> text_u64(const MySqlVariables& map, std::string_view name) {
  const auto found = map.find(name);
  return found == map.end() ? std::nullopt : parse_u64_text(found->second);
}

std::optional<double> text_f64(const MySqlVariables& map, std::string_view name) {
  const auto found = map.find(name);
  return found == map.end() ? std::nullopt : parse_f64_text(found->second);
}

// Takes its figures from one statement, so a rights refusal loses them all together.
void gather_overview(const PostgresProvider&, LiveConnection& connection, ServerOverview& overview) {
  const std::optional<QueryResult> stats = main_query(
      connection,
      "SELECT EXTRACT(EPOCH FROM (now() - pg_postmaster_start_time()))::bigint AS uptime_secs, numbackends AS "
      "connections_active, (SELECT setting::int FROM pg_settings WHERE name = 'max_connections') AS connections_max, "
      "xact_commit + xact_rollback AS total_xacts, blks_hit, blks_read, pg_database_size(current_database()) AS "
      "data_size_bytes FROM pg_stat_database WHERE datname = current_database()");
  // Leaves early with only the engine, version and any session id filled in by the caller.
  if (!stats) return mark_limited(overview, "Limited access to database statistics");
  const FirstRow row{*stats};
  overview.uptime_secs = row.u64("uptime_secs");
  overview.connections_active = to_u32(row.u64("connections_active"));
  overview.connections_max = to_u32(row.u64("connections_max"));
  overview.data_size_bytes = row.u64("data_size_bytes");
  const std::optional<double> hit = row.f64("blks_hit"), read = row.f64("blks_read");
  // The sum is tested first because a database with no block access yet would divide 0 by 0. With
  // 900 hits and 100 reads the ratio is 0.9.
  if (hit && read && *hit + *read > 0) overview.cache_hit_ratio = clamp_ratio(*hit / (*hit + *read));
  // The rate counts transactions, committed and rolled back together, and uses the uptime stored
  // above.
  overview.queries_per_sec = per_uptime(row.f64("total_xacts"), overview.uptime_secs);
}

// Combines three independent sources: the status map, the variables map and a size statement.
// Unlike the other engines, a rights refusal on the first source does not end the work, so the
// connection limit and size can still be filled in.
void gather_overview(const MySqlProvider&, LiveConnection& connection, ServerOverview& overview) {
  MySqlVariables status;
  try {
    status = mysql_global_status(connection);
  } catch (const core::AppError& error) {
    // Only a rights refusal is turned into a limited overview. The bare throw passes the original
    // error on, and the status map stays empty in the refused case.
    if (!is_rights_refusal(connection.provider, error)) throw;
    mark_limited(overview, "Limited access to global status");
  }
  MySqlVariables variables;
  try {
    variables = mysql_global_variables(connection);
  } catch (const core::AppError&) {
    // Only the maximum of connections goes missing.
  }
  // An empty map, as after a refusal, leaves these figures absent.
  if (!status.empty()) {
    overview.uptime_secs = text_u64(status, "Uptime");
    overview.connections_active = u32_text(text_u64(status, "Threads_connected"));
    overview.queries_per_sec = per_uptime(text_f64(status, "Questions"), overview.uptime_secs);
    // A missing request counter counts as 0, which skips the ratio below and so keeps the divisor
    // positive.
    const double requests = text_f64(status, "Innodb_buffer_pool_read_requests").value_or(0);
    const double reads = text_f64(status, "Innodb_buffer_pool_reads").value_or(0);
    // Requests are all logical reads and reads are those that went to disk, so 1000 requests with
    // 50 disk reads give 950 / 1000 = 0.95.
    if (requests > 0) overview.cache_hit_ratio = clamp_ratio((requests - reads) / requests);
  }
  if (!variables.empty()) overview.connections_max = u32_text(text_u64(variables, "max_connections"));
  // The size covers the tables of the currently selected database, data and indexes together. The
  // sum gives one row even without matching tables, with NULL as its value.
  if (const auto size = optional_query(
          connection,
          "SELECT SUM(data_length + index_length) AS sz FROM information_schema.tables WHERE table_schema = DATABASE()")) {
    overview.data_size_bytes = FirstRow{*size}.u64("sz");
  }
}

// Uses a separate statement for nearly every figure, so an account that can read only some of the
// views still gets those figures. Only the first statement decides whether the overview is marked
// as limited.
void gather_overview(const OracleProvider&, LiveConnection& connection, ServerOverview& overview) {
  const std::optional<QueryResult> instance =
      main_query(connection, "SELECT version, (SYSDATE - startup_time) * 86400 AS uptime_secs FROM v$instance");
  // Returns before the remaining statements, so none of them is attempted once the instance view
  // is refused.
  if (!instance) return mark_limited(overview, "Limited access to instance statistics");
  overview.uptime_secs = FirstRow{*instance}.u64("uptime_secs");
  // An optional statement: its failure leaves only its figure absent.
  const auto figure = [&](std::string_view sql, const std::function<void(const FirstRow&)>& take) {
    // Calls take at once, while the result is still alive, so the FirstRow handed over must not be
    // kept.
    if (const auto result = optional_query(connection, sql)) take(FirstRow{*result});
  };
  figure("SELECT COUNT(*) AS connections_active FROM v$session WHERE type != 'BACKGROUND' AND username IS NOT NULL",
         [&](const FirstRow& row) { overview.connections_active = to_u32(row.u64("connections_active")); });
  figure("SELECT value AS connections_max FROM v$parameter WHERE name = 'processes'",
         [&](const FirstRow& row) { overview.connections_max = to_u32(row.u64("connections_max")); });
  // Written out instead of using figure because the kind of error matters: a rights refusal leads
  // to a second statement, while any other AppError leaves the size absent.
  try {
    overview.data_size_bytes =
        FirstRow{monitor_query(connection, "SELECT SUM(bytes) AS data_size_bytes FROM dba_data_files")}.u64(
            "data_size_bytes");
  } catch (const core::AppError& error) {
    if (is_rights_refusal(connection.provider, error)) {
      if (const auto all = optional_query(connection, "SELECT SUM(bytes) AS data_size_bytes FROM all_data_files")) {
        overview.data_size_bytes = FirstRow{*all}.u64("data_size_bytes");
      }
    }
  }
  // The sums over CASE fold three counter rows into one row of three columns. NULLIF turns a zero
  // divisor into NULL instead of a division error. With 200 physical reads and 800 + 1200 gets the
  // result is 0.9.
  figure("SELECT (1 - (physical_reads / NULLIF(db_block_gets + consistent_gets, 0))) AS cache_hit_ratio FROM ( SELECT "
         "SUM(CASE WHEN name = 'physical reads' THEN value ELSE 0 END) AS physical_reads, SUM(CASE WHEN name = 'db "
         "block gets' THEN value ELSE 0 END) AS db_block_gets, SUM(CASE WHEN name = 'consistent gets' THEN value ELSE "
         "0 END) AS consistent_gets FROM v$sysstat WHERE name IN ('physical reads', 'db block gets', 'consistent "
         "gets') )",
         [&](const FirstRow& row) { overview.cache_hit_ratio = clamped(row.f64("cache_hit_ratio")); });
  // Must come after the uptime has been stored, because the callback divides the execution total
  // by it.
  figure("SELECT value AS executions FROM v$sysstat WHERE name = 'execute count'",
         [&](const FirstRow& row) { overview.queries_per_sec = per_uptime(row.f64("executions"), overview.uptime_secs); });
}

// Takes the uptime, connections and size from one required statement, then tries the version and
// the performance counters one by one, so a refusal of those leaves the main figures intact.
void gather_overview(const SqlServerProvider&, LiveConnection& connection, ServerOverview& overview) {
  const std::optional<QueryResult> info = main_query(
      connection,
      "SELECT DATEDIFF(SECOND, sqlserver_start_time, GETDATE()) AS uptime_secs, (SELECT COUNT(*) FROM "
      "sys.dm_exec_sessions WHERE is_user_process = 1) AS connections_active, (SELECT CAST(value_in_use AS int) FROM "
      "sys.configurations WHERE name = 'user connections') AS connections_max, (SELECT SUM(size * 8192) FROM "
      "sys.database_files) AS data_size_bytes, cpu_count, physical_memory_kb FROM sys.dm_os_sys_info");
  if (!info) return mark_limited(overview, "Limited access to server statistics");
  const FirstRow row{*info};
  overview.uptime_secs = row.u64("uptime_secs");
  overview.connections_active = to_u32(row.u64("connections_active"));
  overview.connections_max = to_u32(row.u64("connections_max"));
  overview.data_size_bytes = row.u64("data_size_bytes");
  // The version set by the caller is replaced only by a nonempty text, so a failed or empty reply
  // keeps the one the provider reported.
  if (const auto version = optional_query(connection, "SELECT @@VERSION AS version"); version && !version->rows.empty()) {
    const std::optional<std::string> text =
        optional_cell_text(version->rows.front(), column_index(version->columns, "version"));
    if (text && !text->empty()) overview.version = *text;
  }
  if (const auto ratio = optional_query(
          connection,
          "SELECT (a.cntr_value * 1.0 / NULLIF(a.cntr_value + b.cntr_value, 0)) AS cache_hit_ratio FROM "
          "sys.dm_os_performance_counters a JOIN sys.dm_os_performance_counters b ON a.object_name = b.object_name AND "
          "b.counter_name = 'Page lookups/sec' WHERE a.counter_name = 'Page reads/sec' AND a.object_name LIKE "
          "'%Buffer Manager%'")) {
    overview.cache_hit_ratio = clamped(FirstRow{*ratio}.f64("cache_hit_ratio"));
  }
  if (const auto batches = optional_query(
          connection,
          "SELECT cntr_value AS batch_requests FROM sys.dm_os_performance_counters WHERE counter_name = 'Batch "
          "Requests/sec' AND object_name LIKE '%SQL Statistics%'")) {
    overview.queries_per_sec = FirstRow{*batches}.f64("batch_requests");
  }
}

void gather_overview(const SqliteProvider&, LiveConnection&, ServerOverview&) { refuse_sqlite_monitoring(); }

}  // namespace

// Either returns an overview or throws; an error from the provider's overload discards what was
// gathered so far.
ServerOverview gather_server_overview(LiveConnection& connection) {
  const EngineKind kind = monitored_kind(connection);
  const EngineInfo& info = provider_engine_info(connection.provider);
  ServerOverview overview{.engine = info.engine, .version = info.version};
  // The session id is fetched before the statistics and has its own handler, so a failure here
  // affects neither the later figures nor the limited flag.
  try {
    overview.current_session_id = current_session_id(connection, kind);
  } catch (const core::AppError&) {
    // The overview goes on without the own id.
  }
  // Each engine's statistics, by overload on its provider.
  std::visit([&](const auto& engine) { gather_overview(engine, connection, overview); }, connection.provider);
  return overview;
}

}  // namespace quorvel::db::monitoring
